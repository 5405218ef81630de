#pragma once
// The user's settings, kept in $XDG_CONFIG_HOME/app.zent.zent-2/settings.json so that people
// and scripts can set them too. The file is validated whole: a file that cannot be used
// leaves every default in force and is never written over until the user changes a
// setting, when it is first kept beside as settings.json.bad. Keys this program does not
// know are kept when it writes the file.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/result.hpp"

namespace zent {

// `zent-2 --background` exists: the option is offered, and turning it on writes the
// autostart entry that runs it at login.
inline constexpr bool kBackgroundStartAvailable = true;

// The event the page hears when the settings changed, through the app or outside it.
inline constexpr const char* kSettingsChangedEvent = "settings-changed";

inline constexpr int kMinTextScale = 50;
inline constexpr int kMaxTextScale = 300;
// The history's budget can go no lower: a note's newest version alone may take that much.
inline constexpr std::uint64_t kMinHistoryBudget = std::uint64_t{1} << 20;

struct Settings {
    int text_scale = 100;  // percent of the editor's font size and row height
    bool line_wrap = false;
    std::string font_family = "monospace";
    bool spell_check = false;
    std::vector<std::string> spell_languages = {"en_US"};
    std::string color_scheme = "system";  // "system", "light" or "dark"
    bool start_in_background = false;
    std::uint64_t history_budget_bytes = std::uint64_t{500} << 20;

    bool operator==(const Settings&) const = default;
};

// What the page and the shell are told: the values in force, the file, and why the file
// is not used (empty when it is, or when there is none).
struct SettingsState {
    Settings values;
    std::string file;
    std::string problem;
};

// $XDG_CONFIG_HOME/app.zent.zent-2/settings.json; empty when no config folder is known.
std::string default_settings_path();

// Checks one setting and stores it in settings; the problem, naming the key, when the
// value does not fit. Keys this program does not know are left alone.
std::optional<std::string> apply_setting(Settings& settings, const std::string& key, const nlohmann::json& value);

// The settings a file's text gives, from defaults; the problem when it cannot be used.
// `document` receives the file's object, unknown keys included.
Result<Settings> parse_settings(std::string_view text, const Settings& defaults, nlohmann::ordered_json* document);

// The JSON form of the values, with every key.
nlohmann::ordered_json settings_json(const Settings& settings);
// What the page hears: {settings, file, problem (null when none), dictionaries,
// background_start (whether starting in the background can be offered)}.
nlohmann::ordered_json settings_state_json(const SettingsState& state);

class SettingsFile {
public:
    SettingsFile(std::string path, Settings defaults);

    // Reads the file again; true when what is in force, or the problem, changed. A file
    // that holds exactly what this program last wrote changes nothing.
    bool load();
    SettingsState state() const;
    // Checks every change (an object of keys and values) and, when all fit, writes the
    // file with them; nothing is written when one does not fit. A file that could not be
    // used is first renamed to settings.json.bad.
    Result<SettingsState> change(const nlohmann::json& changes);
    // The folder the file lives in, which is watched for outside changes.
    std::string folder() const;

private:
    mutable std::mutex mutex_;
    std::string path_;
    Settings defaults_;
    Settings values_;
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
    std::string problem_;
    bool unusable_ = false;
    std::optional<std::string> last_text_;  // the file's text as last read or written
};

// The autostart entry that starts `program --background` at login:
// $XDG_CONFIG_HOME/autostart/app.zent.zent-2.desktop.
std::string autostart_entry_path();
// The entry's text for the program at this absolute path.
std::string autostart_entry(const std::string& program);
// Writes the entry (on) or removes it (off).
Status set_autostart(bool on, const std::string& program);

// The hunspell dictionaries installed, by name ("en_US"), sorted.
std::vector<std::string> installed_dictionaries();

}  // namespace zent

/*
 * Turns the settings file's JSON into checked values, writes changes back, and manages the
 * autostart entry. Loading and changing both pass each key through apply_setting, so the file and
 * the page meet the same rules. SettingsFile keeps the values, the file's parsed object, its last
 * text and its problem together under one mutex, and replaces them only at the end of a load or a
 * successful change. A change builds on what the last load or change left in memory, so load has
 * to run first for the file's own keys to survive a write.
 */
#include "lib/bridge/settings.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/store/files.hpp"

namespace zent {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Also the stem of the autostart entry's file name, so a new value here moves both the settings
// and the entry.
constexpr const char* kAppFolder = "app.zent.zent-2";

std::string must(const std::string& key, const char* what) { return "`" + key + "` must be " + what; }

// Font names go into the page's style: printable text of a sensible length.
bool plain_name(const std::string& text, std::size_t longest) {
    // The length counts bytes, not letters.
    if (text.empty() || text.size() > longest) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would fall below 0x20
        // without this cast, refusing a name with an accent in it.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == '"' || c == '\\' || c == ';' || c == '{' || c == '}';
    });
}

// "en_US", "de_DE_frami", "pt-BR": what dictionary names look like, and nothing that
// could reach outside the dictionaries' folder.
bool language_name(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// "/a/b.json" gives "/a", "/b.json" gives "/", and a bare "b.json" gives ".", the current folder.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The reason nlohmann gives, without its "[json.exception.parse_error.101] " tag.
std::string parse_reason(const std::exception& error) {
    std::string text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

std::string unusable_text(const std::string& path, const std::string& problem) {
    return "The settings file " + path + " cannot be used (" + problem + "); the defaults apply";
}

}  // namespace

std::string default_settings_path() {
    const std::string home = config_home();
    // The empty path travels on: load takes it as a missing file, and change refuses to write.
    if (home.empty()) return {};
    return join_path(join_path(home, kAppFolder), "settings.json");
}

// Each branch checks the value fully before storing it, so a refused value leaves settings as they
// were. An unknown key runs past every branch and returns no problem, which is how such keys get
// through a load or a change.
std::optional<std::string> apply_setting(Settings& settings, const std::string& key, const json& value) {
    if (key == "text_scale") {
        // Both ends are allowed: 50 and 300 pass, while 49 and 301 are refused, and so is 100.0,
        // which the parser holds as a floating-point number.
        if (!value.is_number_integer() || value.get<std::int64_t>() < kMinTextScale ||
            value.get<std::int64_t>() > kMaxTextScale)
            return must(key, "a whole number from 50 to 300");
        settings.text_scale = value.get<int>();
    } else if (key == "line_wrap" || key == "spell_check" || key == "start_in_background") {
        if (!value.is_boolean()) return must(key, "true or false");
        const bool on = value.get<bool>();
        (key == "line_wrap"     ? settings.line_wrap
         : key == "spell_check" ? settings.spell_check
                                : settings.start_in_background) = on;
    } else if (key == "font_family") {
        if (!value.is_string() || !plain_name(value.get<std::string>(), 200))
            return must(key, "a font's name (no quotes, backslashes, semicolons or braces)");
        settings.font_family = value.get<std::string>();
    } else if (key == "spell_languages") {
        if (!value.is_array()) return must(key, "a list of dictionary names such as \"en_US\"");
        // Collected aside so that one bad item leaves the list in force untouched; an empty list
        // is accepted.
        std::vector<std::string> languages;
        for (const json& item : value) {
            if (!item.is_string() || !language_name(item.get<std::string>()))
                return must(key, "a list of dictionary names such as \"en_US\"");
            languages.push_back(item.get<std::string>());
        }
        settings.spell_languages = std::move(languages);
    } else if (key == "color_scheme") {
        static constexpr std::array<std::string_view, 3> kSchemes = {"system", "light", "dark"};
        if (!value.is_string() ||
            std::find(kSchemes.begin(), kSchemes.end(), value.get<std::string>()) == kSchemes.end())
            return must(key, "\"system\", \"light\" or \"dark\"");
        settings.color_scheme = value.get<std::string>();
    } else if (key == "history_budget_bytes") {
        // The page's numbers arrive signed, a file's unsigned: both are whole numbers.
        if (!value.is_number_integer() || value.get<std::int64_t>() < static_cast<std::int64_t>(kMinHistoryBudget))
            return must(key, "a whole number of bytes, at least 1048576");
        // An unsigned value above the signed range turns negative in the comparison above and is
        // refused, so what arrives here lies between 1048576 and 9223372036854775807.
        settings.history_budget_bytes = value.get<std::uint64_t>();
    }
    return std::nullopt;
}

Result<Settings> parse_settings(std::string_view text, const Settings& defaults, ordered_json* document) {
    ordered_json parsed;
    // An empty file says nothing: every default.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        parsed = ordered_json::object();
    } else {
        try {
            parsed = ordered_json::parse(text);
        } catch (const ordered_json::exception& error) {
            return Error{parse_reason(error)};
        }
    }
    // An array or a bare number is valid JSON but has no setting names to go through.
    if (!parsed.is_object()) return Error{"it must hold one JSON object"};
    Settings settings = defaults;
    for (const auto& [key, value] : parsed.items()) {
        // The first problem ends the parse. apply_setting takes plain json, hence the conversion
        // from the ordered form.
        if (std::optional<std::string> problem = apply_setting(settings, key, json(value))) return Error{*problem};
    }
    // Set only on success: after an error the caller's object is still what it passed in. The
    // ordered type keeps the file's keys in their order for the next write.
    if (document != nullptr) *document = std::move(parsed);
    return settings;
}

ordered_json settings_json(const Settings& s) {
    return ordered_json{{"text_scale", s.text_scale},
                        {"line_wrap", s.line_wrap},
                        {"font_family", s.font_family},
                        {"spell_check", s.spell_check},
                        {"spell_languages", s.spell_languages},
                        {"color_scheme", s.color_scheme},
                        {"start_in_background", s.start_in_background},
                        {"history_budget_bytes", s.history_budget_bytes}};
}

// The dictionary folders are read again at each call, so one installed meanwhile shows up in the
// next answer.
ordered_json settings_state_json(const SettingsState& state) {
    return ordered_json{{"settings", settings_json(state.values)},
                        {"file", state.file},
                        {"problem", state.problem.empty() ? ordered_json(nullptr) : ordered_json(state.problem)},
                        {"dictionaries", installed_dictionaries()},
                        {"background_start", kBackgroundStartAvailable}};
}

// defaults_ copies the argument before values_ moves from it. That relies on defaults_ being
// declared first in the class, since members are initialized in declaration order.
SettingsFile::SettingsFile(std::string path, Settings defaults)
    : path_(std::move(path)), defaults_(defaults), values_(std::move(defaults)) {}

std::string SettingsFile::folder() const { return folder_of(path_); }

bool SettingsFile::load() {
    std::lock_guard lock(mutex_);
    std::string text;
    Status read =
        path_.empty() ? Status(Error{"No such file or directory", ErrorCode::NotFound}) : read_whole_file(path_, text);
    // This also skips a broken file read twice: its text was remembered along with its problem, so
    // the outcome would be the same.
    if (read && last_text_ == text) return false;
    Settings values = defaults_;
    std::string problem;
    ordered_json document = ordered_json::object();
    bool unusable = false;
    if (read) {
        Result<Settings> parsed = parse_settings(text, defaults_, &document);
        if (parsed) {
            values = parsed.value();
        } else {
            problem = unusable_text(path_, parsed.error());
            unusable = true;
        }
        last_text_ = std::move(text);
    } else {
        // Forgotten so that the file, once it can be read again, is parsed even if its text is the
        // same as before.
        last_text_.reset();
        // No file is no problem: every default holds.
        if (read.code() != ErrorCode::NotFound) {
            problem = unusable_text(path_, read.error());
            unusable = true;
        }
    }
    // Has to be compared before the moves below. An edit that touches only unknown keys gives
    // false here, yet document_ still takes it in for the next write.
    const bool changed = values != values_ || problem != problem_;
    values_ = std::move(values);
    problem_ = std::move(problem);
    document_ = std::move(document);
    unusable_ = unusable;
    return changed;
}

SettingsState SettingsFile::state() const {
    std::lock_guard lock(mutex_);
    return SettingsState{values_, path_, problem_};
}

Result<SettingsState> SettingsFile::change(const json& changes) {
    std::lock_guard lock(mutex_);
    if (!changes.is_object()) return Error{"the changes must be an object of settings", ErrorCode::InvalidArgs};
    // The changes are tried on a copy, so a return before the end leaves the values in force
    // alone.
    Settings values = unusable_ ? defaults_ : values_;
    for (const auto& [key, value] : changes.items()) {
        if (std::optional<std::string> problem = apply_setting(values, key, value))
            return Error{*problem, ErrorCode::InvalidArgs};
    }
    if (path_.empty()) return Error{"There is no folder to keep the settings in", ErrorCode::NotFound};
    ordered_json document = unusable_ ? ordered_json::object() : document_;
    // Only the changed keys are added, so a setting the file never named stays out of it and goes
    // on following the defaults.
    for (const auto& [key, value] : changes.items()) document[key] = ordered_json(value);
    // Every check of the values comes before this line, so a refused change does not touch the
    // disk.
    if (Status made = create_directories(folder_of(path_)); !made) return made.failure();
    // The file the user wrote is not lost: it is kept beside before a new one takes its place.
    if (unusable_ && ::rename(path_.c_str(), (path_ + ".bad").c_str()) != 0 && errno != ENOENT)
        return Error{"Cannot keep the settings file " + path_ + " as settings.json.bad: " + os_error_text(errno),
                     ErrorCode::OsError};
    std::string text = document.dump(2) + "\n";
    const std::array<std::string_view, 1> parts = {text};
    if (Status saved = save_file_atomically(path_, parts); !saved) return saved.failure();
    // Reached only once the save has succeeded; a failed write leaves the values and the document
    // in memory as they were.
    values_ = values;
    document_ = std::move(document);
    problem_.clear();
    unusable_ = false;
    // Remembered as if it had been read, so a load set off by this very write finds the same text
    // and reports no change.
    last_text_ = std::move(text);
    return SettingsState{values_, path_, problem_};
}

std::string autostart_entry_path() {
    const std::string home = config_home();
    if (home.empty()) return {};
    return join_path(join_path(home, "autostart"), std::string(kAppFolder) + ".desktop");
}

std::string autostart_entry(const std::string& program) {
    // The desktop entry's quoting: the path in double quotes, with ", `, $ and \ escaped,
    // and every backslash of that doubled again by the string's own escaping.
    std::string quoted = "\"";
    for (char c : program) {
        // A $ gets two backslashes before it: reading the string turns them into one, which then
        // escapes the $ inside the quotes. A backslash gets three more and comes out as four,
        // which are read as two and then stand for one.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=zent-2\n"
           "Comment=Keeps zent-2 ready in the background\n"
           "Exec=" +
           quoted +
           " --background\n"
           "Icon=app.zent.zent-2\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Status set_autostart(bool on, const std::string& program) {
    const std::string path = autostart_entry_path();
    if (path.empty()) return Error{"There is no folder for autostart entries", ErrorCode::NotFound};
    if (!on) {
        // An entry that is already gone counts as removed, so switching off twice succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
        return ok_status();
    }
    if (Status made = create_directories(folder_of(path)); !made) return made;
    const std::string text = autostart_entry(program);
    const std::array<std::string_view, 1> parts = {text};
    return save_file_atomically(path, parts);
}

std::vector<std::string> installed_dictionaries() {
    std::vector<std::string> names;
    for (const char* folder : {"/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"}) {
        DIR* dir = ::opendir(folder);
        // A system need not have all three folders; one that cannot be opened adds no names.
        if (dir == nullptr) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // "en_US.dic" has 9 characters and gives "en_US"; a bare ".dic" has 4 and would leave
            // an empty name.
            if (name.size() <= 4 || !name.ends_with(".dic")) continue;
            std::string language = name.substr(0, name.size() - 4);
            if (language_name(language)) names.push_back(std::move(language));
        }
        ::closedir(dir);
    }
    // std::unique drops only neighbouring repeats, so the sort must come first; a dictionary found
    // in two folders is then listed once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace zent

// The settings file: validation, a bad file kept and never written over until a change,
// unknown keys kept, outside edits picked up, and the commands and events around it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/bridge/commands.hpp"
#include "lib/bridge/settings.hpp"
#include "lib/history/history.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using json = nlohmann::json;
using testing::TempDir;

// These tests follow a setting from one JSON value to a running app. They first check single
// values and whole texts in memory, then a SettingsFile over a real file in a fresh folder, where
// load() takes in what is on disk and change() checks, writes and updates the state. The last
// tests put that object behind a Dispatcher with a fake shell and look at replies, applied
// settings, emitted events and the history. Each test works in a TempDir of its own, so no file
// carries over from one test to the next.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file and makes its folder first. The stream is a temporary, so it is flushed
// and closed at the end of the statement, and the code under test never reads a half-written file.
void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One key with a value as JSON text, which is parsed for each case. A JSON string therefore
// carries its own quotes: 120 is a number, while "\"120\"" is a string and does not fit
// text_scale.
struct ValueCase {
    const char* key;
    const char* value;  // JSON
    bool fits;
};

TEST(Settings, each_value_is_checked_for_its_type_and_range) {
    // The cases sit on both sides of each limit: 50 and 300 fit text_scale, 49 and 301 do not, so
    // both ends are included. The budget starts at 1048576, and -5 must be refused rather than
    // wrap round to a huge unsigned number. A key the app does not know fits with any value, which
    // lets unknown keys stay in the file.
    const ValueCase cases[] = {
        {"text_scale", "50", true},
        {"text_scale", "300", true},
        {"text_scale", "49", false},
        {"text_scale", "301", false},
        {"text_scale", "120.5", false},
        {"text_scale", "\"120\"", false},
        {"line_wrap", "true", true},
        {"line_wrap", "1", false},
        {"spell_check", "null", false},
        {"start_in_background", "false", true},
        {"font_family", "\"DejaVu Sans Mono\"", true},
        {"font_family", "\"\"", false},
        {"font_family", "\"x; color: red\"", false},
        {"font_family", "\"a\\\"b\"", false},
        {"spell_languages", "[\"en_US\", \"de-DE\"]", true},
        {"spell_languages", "[]", true},
        {"spell_languages", "[\"../../etc/passwd\"]", false},
        {"spell_languages", "\"en_US\"", false},
        {"color_scheme", "\"dark\"", true},
        {"color_scheme", "\"blue\"", false},
        {"history_budget_bytes", "1048576", true},
        {"history_budget_bytes", "1048575", false},
        {"history_budget_bytes", "-5", false},
        {"something_new", "{\"any\": [1]}", true},
    };
    for (const ValueCase& c : cases) {
        // A fresh object for each case, so an accepted value cannot affect the next one.
        Settings settings;
        const auto problem = apply_setting(settings, c.key, json::parse(c.value));
        EXPECT_EQ(!problem.has_value(), c.fits) << c.key << " = " << c.value;
        if (problem) {
            // The problem must name the key in backquotes, so that the user can find the entry to
            // mend.
            EXPECT_NE(problem->find(std::string("`") + c.key + "`"), std::string::npos) << *problem;
        }
    }
}

TEST(Settings, a_file_gives_its_values_and_defaults_for_the_rest) {
    Settings defaults;
    // An unusual number shows that missing keys come from the defaults passed in, not from a newly
    // made Settings.
    defaults.history_budget_bytes = 123456789;
    Result<Settings> parsed =
        parse_settings(R"({"text_scale": 150, "line_wrap": true, "other": 1})", defaults, nullptr);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().text_scale, 150);
    EXPECT_TRUE(parsed.value().line_wrap);
    EXPECT_EQ(parsed.value().font_family, "monospace");
    EXPECT_EQ(parsed.value().history_budget_bytes, 123456789u);
    // Text of nothing but white space counts as a file without settings, while valid JSON that is
    // not an object is refused.
    EXPECT_TRUE(parse_settings("  \n", defaults, nullptr));
    EXPECT_FALSE(parse_settings("[1]", defaults, nullptr));
    Result<Settings> broken = parse_settings("{\"text_scale\": 150,", defaults, nullptr);
    ASSERT_FALSE(broken);
    // A syntax error has to say where it is, without the JSON library's own exception prefix.
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
    EXPECT_EQ(broken.error().find("json.exception"), std::string::npos) << broken.error();
}

TEST(SettingsFile, no_file_means_the_defaults_and_a_change_writes_only_what_changed) {
    TempDir dir;
    // The folder conf does not exist yet, so the first change has to create it as well as the
    // file.
    const std::string path = dir / "conf/settings.json";
    SettingsFile file(path, Settings{});
    file.load();
    EXPECT_EQ(file.state().values, Settings{});
    EXPECT_TRUE(file.state().problem.empty());
    ASSERT_TRUE(file.change(json{{"text_scale", 125}}));
    // Comparing the whole object proves that no default was written beside the changed key.
    EXPECT_EQ(json::parse(read_text(path)), (json{{"text_scale", 125}}));
    EXPECT_EQ(file.state().values.text_scale, 125);
}

TEST(SettingsFile, a_bad_file_is_reported_kept_and_set_aside_only_when_a_setting_changes) {
    TempDir dir;
    const std::string path = dir / "settings.json";
    // Three ways to be bad: broken syntax, a wrong type and a number out of range. All must end in
    // the same state.
    for (const char* bad : {"{\"text_scale\": 120", "{\"line_wrap\": \"yes\"}", "{\"text_scale\": 1000}"}) {
        write_text(path, bad);
        // The previous round's accepted change left a .bad file here, which would fail the check
        // below that none exists yet.
        std::filesystem::remove(path + ".bad");
        SettingsFile file(path, Settings{});
        file.load();
        const SettingsState state = file.state();
        EXPECT_EQ(state.values, Settings{}) << bad;
        EXPECT_NE(state.problem.find(path), std::string::npos) << state.problem;
        EXPECT_NE(state.problem.find("the defaults apply"), std::string::npos) << state.problem;
        EXPECT_EQ(read_text(path), bad) << "loading never writes";

        // A change that does not fit leaves everything as it was.
        EXPECT_FALSE(file.change(json{{"text_scale", 20}}));
        EXPECT_EQ(read_text(path), bad);
        EXPECT_FALSE(std::filesystem::exists(path + ".bad"));

        ASSERT_TRUE(file.change(json{{"line_wrap", true}}));
        EXPECT_EQ(read_text(path + ".bad"), bad);
        EXPECT_EQ(json::parse(read_text(path)), (json{{"line_wrap", true}}));
        EXPECT_TRUE(file.state().problem.empty());
        // The new file starts from the defaults plus the change. Nothing is rescued from the bad
        // text, not even the 120 in the first case.
        EXPECT_EQ(file.state().values.text_scale, 100);
    }
}

TEST(SettingsFile, unknown_keys_and_their_order_are_kept_when_the_app_writes) {
    TempDir dir;
    const std::string path = dir / "settings.json";
    write_text(path, R"({"zeta": {"nested": [1, 2]}, "text_scale": 90, "alpha": "x"})");
    SettingsFile file(path, Settings{});
    file.load();
    ASSERT_TRUE(file.change(json{{"text_scale", 110}, {"color_scheme", "dark"}}));
    // A plain nlohmann::json sorts its keys, which would hide their order in the file, so the
    // result is read as ordered_json.
    const nlohmann::ordered_json written = nlohmann::ordered_json::parse(read_text(path));
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    // A changed key keeps its place and a new one goes to the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "text_scale", "alpha", "color_scheme"}));
    EXPECT_EQ(written["zeta"], nlohmann::ordered_json::parse(R"({"nested": [1, 2]})"));
    EXPECT_EQ(written["text_scale"], 110);
}

TEST(SettingsFile, an_outside_edit_is_seen_and_the_apps_own_write_is_not) {
    TempDir dir;
    const std::string path = dir / "settings.json";
    SettingsFile file(path, Settings{});
    // load() returns whether something changed. A missing file gives the defaults that the object
    // already holds, so the answer is false.
    EXPECT_FALSE(file.load());
    ASSERT_TRUE(file.change(json{{"spell_check", true}}));
    EXPECT_FALSE(file.load()) << "the app's own write";
    write_text(path, R"({"spell_check": true, "text_scale": 200})");
    EXPECT_TRUE(file.load());
    EXPECT_EQ(file.state().values.text_scale, 200);
    write_text(path, "{oops");
    // A broken edit counts as a change too: text_scale falls from 200 back to the default 100
    // instead of keeping the last good value.
    EXPECT_TRUE(file.load());
    EXPECT_EQ(file.state().values.text_scale, 100);
    EXPECT_FALSE(file.state().problem.empty());
    std::filesystem::remove(path);
    EXPECT_TRUE(file.load()) << "a removed file brings the defaults back without a problem";
    EXPECT_TRUE(file.state().problem.empty());
}

TEST(Autostart, the_entry_runs_the_program_in_the_background_and_goes_again) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
    const std::string entry = autostart_entry("/opt/my apps/zent-2");
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/zent-2\" --background\n"), std::string::npos) << entry;
    // The raw string holds two backslashes. Quoting in a desktop entry turns $ into \$, and the
    // escaping of string values then doubles that backslash.
    EXPECT_NE(autostart_entry("/a$b").find(R"(Exec="/a\\$b" --background)"), std::string::npos);
    ASSERT_TRUE(set_autostart(true, "/usr/bin/zent-2"));
    const std::string path = dir / "autostart/app.zent.zent-2.desktop";
    EXPECT_EQ(read_text(path), autostart_entry("/usr/bin/zent-2"));
    ASSERT_TRUE(set_autostart(false, "/usr/bin/zent-2"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(set_autostart(false, "/usr/bin/zent-2")) << "removing what is not there";
    ::unsetenv("XDG_CONFIG_HOME");
}

// A dispatcher on a fake shell, with a history when the test attaches one first.
struct SettingsCommands : ::testing::Test {
    TempDir dir;
    const std::string path = dir / "settings.json";
    AppState state;
    testing::FakeShell shell;
    // Declared last because it uses state and shell: it is built after them and destroyed before
    // them.
    Dispatcher dispatcher{state, &shell, 1};
    void attach_settings() {
        auto settings = std::make_shared<SettingsFile>(path, Settings{});
        settings->load();
        dispatcher.attach_settings(settings, "/usr/bin/zent-2");
    }
};

TEST_F(SettingsCommands, a_change_is_saved_applied_and_told_to_the_page_and_so_is_an_outside_edit) {
    attach_settings();
    // The watch is on the folder, since the file itself does not exist at this point.
    EXPECT_EQ(shell.settings_watched, dir.str());

    const Reply changed = testing::call(dispatcher, "change_settings", {{"changes", {{"line_wrap", true}}}}).reply;
    ASSERT_TRUE(changed.ok) << changed.value.dump();
    EXPECT_EQ(changed.value["settings"]["line_wrap"], true);
    EXPECT_TRUE(changed.value["problem"].is_null());
    EXPECT_EQ(json::parse(read_text(path)), (json{{"line_wrap", true}}));
    // Attaching the settings and making one change account for two applications.
    ASSERT_EQ(shell.applied.size(), 2u);
    EXPECT_TRUE(shell.applied.back().line_wrap);

    const Reply refused = testing::call(dispatcher, "change_settings", {{"changes", {{"color_scheme", "pink"}}}}).reply;
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.code, ErrorCode::InvalidArgs);

    write_text(path, R"({"text_scale": 75})");
    // Plays the part of the watcher, which would report the edit made just above.
    shell.settings_changed();
    {
        std::lock_guard lock(shell.mutex);
        // One event for the accepted change and one for the outside edit; the refused change sent
        // none. The lock guards the list and is released before the next call.
        ASSERT_EQ(shell.emitted.size(), 2u);
        EXPECT_EQ(shell.emitted.back().first, kSettingsChangedEvent);
        EXPECT_EQ(shell.emitted.back().second["settings"]["text_scale"], 75);
        // The edited file no longer has line_wrap, so the default comes back and not the true set
        // earlier.
        EXPECT_EQ(shell.emitted.back().second["settings"]["line_wrap"], false);
    }
    const Reply read = testing::call(dispatcher, "get_settings", json::object()).reply;
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value["settings"]["text_scale"], 75);
    EXPECT_EQ(read.value["file"], path);
}

TEST_F(SettingsCommands, a_smaller_history_budget_thins_the_running_history_at_once) {
    HistoryOptions options;
    options.store_path = dir / "history.sqlite";
    options.thin_every_ms = INT64_MAX;  // no retention but the one the budget brings
    auto history = std::make_shared<History>(std::move(options));
    dispatcher.attach_history(history);
    attach_settings();

    // Whole texts that do not compress, all from the last minute: only a budget drops them.
    std::mt19937 random(7);
    // Each text is 600 * 1024 = 614400 random bytes, so its size in the store cannot shrink much
    // and the budgets below can be worked out.
    const auto text_of = [&random] {
        std::string text(600u << 10, '\0');
        for (char& c : text) c = static_cast<char>(random());
        return text;
    };
    const auto versions = [&] {
        // Waits for the recorded texts and any thinning to be done before counting.
        history->flush();
        return history->versions("/n").value().size();
    };
    for (int i = 0; i < 4; ++i) history->record_text("/n", "r" + std::to_string(i), text_of());
    ASSERT_EQ(versions(), 4u);

    // Larger than the store: nothing goes.
    const Reply larger =
        testing::call(dispatcher, "change_settings", {{"changes", {{"history_budget_bytes", 100u << 20}}}}).reply;
    ASSERT_TRUE(larger.ok) << larger.value.dump();
    EXPECT_EQ(versions(), 4u);

    // Two versions' worth, set in the app: the oldest go until the rest fits.
    const Reply smaller =
        testing::call(dispatcher, "change_settings", {{"changes", {{"history_budget_bytes", 1300u << 10}}}}).reply;
    ASSERT_TRUE(smaller.ok) << smaller.value.dump();
    // 1300 << 10 is 1331200 bytes: two texts take 1228800 and fit, three would take 1843200.
    EXPECT_EQ(versions(), 2u);

    // The smallest budget, set in the file outside the app: the newest alone stays.
    write_text(path, R"({"history_budget_bytes": 1048576})");
    shell.settings_changed();
    const auto kept = (history->flush(), history->versions("/n").value());
    // Of 1048576 bytes one text takes 614400, and two would need 1228800.
    ASSERT_EQ(kept.size(), 1u);
    // The version left must still rebuild to its full length after the older ones are gone.
    EXPECT_EQ(history->rebuild("/n", kept.front().id).value().size(), 600u << 10);
}

}  // namespace
}  // namespace zent

// Calls as the page sends them: the token and origin check, one not-found text for every
// unknown name, the grant a built-in needs, and the built-ins' own rules.
#include "lib/bridge/router.hpp"

#include <set>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "lib/store/app_state.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using json = nlohmann::json;

// route() builds its gate from these two values and page_call() sends them back, so a test that
// needs a wrong token or page has to build its BridgeCall by hand.
constexpr const char* kToken = "secret-token";
constexpr const char* kOrigin = "zent://localhost";

// A call ends in one of two ways here: the router answers and reply is set, or the name lands in
// sunk and reply stays empty, because the sink in route() never answers.
struct Routed {
    std::optional<Reply> reply;     // what the router answered itself
    std::vector<std::string> sunk;  // names handed on to the sink
    json sunk_args;
};

// Runs one call through a router of its own. Both callbacks write to the local out by reference,
// so they must have run by the time this returns; nothing may keep them for later. The sink drops
// its ReplyFn, which is why an empty reply means the call was passed on.
Routed route(const BridgeCall& call, std::vector<std::string> granted = {"shell:path.join"}, bool automation = false) {
    Routed out;
    BridgeRouter router(BridgeGate{kToken, kOrigin, "main", std::move(granted), automation},
                        [&out](const std::string& name, json args, ReplyFn) {
                            out.sunk.push_back(name);
                            out.sunk_args = std::move(args);
                        });
    router.route(call, [&out](Reply reply) { out.reply = std::move(reply); });
    return out;
}

// A call that passes the gate: the right token, and a page below the right origin. What happens to
// it then depends on its name, the grants and the automation flag alone.
BridgeCall page_call(std::string name, json args = json::object()) {
    return BridgeCall{kToken, std::string(kOrigin) + "/index.html", std::move(name), std::move(args)};
}

// The name sent is read_file, which the router passes on when token and page are right. An empty
// sunk therefore shows that the gate stopped the call, not that the name was unknown.
TEST(BridgeRouter, calls_from_anywhere_but_the_apps_own_page_are_refused_before_their_name_is_read) {
    const struct {
        const char* what;
        // Optional, so that a call carrying no token and a call carrying an empty one are separate
        // cases; both are refused.
        std::optional<std::string> token;
        const char* page;
    } cases[] = {
        {"no token", std::nullopt, "zent://localhost/index.html"},
        {"a wrong token", "guess", "zent://localhost/index.html"},
        {"an empty token", "", "zent://localhost/index.html"},
        {"another origin", kToken, "https://example.com/"},
        {"an origin that only starts like ours", kToken, "zent://localhost.evil/index.html"},
        {"a blank page", kToken, "about:blank"},
        {"no page at all", kToken, ""},
    };
    for (const auto& c : cases) {
        const Routed out = route(BridgeCall{c.token, c.page, "read_file", {{"filename", "notes.txt"}}});
        ASSERT_TRUE(out.reply) << c.what;
        EXPECT_FALSE(out.reply->ok) << c.what;
        EXPECT_EQ(out.reply->value, "Calls are accepted only from the application's own page") << c.what;
        EXPECT_EQ(out.reply->code, ErrorCode::Refused) << c.what;
        EXPECT_TRUE(out.sunk.empty()) << c.what;
    }
}

TEST(BridgeRouter, the_origin_itself_and_any_path_below_it_are_the_apps_own_page) {
    for (const char* page : {"zent://localhost", "zent://localhost/", "zent://localhost/deep/page.html"}) {
        const Routed out = route(BridgeCall{kToken, page, "list_media", json::object()});
        EXPECT_FALSE(out.reply) << page;
        EXPECT_EQ(out.sunk, std::vector<std::string>{"list_media"}) << page;
    }
}

// Names are matched exactly: "Read_file" differs in case and "read_file " in a trailing space, and
// neither is folded or trimmed to the real name. An unknown name under "shell:" gets this text as
// well, not the "not allowed" one, which is kept for names that exist.
TEST(BridgeRouter, every_unknown_name_gets_the_same_not_found_text) {
    for (const char* name : {"no_such_command", "Read_file", "shell:no.such", "shell:", "", "read_file "}) {
        const Routed out = route(page_call(name));
        ASSERT_TRUE(out.reply) << name;
        EXPECT_FALSE(out.reply->ok) << name;
        EXPECT_EQ(out.reply->value, "command `" + std::string(name) + "` not found");
        EXPECT_EQ(out.reply->code, ErrorCode::UnknownCommand) << name;
        EXPECT_TRUE(out.sunk.empty()) << name;
    }
}

// The gate lets this call through and the name exists, so the missing sink is the only reason
// left. The router must check for it before calling, since an empty std::function throws when
// called.
TEST(BridgeRouter, a_known_name_with_no_sink_installed_is_not_found_either) {
    BridgeRouter router(BridgeGate{kToken, kOrigin, "main", {}, false}, nullptr);
    std::optional<Reply> reply;
    router.route(page_call("read_file"), [&](Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value, "command `read_file` not found");
}

// The two permissions do not stand in for each other. Automation does not open
// shell:opener.open_url without its grant, and a grant for shell:test.menu does not open it
// without automation. A page command such as read_file needs neither.
TEST(BridgeRouter, built_ins_answer_only_when_granted_and_probes_only_under_automation) {
    const struct {
        const char* name;
        std::vector<std::string> granted;
        bool automation;
        bool passes;
    } cases[] = {
        {"shell:path.join", {"shell:path.join"}, false, true},
        {"shell:path.document_dir", {"shell:path.join"}, false, false},
        {"shell:opener.open_url", {}, true, false},
        {"shell:test.menu", {}, true, true},
        {"shell:test.menu", {"shell:test.menu"}, false, false},
        {"shell:test.asset", {}, false, false},
        {"read_file", {}, false, true},
    };
    // Every name in the table exists, so a refusal has to carry NotAllowed and not UnknownCommand.
    for (const auto& c : cases) {
        const Routed out = route(page_call(c.name), c.granted, c.automation);
        if (c.passes) {
            EXPECT_FALSE(out.reply) << c.name;
            EXPECT_EQ(out.sunk, std::vector<std::string>{c.name});
        } else {
            ASSERT_TRUE(out.reply) << c.name;
            // "main" is the window name that route() puts into the gate; the text changes with it.
            EXPECT_EQ(out.reply->value, std::string(c.name) + " not allowed on window main");
            EXPECT_EQ(out.reply->code, ErrorCode::NotAllowed) << c.name;
            EXPECT_TRUE(out.sunk.empty()) << c.name;
        }
    }
}

// Null, a string, an array and a number all become {}, so code behind the sink can look up keys
// without first checking for an object.
TEST(BridgeRouter, arguments_that_are_not_an_object_reach_the_sink_as_an_empty_object) {
    for (const json& args : {json(nullptr), json("text"), json::array({1, 2}), json(7)}) {
        const Routed out = route(page_call("list_media", args));
        EXPECT_EQ(out.sunk_args, json::object()) << args;
    }
}

// Ties the name prefixes to the access levels in both directions: a "shell:" name may not be open
// to every page call, and a name without that prefix may not need a grant or automation. A new
// command that breaks the naming fails here.
TEST(CommandTable, shell_names_are_exactly_the_ones_behind_a_grant_or_automation) {
    std::set<std::string_view> page_commands;
    for (std::string_view name : command_names()) {
        // rfind with position 0 can match only at the very start, so this is a "starts with" test:
        // "shell:path.join" gives 0 and "read_file" gives npos.
        const bool shell_name = name.rfind("shell:", 0) == 0;
        // Dereferenced without a check, so each name from command_names() must also be known to
        // command_access().
        const Access access = *command_access(name);
        EXPECT_EQ(access != Access::Page, shell_name) << name;
        EXPECT_EQ(access == Access::Automation, name.rfind("shell:test.", 0) == 0) << name;
        if (access == Access::Page) page_commands.insert(name);
    }
    // The comparison is exact but ignores order, so adding, removing or renaming a page command
    // means changing this list too.
    const std::set<std::string_view> expected = {"delete_file",
                                                 "ensure_directory_exists",
                                                 "find_conflict_copies",
                                                 "get_menu_items",
                                                 "get_settings",
                                                 "change_settings",
                                                 "history_status",
                                                 "list_media",
                                                 "list_versions",
                                                 "merge_conflict_copy",
                                                 "merge_file",
                                                 "move_media",
                                                 "read_file",
                                                 "read_version",
                                                 "scan_content_for_media",
                                                 "remove_conflict_copy",
                                                 "search_text",
                                                 "set_directory",
                                                 "set_menu_items",
                                                 "take_captures",
                                                 "update_file",
                                                 "version_changes",
                                                 "watch_file",
                                                 "write_file",
                                                 "list_pages"};
    EXPECT_EQ(page_commands, expected) << "the page's commands";
}

// The dispatcher is given the address of shell, so shell must stay declared before it: members are
// built in that order and destroyed in reverse, and the dispatcher never outlives the shell it
// points to.
class BuiltIns : public testing::InTempFolder {
protected:
    testing::FakeShell shell;
    Dispatcher dispatcher{state, &shell, 1};
};

TEST_F(BuiltIns, answer_or_refuse_by_their_arguments) {
    const struct {
        const char* name;
        // In nlohmann::json a brace list becomes an object only if each element is a pair that
        // starts with a string. So {"a", 1} stays an array with a wrong second element, while the
        // outer {{"parts", ...}} is an object with one key.
        json args;
        bool ok;
        // The result when ok is true and the error text when it is false; null stands for a call
        // that succeeds with nothing to return.
        json value;
    } cases[] = {
        {"shell:path.document_dir", json::object(), true, "/home/someone/Documents"},
        {"shell:path.join", {{"parts", {"a", "b", "c.txt"}}}, true, "a/b/c.txt"},
        {"shell:path.join", {{"parts", {"/docs", "ZENT"}}}, true, "/docs/ZENT"},
        {"shell:path.join", {{"parts", {"a", "/abs", "b"}}}, true, "/abs/b"},
        {"shell:path.join", {{"parts", json::array()}}, true, ""},
        {"shell:path.join",
         {{"parts", "a"}},
         false,
         "invalid args `parts` for command `shell:path.join`: expected an array of strings"},
        {"shell:path.join",
         {{"parts", {"a", 1}}},
         false,
         "invalid args `parts` for command `shell:path.join`: expected an array of strings"},
        {"shell:path.join", json::object(), false,
         "invalid args `parts` for command `shell:path.join`: expected an array of strings"},
        {"shell:opener.open_url", {{"url", "https://example.com/"}}, true, nullptr},
        {"shell:opener.open_url", {{"url", "MAILTO:someone@example.com"}}, true, nullptr},
        {"shell:opener.open_url",
         {{"url", "file:///etc/passwd"}},
         false,
         "only http, https, mailto and tel addresses can be opened"},
        {"shell:opener.open_url",
         {{"url", "http:"}},
         false,
         "only http, https, mailto and tel addresses can be opened"},
        {"shell:opener.open_url",
         {{"url", 5}},
         false,
         "invalid args `url` for command `shell:opener.open_url`: expected a string"},
        {"shell:opener.reveal", {{"path", "/home/someone/Documents/ZENT/notes.txt"}}, true, nullptr},
        {"shell:opener.reveal",
         {{"path", "ZENT/notes.txt"}},
         false,
         "invalid args `path` for command `shell:opener.reveal`: expected an absolute path"},
        {"shell:opener.reveal", json::object(), false,
         "invalid args `path` for command `shell:opener.reveal`: expected an absolute path"},
    };
    // Joining starts afresh at an absolute part, so "a", "/abs", "b" gives "/abs/b", and no parts
    // at all give an empty string and no error. For addresses the scheme's case does not matter,
    // but "http:" with nothing after it is refused.
    for (const auto& c : cases) {
        const auto outcome = testing::call(dispatcher, c.name, c.args);
        EXPECT_EQ(outcome.reply.ok, c.ok) << c.name << " " << c.args;
        EXPECT_EQ(outcome.reply.value, nlohmann::ordered_json(c.value)) << c.name << " " << c.args;
        // These commands answer within the call itself and exactly once, whether they succeed or
        // refuse.
        EXPECT_TRUE(outcome.replied_before_return) << c.name;
        EXPECT_EQ(outcome.reply_count, 1) << c.name;
    }
    // The shell saw just the two accepted addresses, in table order and with "MAILTO" still in
    // capitals. The refused ones never got as far as the shell.
    EXPECT_EQ(shell.opened, (std::vector<std::string>{"https://example.com/", "MAILTO:someone@example.com"}));
    EXPECT_EQ(shell.revealed, std::vector<std::string>{"/home/someone/Documents/ZENT/notes.txt"});
}

// A null shell is a valid way to build a dispatcher. A command that needs the shell must then
// still answer, with an error text, and not leave its caller waiting.
TEST_F(BuiltIns, without_a_window_they_reply_with_an_error) {
    Dispatcher headless(state, nullptr, 1);
    const auto outcome = testing::call(headless, "shell:path.document_dir");
    EXPECT_FALSE(outcome.reply.ok);
    EXPECT_TRUE(outcome.reply.value.is_string());
}

}  // namespace
}  // namespace zent

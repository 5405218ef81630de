// Calls as the window shell makes them: names, argument errors, one reply each, threads.
#include "lib/bridge/dispatcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/store/app_state.hpp"
#include "lib/store/file_identity.hpp"
#include "lib/search/search.hpp"
#include "lib/bridge/shell_port.hpp"
#include "fake_shell.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

// Replies keep their fields in order; arguments convert from it.
using json = nlohmann::ordered_json;
using testing::call;
using testing::TempDir;

// The tests use `dir` and `state` without declaring them; both come from InTempFolder. The shell
// is declared before the dispatcher because the dispatcher is given its address: members are
// destroyed in reverse order, so the dispatcher goes first, while the shell still exists.
class DispatcherTest : public testing::InTempFolder {
protected:
    testing::FakeShell shell;
    Dispatcher dispatcher{state, &shell, 4};
};

// The test plays the folder watcher: it takes the callback that watch_file handed to the shell and
// calls it by hand. Of the three calls only the middle one may emit an event: the first follows
// the app's own save, the second an outside append, and the third finds nothing new since the
// second.
TEST_F(DispatcherTest, watch_file_tells_the_page_of_outside_changes_and_not_of_its_own_saves) {
    testing::write_bytes(dir / "notes.txt", "line 1\n");
    ASSERT_TRUE(call(dispatcher, "read_file", {{"filename", "notes.txt"}}).reply.ok);
    EXPECT_EQ(call(dispatcher, "watch_file", {{"filename", "notes.txt"}}).reply.value,
              (json{{"message", "Watching notes.txt for outside changes"}}));
    std::function<void()> folder_changed;
    {
        // The callback is copied out here and called only after the lock is released.
        // FakeShell::emit takes the same mutex, which is not recursive, so a callback that emits
        // on this thread would deadlock under the lock.
        std::lock_guard lock(shell.mutex);
        EXPECT_EQ(shell.watched, dir.str());
        folder_changed = shell.folder_changed;
        EXPECT_TRUE(shell.emitted.empty());
    }
    // Calling an empty std::function throws, so the test stops here when no callback was
    // registered.
    ASSERT_TRUE(folder_changed);
    ASSERT_TRUE(call(dispatcher, "update_file", {{"filename", "notes.txt"}, {"content", "ours\n"}}).reply.ok);
    // The note now differs from the text that was read, but by the app's own save, so this call
    // must stay silent.
    folder_changed();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the callback looks at it.
    std::ofstream(dir / "notes.txt", std::ios::app) << "theirs\n";
    folder_changed();
    folder_changed();
    std::lock_guard lock(shell.mutex);
    // Exactly one event covers both rules: none for the app's own save, and none for the repeated
    // call after the outside change.
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].first, "file-changed");
    // The expected identity is taken from the file as it is now, after the append, so the event
    // has to describe the outside version and not the one the app saved.
    EXPECT_EQ(shell.emitted[0].second,
              (nlohmann::json{{"filename", "notes.txt"}, {"identity", identity_at(dir / "notes.txt")->to_string()}}));
}

// The calls run in order on one folder and lean on each other: the search looks for the "y" that
// update_file wrote, and notes.txt is deleted and then written again so that merge_file and
// watch_file find it. Moving a row can make a later one fail.
TEST_F(DispatcherTest, every_command_name_is_handled_and_replies_once) {
    testing::write_bytes(dir / "notes.txt", "text");
    testing::write_bytes(dir / "dropped.png", "pixels");  // not a file the note store saved
    // A new command needs a row here with arguments that succeed, since the loop below accepts no
    // error reply. list_pages has two rows because it is called with two different sets of
    // arguments.
    const std::pair<const char*, json> calls[] = {
        {"ensure_directory_exists", {{"path", dir / "made"}}},
        {"set_directory", {{"path", dir.str()}}},
        {"read_file", {{"filename", "notes.txt"}}},
        {"write_file", {{"filename", "other.txt"}, {"content", "x"}}},
        {"update_file", {{"filename", "notes.txt"}, {"content", "y"}}},
        {"search_text", {{"filename", "notes.txt"}, {"query", "y"}}},
        {"list_pages", {{"filename", "notes.txt"}, {"offset", 0}, {"limit", 10}}},
        {"list_pages", {{"filename", "notes.txt"}, {"kind", "page"}, {"columns", true}}},
        {"list_media", json::object()},
        {"scan_content_for_media", {{"content", "a.png"}}},
        {"move_media", {{"path", dir / "dropped.png"}}},
        {"delete_file", {{"filename", "notes.txt"}}},
        {"get_menu_items", json::object()},
        {"set_menu_items", {{"menuItems", json::array()}}},
        {"write_file", {{"filename", "notes.txt"}, {"content", "z"}}},
        {"merge_file", {{"filename", "notes.txt"}, {"ours", "z"}}},
        {"watch_file", {{"filename", "notes.txt"}}},
    };
    ::testing::internal::CaptureStderr();
    for (const auto& [name, args] : calls) {
        const auto outcome = call(dispatcher, name, args);
        EXPECT_EQ(outcome.dispatched, Dispatched::Handled) << name;
        EXPECT_TRUE(outcome.reply.ok) << name << ": " << outcome.reply.value;
        // A command that replied twice would still pass the checks above, so the replies are
        // counted too.
        EXPECT_EQ(outcome.reply_count, 1) << name;
    }
    ::testing::internal::GetCapturedStderr();
}

// The page tells failures apart by these codes, never by their texts.
TEST_F(DispatcherTest, every_failed_reply_carries_the_stable_code_of_its_failure) {
    testing::write_bytes(dir / "notes.txt", "text");
    // In UTF-8 the byte E9 opens a three-byte sequence. Here nothing follows it, so the file is
    // not valid UTF-8, although it reads as an accented e in Latin-1.
    testing::write_bytes(dir / "latin1.txt", "caf\xE9");
    // A plain blocking open of a FIFO for reading waits until some writer opens it, and none does
    // here. A read_file that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The identity belongs to the file while it holds "text". The rewrite below makes it out of
    // date, which the case of a save over an unseen version depends on.
    const std::string older =
        testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"withIdentity", true}})
            .reply.value["identity"]
            .get<std::string>();
    // This must come after the read above, and it must change the file, or the saved identity
    // would still match and write_file would succeed.
    testing::write_bytes(dir / "notes.txt", "changed outside");
    // This dispatcher works on the same state but has a null shell, so commands that need a window
    // must answer with a code instead of using the pointer.
    Dispatcher windowless{state, nullptr, 1};
    // Each case carries a reference to the dispatcher it runs on, so cases with and without a
    // window share one table and one loop.
    struct Case {
        const char* what;
        Dispatcher& dispatcher;
        const char* name;
        json args;
        const char* code;
    };
    // No read or save in this test names a revision "r0", so the case using it has no text to
    // apply its changes to. The case with an identity sends full content and is refused only
    // because the file changed after that identity was taken.
    const std::vector<Case> cases = {
        {"an unknown command", dispatcher, "no_such_command", json::object(), "unknown_command"},
        {"a missing file", dispatcher, "read_file", {{"filename", "missing.txt"}}, "not_found"},
        {"an update of a missing file",
         dispatcher,
         "update_file",
         {{"filename", "missing.txt"}, {"content", "x"}},
         "not_found"},
        {"a name leaving the folder", dispatcher, "read_file", {{"filename", "../notes.txt"}}, "invalid_path"},
        {"a FIFO", dispatcher, "read_file", {{"filename", "pipe"}}, "not_regular_file"},
        {"bytes that are not UTF-8", dispatcher, "read_file", {{"filename", "latin1.txt"}}, "invalid_utf8"},
        {"changes against an unknown text",
         dispatcher,
         "update_file",
         {{"filename", "notes.txt"}, {"base", "r0"}, {"changes", json::array()}},
         "stale_base"},
        {"a save over an unseen version",
         dispatcher,
         "write_file",
         {{"filename", "notes.txt"}, {"content", "x"}, {"identity", older}},
         "changed_on_disk"},
        {"a missing argument", dispatcher, "write_file", {{"filename", "notes.txt"}}, "invalid_args"},
        {"no history", dispatcher, "list_versions", {{"filename", "notes.txt"}}, "no_history"},
        {"no window", windowless, "set_menu_items", {{"menuItems", json::array()}}, "no_window"},
        {"a built-in without a window", windowless, "shell:path.document_dir", json::object(), "no_window"},
        {"an address the opener refuses",
         dispatcher,
         "shell:opener.open_url",
         {{"url", "file:///etc/passwd"}},
         "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = call(c.dispatcher, c.name, c.args);
        // The code of a successful reply says nothing, so an unexpected success ends the test
        // here.
        ASSERT_FALSE(outcome.reply.ok);
        EXPECT_TRUE(outcome.reply.value.is_string()) << "the text stays the reply's value";
        EXPECT_EQ(error_code_name(outcome.reply.code), c.code) << outcome.reply.value;
    }
    // Several cases aim update_file or write_file at notes.txt. The outside text must have
    // survived them all.
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "changed outside");
}

TEST_F(DispatcherTest, a_note_too_large_to_open_is_refused_with_its_size_and_place_and_never_read) {
    // Sparse: 1.3 GB on paper, nothing on disk, and nothing of it is ever read.
    const std::string note = dir / "notes.txt";
    // A few real bytes come first, so the file starts like an ordinary note and only its size
    // gives a reason to refuse it.
    testing::write_bytes(note, "the start\n");
    // truncate also grows a file: the 10 bytes become 1,300,000,000, and the added range is a hole
    // that takes no disk blocks on file systems with sparse files. The message counts in decimal
    // units, so this is 1.3 GB.
    ASSERT_EQ(::truncate(note.c_str(), 1'300'000'000), 0);
    // The word `struct` is required because a function named stat exists as well.
    struct stat before {};
    ASSERT_EQ(::stat(note.c_str(), &before), 0);
    // The read is tried with and without the identity, since the two have replies of different
    // shape and the limit must hold for both.
    for (const bool with_identity : {false, true}) {
        // The refused read also names a revision, "r1". The update at the end of the test uses
        // that name as its base and must fail.
        const auto outcome = call(dispatcher, "read_file",
                                  {{"filename", "notes.txt"}, {"revision", "r1"}, {"withIdentity", with_identity}});
        ASSERT_FALSE(outcome.reply.ok);
        EXPECT_EQ(error_code_name(outcome.reply.code), "too_large");
        EXPECT_EQ(outcome.reply.value, "The note is too large to open: " + note +
                                           " is 1.3 GB, and zent-2 opens notes of up to 800 MB. It was left as it is.");
    }
    struct stat after {};
    ASSERT_EQ(::stat(note.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    // The size alone would not reveal a rewrite of the same length, so the nanoseconds of the
    // modification time are compared too.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Nothing holds it, so changes cannot be saved against it.
    EXPECT_FALSE(call(dispatcher, "update_file",
                      {{"filename", "notes.txt"}, {"base", "r1"}, {"revision", "r2"}, {"changes", json::array()}})
                     .reply.ok);
}

// The calls build on one another: n.txt is written, updated, read, searched and then deleted, so
// their order matters. Each value is compared whole, which means that an added field fails the
// test as well as a missing one.
TEST_F(DispatcherTest, success_replies_have_their_json_shapes) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(dispatcher, "set_directory", {{"path", dir.str()}}).reply.value,
              json({{"message", "Directory path set successfully"}}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call(dispatcher, "write_file", {{"filename", "n.txt"}, {"content", "ab\ncab"}}).reply.value,
              json({{"message", "File written successfully"}}));
    EXPECT_EQ(call(dispatcher, "update_file", {{"filename", "n.txt"}, {"content", "ab\ncab"}}).reply.value,
              json({{"message", "File updated successfully"}}));
    // Without `withIdentity` the reply is the bare text; with it the reply is an object that has
    // an `identity` field.
    EXPECT_EQ(call(dispatcher, "read_file", {{"filename", "n.txt"}}).reply.value, json("ab\ncab"));
    // A null `caseSensitive` counts as not given, and the search then ignores case: "AB" is found
    // once in "ab" and once in "cab". With true, below, it is found nowhere.
    EXPECT_EQ(call(dispatcher, "search_text", {{"filename", "n.txt"}, {"query", "AB"}, {"caseSensitive", nullptr}})
                  .reply.value["total_matches"],
              2);
    EXPECT_EQ(call(dispatcher, "search_text", {{"filename", "n.txt"}, {"query", "AB"}, {"caseSensitive", true}})
                  .reply.value["total_matches"],
              0);
    EXPECT_EQ(call(dispatcher, "ensure_directory_exists", {{"path", dir / "x"}}).reply.value,
              json("Directory ensured: " + (dir / "x")));
    EXPECT_EQ(call(dispatcher, "delete_file", {{"filename", "n.txt"}}).reply.value,
              json({{"message", "File deleted successfully"}}));
    // The command declares no arguments, and an unknown key does not make it fail.
    EXPECT_EQ(call(dispatcher, "get_menu_items", {{"ignored", 1}}).reply.value, json::array());
    EXPECT_EQ(call(dispatcher, "set_menu_items", {{"menuItems", json::array()}}).reply.value, json(nullptr));
}

// The replies are compared as dumped text, so a field that changes its place fails the test even
// when its value is right.
TEST_F(DispatcherTest, search_and_scan_records_keep_their_field_order_on_the_wire) {
    testing::write_bytes(dir / "n.txt", "ab\ncab");
    // Offsets count from the start of the note, not of the line, and the end is exclusive. In
    // "ab\ncab" the newline is at 2 and the c at 3, so the second match runs from 4 to 6.
    EXPECT_EQ(call(dispatcher, "search_text", {{"filename", "n.txt"}, {"query", "ab"}}).reply.value.dump(),
              R"({"matches":[{"line_number":1,"start_char":0,"end_char":2,"line_content":"ab"},)"
              R"({"line_number":2,"start_char":4,"end_char":6,"line_content":"cab"}],"total_matches":2})");
    std::filesystem::create_directory(dir / "media");
    testing::write_bytes(dir / "media/cat.png", "");
    // Names match without regard to case, and the reply gives the path as it is on disk. "Cat.PNG"
    // starts at 4 in the content and is 7 long, so it ends at 11, the end of the scanned range.
    EXPECT_EQ(call(dispatcher, "scan_content_for_media", {{"content", "see Cat.PNG"}}).reply.value.dump(),
              R"({"matches":[{"filename":")" + (dir / "media/cat.png") +
                  R"(","position":4,"length":7}],"scanned_range":{"start":0,"end":11}})");
}

TEST_F(DispatcherTest, search_pages_count_every_match_and_a_plain_call_is_unchanged) {
    // The query "ab" occurs at 0, 4, 8 and 11. The last two are on the same line, so counting
    // lines instead of matches would give 3.
    testing::write_bytes(dir / "n.txt", "ab\ncab\nxab ab");
    // Offset 1 skips the match at 0 and limit 2 takes those at 4 and 8. The total stays 4, because
    // it counts the matches outside the page too.
    EXPECT_EQ(call(dispatcher, "search_text", {{"filename", "n.txt"}, {"query", "ab"}, {"offset", 1}, {"limit", 2}})
                  .reply.value.dump(),
              R"({"matches":[{"line_number":2,"start_char":4,"end_char":6,"line_content":"cab"},)"
              R"({"line_number":3,"start_char":8,"end_char":10,"line_content":"xab ab"}],"total_matches":4})");
    // A limit of zero is valid and asks for the count alone; it does not mean that there is no
    // limit.
    EXPECT_EQ(
        call(dispatcher, "search_text", {{"filename", "n.txt"}, {"query", "ab"}, {"limit", 0}}).reply.value.dump(),
        R"({"matches":[],"total_matches":4})");
    // Null for either key counts as not given, so all four matches come back.
    EXPECT_EQ(call(dispatcher, "search_text",
                   {{"filename", "n.txt"}, {"query", "ab"}, {"offset", nullptr}, {"limit", nullptr}})
                  .reply.value["matches"]
                  .size(),
              4u);
}

// Calls are numbered as they arrive; the older one, still waiting for the lock, finds
// itself stale once it starts reading and stops instead of searching.
TEST_F(DispatcherTest, a_newer_paged_search_stops_an_older_one_but_not_a_plain_one) {
    testing::write_bytes(dir / "n.txt", "ab\n");
    std::vector<std::future<Reply>> replies;
    // A std::promise can only be moved, so the callback holds it through a shared_ptr. That keeps
    // the callback copyable and the promise alive until the reply comes, after `send` has
    // returned.
    auto send = [&](json args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        replies.push_back(promise->get_future());
        dispatcher.dispatch("search_text", std::move(args),
                            [promise](Reply reply) { promise->set_value(std::move(reply)); });
    };
    {
        // While the test holds this lock none of the searches can start reading. Without it the
        // first might finish before the third is dispatched, and then nothing would be stale.
        std::lock_guard held(state.mutex());
        send({{"filename", "n.txt"}, {"query", "a"}, {"limit", 10}});
        // A search without offset or limit is not a paged one. It sits between the two paged
        // searches to show that a newer paged search leaves it alone.
        send({{"filename", "n.txt"}, {"query", "a"}});
        send({{"filename", "n.txt"}, {"query", "ab"}, {"limit", 10}});
    }
    // The lock has to be released before this point, or the searches could never finish and the
    // wait would not end.
    dispatcher.wait_idle();
    const Reply older = replies[0].get();
    EXPECT_FALSE(older.ok);
    EXPECT_EQ(older.value, json(search_cancelled_text));
    EXPECT_EQ(replies[1].get().value["total_matches"], 1);
    EXPECT_EQ(replies[2].get().value["total_matches"], 1);
}

// The names are near misses, such as a capital letter, a trailing space or camel case, so names
// must match exactly. The reply comes before dispatch returns: an unknown name needs no task.
TEST_F(DispatcherTest, unknown_names_are_answered_with_not_found) {
    for (const char* name : {"Read_file", "read_file ", "readFile", "", "shell:no.such"}) {
        const auto outcome = call(dispatcher, name, {{"filename", "notes.txt"}});
        EXPECT_EQ(outcome.dispatched, Dispatched::NotFound) << name;
        EXPECT_FALSE(outcome.reply.ok);
        EXPECT_EQ(outcome.reply.value, json("command `" + std::string(name) + "` not found"));
        EXPECT_TRUE(outcome.replied_before_return);
    }
}

// Arguments are checked before a command acts, so no case may leave a trace in the files, the menu
// or the directory. Arguments given as an array have no keys and count as a missing key. Numbers
// such as -1 and 2.5 get an error without the "found" part, which is kept for a wrong type such as
// the string "10". Menu items are counted from zero, so "item 1" is the second.
TEST_F(DispatcherTest, argument_errors_name_the_key_and_the_command_and_nothing_runs) {
    struct Case {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"write_file",
         {{"filename", "notes.txt"}},
         "invalid args `content` for command `write_file`: missing required key"},
        {"write_file",
         {{"filename", "notes.txt"}, {"content", 5}},
         "invalid args `content` for command `write_file`: expected a string, found a number"},
        {"update_file", {{"content", "x"}}, "invalid args `filename` for command `update_file`: missing required key"},
        {"read_file", json::array({"notes.txt"}),
         "invalid args `filename` for command `read_file`: missing required key"},
        {"delete_file",
         {{"filename", nullptr}},
         "invalid args `filename` for command `delete_file`: expected a string, found null"},
        {"search_text",
         {{"filename", "notes.txt"}, {"query", "x"}, {"caseSensitive", "yes"}},
         "invalid args `caseSensitive` for command `search_text`: expected a boolean, found a string"},
        {"search_text",
         {{"filename", "notes.txt"}},
         "invalid args `query` for command `search_text`: missing required key"},
        {"search_text",
         {{"filename", "notes.txt"}, {"query", "x"}, {"offset", -1}},
         "invalid args `offset` for command `search_text`: expected a whole, non-negative number"},
        {"search_text",
         {{"filename", "notes.txt"}, {"query", "x"}, {"limit", 2.5}},
         "invalid args `limit` for command `search_text`: expected a whole, non-negative number"},
        {"search_text",
         {{"filename", "notes.txt"}, {"query", "x"}, {"limit", "10"}},
         "invalid args `limit` for command `search_text`: expected a whole, non-negative number, found a string"},
        {"scan_content_for_media", json::object(),
         "invalid args `content` for command `scan_content_for_media`: missing required key"},
        {"move_media",
         {{"path", {1}}},
         "invalid args `path` for command `move_media`: expected a string, found an array"},
        {"set_directory", json::object(), "invalid args `path` for command `set_directory`: missing required key"},
        {"ensure_directory_exists",
         {{"path", false}},
         "invalid args `path` for command `ensure_directory_exists`: expected a string, found a boolean"},
        {"set_menu_items", json::object(),
         "invalid args `menuItems` for command `set_menu_items`: missing required key"},
        {"set_menu_items",
         {{"menuItems", "x"}},
         "invalid args `menuItems` for command `set_menu_items`: expected an array, found a string"},
        {"set_menu_items",
         {{"menuItems", {{{"id", "a"}, {"title", "A"}}, {{"title", "B"}}}}},
         "invalid args `menuItems` for command `set_menu_items`: item 1: missing `id`"},
        {"set_menu_items",
         {{"menuItems", {{{"id", "a"}, {"title", "A"}, {"shortcut", 3}}}}},
         "invalid args `menuItems` for command `set_menu_items`: item 0: `shortcut` must be a string or null"},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        const auto outcome = call(dispatcher, c.name, c.args);
        // A known name with bad arguments still counts as handled; NotFound is kept for names that
        // no command has.
        EXPECT_EQ(outcome.dispatched, Dispatched::Handled);
        EXPECT_FALSE(outcome.reply.ok) << c.name;
        EXPECT_EQ(outcome.reply.value, json(c.error));
        EXPECT_EQ(outcome.reply_count, 1);
    }
    // The captured output is that of the whole loop, so a message from another command would fail
    // this check too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "set_directory must not have run";
    // Some cases name notes.txt in a write or update, and the file was never created, so finding
    // it would mean that one of them ran.
    EXPECT_FALSE(testing::exists(dir / "notes.txt"));
    EXPECT_TRUE(shell.installed.empty());
    EXPECT_EQ(state.directory(), dir.str());
}

TEST_F(DispatcherTest, extra_keys_are_ignored) {
    const auto outcome = call(dispatcher, "write_file", {{"filename", "n.txt"}, {"content", "x"}, {"mode", "append"}});
    EXPECT_TRUE(outcome.reply.ok);
    EXPECT_EQ(testing::read_bytes(dir / "n.txt"), "x");
}

TEST_F(DispatcherTest, ensure_directory_exists_runs_inline_and_the_rest_as_tasks) {
    // The command has replied by the time dispatch returns, so a caller can rely on the folder
    // right after the call.
    EXPECT_TRUE(call(dispatcher, "ensure_directory_exists", {{"path", dir / "x"}}).replied_before_return);
    // While the test holds the lock, a file command cannot have replied when dispatch returns.
    std::atomic<bool> replied{false};
    {
        std::lock_guard hold(state.mutex());
        // The callback refers to a local variable, so the test must not return before wait_idle
        // has seen the call finish. That the file is missing does not matter: a failed read
        // replies as well.
        dispatcher.dispatch("read_file", {{"filename", "missing"}}, [&](Reply) { replied = true; });
        EXPECT_FALSE(replied.load());
    }
    dispatcher.wait_idle();
    EXPECT_TRUE(replied.load());
}

TEST_F(DispatcherTest, set_menu_items_installs_the_built_menu_or_replies_the_shell_error) {
    // A null submenu counts as none given, and such an item goes to the end of the second submenu.
    // An item that names a submenu, here "Tools", gets one of its own after the others.
    const json items = {{{"id", "find"}, {"title", "Find"}, {"shortcut", "CmdOrCtrl+F"}, {"submenu", nullptr}},
                        {{"id", "tool"}, {"title", "Tool"}, {"submenu", "Tools"}}};
    ASSERT_TRUE(call(dispatcher, "set_menu_items", {{"menuItems", items}}).reply.ok);
    // The same items are installed a second time to show that each menu is built afresh and not
    // added to the one before.
    ASSERT_TRUE(call(dispatcher, "set_menu_items", {{"menuItems", items}}).reply.ok);
    ASSERT_EQ(shell.installed.size(), 2u);
    // The reference points into `installed`. The next set_menu_items call appends to that vector
    // and may move its elements, so `model` must not be used after it.
    const MenuModel& model = shell.installed.back();
    ASSERT_EQ(model.submenus.size(), 3u);
    // "find" is one of the five entries; the other four do not come from `items`. An addition to
    // the built-in entries of this submenu changes the count.
    EXPECT_EQ(model.submenus[1].entries.size(), 5u) << "one copy of each item, not two";
    EXPECT_EQ(model.submenus[1].entries.back().id, "find");
    EXPECT_EQ(model.submenus[2].title, "Tools");

    // From here on the shell refuses each menu, and its text must reach the page unchanged.
    shell.failure = "menu bar refused";
    const auto failed = call(dispatcher, "set_menu_items", {{"menuItems", items}});
    EXPECT_FALSE(failed.reply.ok);
    EXPECT_EQ(failed.reply.value, json("menu bar refused"));

    Dispatcher headless(state, nullptr, 1);
    const auto without_shell = call(headless, "set_menu_items", {{"menuItems", items}});
    EXPECT_FALSE(without_shell.reply.ok);
    EXPECT_TRUE(without_shell.reply.value.is_string());
}

// The error is the bare text as a JSON string, with no object around it. Number 2 is ENOENT on
// Linux.
TEST_F(DispatcherTest, command_errors_are_json_strings) {
    const auto outcome = call(dispatcher, "read_file", {{"filename", "missing.txt"}});
    EXPECT_FALSE(outcome.reply.ok);
    EXPECT_EQ(outcome.reply.value, json("No such file or directory (os error 2)"));
}

// A note read under a name is the base of the first save: only its changes cross the bridge.
TEST_F(DispatcherTest, the_first_save_after_a_named_read_sends_only_its_changes) {
    struct Case {
        const char* name;
        std::string on_disk;
        // Each change is [start, end, text] and replaces the range up to but not including `end`.
        // The offsets count UTF-16 units, as JavaScript strings do.
        json changes;
        std::string saved;
    };
    // In the second case the accented e is one unit and the emoji two, so x stands at 8, while in
    // UTF-8 bytes it stands at 11; byte offsets would cut into the emoji. In the third, each CRLF
    // counts as two units, so 6 is the end of the text.
    const std::vector<Case> cases = {
        {"an insertion at the start", "old note\n", json::array({json::array({0, 0, "new "})}), "new old note\n"},
        {"a change after multi-byte characters", "caf\u00e9 \U0001F600 x\n", json::array({json::array({8, 9, "y"})}),
         "caf\u00e9 \U0001F600 y\n"},
        {"CRLF kept as it was", "a\r\nb\r\n", json::array({json::array({6, 6, "c\r\n"})}), "a\r\nb\r\nc\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_bytes(dir / "notes.txt", c.on_disk);
        // The name "loaded" is used again in each case, so a read must replace the text held under
        // that name; otherwise the second case would apply its change to the first note.
        const auto read = call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "loaded"}});
        ASSERT_TRUE(read.reply.ok);
        EXPECT_EQ(read.reply.value, json(c.on_disk));
        // No content is sent, so the new file can only come from the text held since the read plus
        // the changes.
        const auto saved =
            call(dispatcher, "update_file",
                 {{"filename", "notes.txt"}, {"base", "loaded"}, {"changes", c.changes}, {"revision", "next"}});
        ASSERT_TRUE(saved.reply.ok) << saved.reply.value.dump();
        EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), c.saved);
    }
}

TEST_F(DispatcherTest, a_failed_or_unnamed_read_leaves_no_base_for_changes) {
    const json change = json::array({json::array({0, 0, "x"})});
    // This read names a revision but fails, so the name must not become usable as a base.
    EXPECT_FALSE(call(dispatcher, "read_file", {{"filename", "missing.txt"}, {"revision", "missing"}}).reply.ok);
    testing::write_bytes(dir / "notes.txt", "text");
    // This read succeeds but names no revision, so later changes have nothing to refer to it by.
    ASSERT_TRUE(call(dispatcher, "read_file", {{"filename", "notes.txt"}}).reply.ok);
    for (const char* base : {"missing", ""}) {
        const auto saved =
            call(dispatcher, "update_file", {{"filename", "notes.txt"}, {"base", base}, {"changes", change}});
        EXPECT_FALSE(saved.reply.ok) << base;
        EXPECT_EQ(saved.reply.value, json("The text these changes were made against is not the last one saved"));
    }
    // Had either change been applied, the note would start with an x.
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "text");
}

// Overlapping saves and reads through the worker pool: every read sees one whole version.
TEST_F(DispatcherTest, overlapping_updates_and_reads_never_see_a_torn_file) {
    std::vector<std::string> versions;
    // Each version repeats its own letter and has its own length, from 200,000 to 207,000 bytes,
    // so a mix of two versions, or one cut short, equals none of them.
    for (int k = 0; k < 8; ++k) versions.push_back(std::string(200000 + 1000 * k, static_cast<char>('a' + k)));
    const std::set<std::string> allowed(versions.begin(), versions.end());
    testing::write_bytes(dir / "notes.txt", versions[0]);

    // Replies can arrive on several worker threads at once, so the three counters below change
    // only under this mutex.
    std::mutex mutex;
    int replies = 0;
    int torn = 0;
    int failed = 0;
    // Updates and reads alternate and are sent without waiting for replies, which is what lets
    // them overlap. The file exists from the start, so no read may fail for want of it.
    for (int k = 0; k < 200; ++k) {
        if (k % 2 == 0) {
            dispatcher.dispatch("update_file", {{"filename", "notes.txt"}, {"content", versions[k % versions.size()]}},
                                [&](Reply reply) {
                                    std::lock_guard lock(mutex);
                                    ++replies;
                                    if (!reply.ok) ++failed;
                                });
        } else {
            dispatcher.dispatch("read_file", {{"filename", "notes.txt"}}, [&](Reply reply) {
                std::lock_guard lock(mutex);
                ++replies;
                if (!reply.ok)
                    ++failed;
                else if (!allowed.count(reply.value.get<std::string>()))
                    ++torn;
            });
        }
    }
    // The callbacks refer to the locals above, so all of them must have run before the test goes
    // on. After this the counters can be read without the lock.
    dispatcher.wait_idle();
    EXPECT_EQ(replies, 200);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
    // A save must not leave its temporary file in the folder, however many of them overlap.
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

}  // namespace
}  // namespace zent

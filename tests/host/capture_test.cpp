// Text added to the note from outside the page (zent-2 --append): the entry as the page
// writes it, the save that never replaces an unseen version, and the history it leaves.
#include <unicode/timezone.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "lib/history/history.hpp"
#include "lib/store/note_store.hpp"
#include "lib/text/entry.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

// adoptDefault changes the time zone for the whole process and takes ownership of the zone it is
// given. It is not set back, so tests that run later in this process see UTC as well.
TEST(Entry, the_time_reads_as_the_pages_and_fills_sixteen_units) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    const system_clock::time_point midnight{};
    struct Case {
        system_clock::time_point when;
        const char* text;
    };
    // A plain space before AM/PM, as WebKit's Intl writes it (ICU alone has U+202F there).
    const Case cases[] = {
        {midnight + hours(15) + minutes(7), " 3:07 PM        "},
        {midnight + hours(12) + minutes(30), "12:30 PM        "},
        {midnight + minutes(5), "12:05 AM        "},
        {midnight + hours(9), " 9:00 AM        "},
    };
    // The hour is padded on the left to two places and the whole on the right to sixteen: " 3:07
    // PM" is eight characters, so eight spaces follow. The hours 0 and 12 both read as 12.
    for (const Case& c : cases) EXPECT_EQ(entry_time(c.when), c.text);
}

TEST(Entry, the_text_follows_the_divider_as_a_whole_line_with_the_notes_line_ends) {
    struct Case {
        const char* note;
        const char* text;
        const char* added;
    };
    // The commoner line end in the note wins: two CRLF against one LF gives CRLF, one against two
    // gives LF, and an empty note gets LF. Single LFs in the text are widened for a CRLF note, but
    // a CRLF in the text stays in an LF note. A final line end is added only if the text lacks
    // one, and empty text leaves just the divider line.
    const Case cases[] = {
        {"a\nb\n", "thought", "\n\n---T\nthought\n"},
        {"a\nb\n", "two\nlines\n", "\n\n---T\ntwo\nlines\n"},
        {"", "first", "\n\n---T\nfirst\n"},
        {"a\r\nb\r\nc\n", "x\ny", "\r\n\r\n---T\r\nx\r\ny\r\n"},
        {"a\r\nb\nc\n", "x\r\ny", "\n\n---T\nx\r\ny\n"},
        {"a\n", "", "\n\n---T\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(entry_with_text(c.note, "T", c.text), c.added);
    }
}

class AppendToNote : public testing::InTempFolder {
protected:
    std::string note() const { return dir / "notes.txt"; }
    // Matches the callback that append_to_note expects: it receives the note's current text and
    // returns only what is to be added. This one ignores the text.
    static std::string with_x(std::string_view) { return "x\n"; }
};

TEST_F(AppendToNote, adds_at_the_end_and_creates_a_missing_note) {
    Result<AppendedNote> created = append_to_note(state, note(), with_x);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(testing::read_bytes(note()), "x\n");
    testing::write_bytes(note(), "kept 🙂\n");
    // The second round starts from a file the test wrote itself, so the callback must be shown
    // that content and not the "x\n" saved before.
    Result<AppendedNote> added = append_to_note(state, note(), [](std::string_view text) {
        EXPECT_EQ(text, "kept 🙂\n");
        return std::string("more\n");
    });
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added.value().before, "kept 🙂\n");
    EXPECT_EQ(testing::read_bytes(note()), "kept 🙂\nmore\n");
    // The identity returned is that of the file after the save, equal to one taken afresh from
    // disk.
    EXPECT_EQ(added.value().identity, identity_at(note())->to_string());
    EXPECT_THAT(testing::temporaries_in(dir.path()), ::testing::IsEmpty());
}

TEST_F(AppendToNote, a_change_made_while_it_worked_is_read_again_never_replaced) {
    testing::write_bytes(note(), "one\n");
    // The first call is given "one\n" and changes the file behind the save's back. The save must
    // notice, read again and call once more with "one\noutside\n", hence two calls. A callback can
    // therefore run more than once and should build its answer from the text it is given.
    int calls = 0;
    Result<AppendedNote> added = append_to_note(state, note(), [&](std::string_view text) {
        // Another program appends between the read and the save, once.
        if (++calls == 1) testing::write_bytes(note(), std::string(text) + "outside\n");
        return std::string("mine\n");
    });
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(testing::read_bytes(note()), "one\noutside\nmine\n");
}

TEST_F(AppendToNote, refuses_a_note_it_cannot_read_and_writes_nothing) {
    // The byte 0xFF never occurs in valid UTF-8. The note is refused as a whole and its bytes stay
    // as they were, with no attempt at repair.
    testing::write_bytes(note(), "bad \xff\n");
    Result<AppendedNote> bad = append_to_note(state, note(), with_x);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.failure().code, ErrorCode::InvalidUtf8);
    EXPECT_EQ(testing::read_bytes(note()), "bad \xff\n");

    // A folder stands where the note should be, which must count as a failure and not as a missing
    // note to create.
    const std::string folder = dir / "folder.txt";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(append_to_note(state, folder, with_x));
    EXPECT_THAT(testing::temporaries_in(dir.path()), ::testing::IsEmpty());
}

// Through the dispatcher, as the running app and a launch without one both do it.
class AppendEntry : public testing::InTempFolder {
protected:
    void SetUp() override {
        // This override replaces the base fixture's SetUp, so it has to be called explicitly,
        // before anything else is prepared.
        InTempFolder::SetUp();
        HistoryOptions options;
        // The history database lives in a temporary folder of its own, apart from the notes in
        // dir.
        options.store_path = state_dir / "history.sqlite";
        history = std::make_shared<History>(std::move(options));
        dispatcher.attach_history(history);
    }
    Status append(const std::string& folder, std::string text) {
        std::promise<Status> done;
        dispatcher.append_entry(folder, std::move(text), [&done](Status status) { done.set_value(std::move(status)); });
        // append_entry reports through a callback, so this blocks until it has run, which also
        // keeps the local promise alive for it. A callback that never came would hang the test.
        // Waiting for idle afterwards lets the dispatcher settle before a test looks at the
        // results.
        Status status = done.get_future().get();
        dispatcher.wait_idle();
        return status;
    }
    std::vector<std::string> versions(const std::string& key) {
        history->flush();
        std::vector<std::string> texts;
        Result<std::vector<HistoryVersion>> listed = history->versions(key);
        // Not an ASSERT, because those return without a value and cannot be used in a function
        // that returns one; the line below leaves with an empty list in its place.
        EXPECT_TRUE(listed) << listed.error();
        if (!listed) return texts;
        for (const HistoryVersion& v : listed.value()) texts.push_back(history->rebuild(key, v.id).value());
        return texts;
    }

    // Destruction runs from the bottom up, so the folder holding the database goes last, after the
    // dispatcher that was given the history.
    testing::TempDir state_dir;
    testing::FakeShell shell;
    Dispatcher dispatcher{state, &shell};
    std::shared_ptr<History> history;
};

TEST_F(AppendEntry, keeps_the_note_before_and_after_in_the_history) {
    const std::string folder = dir / "ZENT";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string note = folder + "/notes.txt";
    testing::write_bytes(note, "old\n");
    ASSERT_TRUE(append(folder, "first 🎉"));
    ASSERT_TRUE(append(folder, "second\n"));
    const std::string text = testing::read_bytes(note);
    EXPECT_THAT(text, ::testing::MatchesRegex("old\n\n\n---.{16}\nfirst 🎉\n\n\n---.{16}\nsecond\n"));
    // Versions are listed newest first: front is the note after both appends, and back is "old\n",
    // the content from before the first one.
    const std::vector<std::string> kept = versions(note);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), text);
    EXPECT_EQ(kept.back(), "old\n");
}

TEST_F(AppendEntry, a_folder_that_cannot_be_used_is_named_and_nothing_is_written) {
    // A plain file takes the place of the folder, so the launch has nowhere to put notes.txt.
    const std::string file = dir / "ZENT";
    testing::write_bytes(file, "a file\n");
    Status refused = append(file, "x");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::StartsWith("the folder " + file + " cannot be used: "));
    EXPECT_EQ(testing::read_bytes(file), "a file\n");
}

TEST_F(AppendEntry, a_page_following_the_note_hears_of_it_at_once) {
    const std::string folder = dir.str();
    testing::write_bytes(dir / "notes.txt", "watched\n");
    ASSERT_TRUE(testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}}).reply.ok);
    ASSERT_TRUE(testing::call(dispatcher, "watch_file", {{"filename", "notes.txt"}}).reply.ok);
    {
        // Events from the read and watch calls are dropped, so the count below covers the append
        // alone. The inner scope releases the mutex before append() blocks; were it still held, an
        // emit that needs it could not finish.
        std::lock_guard lock(shell.mutex);
        shell.emitted.clear();
    }
    ASSERT_TRUE(append(folder, "seen"));
    std::lock_guard lock(shell.mutex);
    // Has to be an ASSERT: the next lines index the first element, which an empty list does not
    // have.
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].first, "file-changed");
    EXPECT_EQ(shell.emitted[0].second["identity"], identity_at(dir / "notes.txt")->to_string());
}

// A launch's New Entry waits until the page takes it; the launch hears when, once, so a
// hidden window can come up with the entry already in it.
TEST_F(AppendEntry, a_capture_is_taken_once_and_its_launch_hears_when) {
    // Atomic, so the count holds whichever thread runs the callback.
    std::atomic<int> heard{0};
    dispatcher.queue_capture("insert_time", [&heard] { ++heard; });
    dispatcher.queue_capture("new_dated_page");
    EXPECT_EQ(heard.load(), 0);
    const Reply first = testing::call(dispatcher, "take_captures").reply;
    ASSERT_TRUE(first.ok);
    // Both captures come in one reply, in the order they were queued, and the one queued without a
    // callback is delivered just the same.
    EXPECT_EQ(first.value, nlohmann::ordered_json::array({"insert_time", "new_dated_page"}));
    EXPECT_EQ(heard.load(), 1);
    // Taking empties the queue, so a second call gets an empty array, not null or an error, and
    // the callback does not run again.
    const Reply again = testing::call(dispatcher, "take_captures").reply;
    EXPECT_EQ(again.value, nlohmann::ordered_json::array());
    EXPECT_EQ(heard.load(), 1);
}

}  // namespace
}  // namespace zent

// Three-way merges of the note (git's merge through libgit2) and the edits that carry a
// merge to the page: outside changes and the editor's both survive, conflicts keep both.
#include "lib/text/merge.hpp"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/bridge/dispatcher.hpp"
#include "lib/history/history.hpp"
#include "lib/store/note_store.hpp"
#include "lib/text/utf8.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using json = nlohmann::json;
using testing::apply_edits;
using testing::utf16;

// Each case goes through merge_three_way, which returns the finished text, and through
// merge_edits, which returns changes to ours. Both must reach the same text and the same number of
// conflicts, so a new case here tests the two together.
TEST(Merge, both_sides_survive_and_conflicting_parts_keep_both_marked) {
    // Ten lines that neither side changes, used as a spacer so that edits before and after them
    // are merged as separate parts.
    const std::string kTen = "c\nd\ne\nf\ng\nh\ni\nj\nk\nl\n";
    // In a note with CRLF endings the marker lines must end in CRLF too, or the merge would leave
    // mixed line endings behind.
    const std::string conflict_crlf =
        "a\r\n<<<<<<< your edits in zent-2\r\nmine\r\n=======\r\ntheirs\r\n>>>>>>> the change made outside "
        "zent-2\r\nc\r\n";
    struct Case {
        const char* what;
        std::string base, ours, theirs;
        std::string merged;
        // The number of conflicting parts, not of lines: "two parts" expects 2, and a part where
        // several lines differ still counts as 1.
        std::size_t conflicts;
    } cases[] = {
        {"edits at both ends", "a\nb\nc\n", "top\na\nb\nc\n", "a\nb\nc\nappended\n", "top\na\nb\nc\nappended\n", 0},
        {"different lines", "a\nb\nc\nd\n", "A\nb\nc\nd\n", "a\nb\nc\nD\n", "A\nb\nc\nD\n", 0},
        {"the same change on both sides", "a\n", "a\nsame\n", "a\nsame\n", "a\nsame\n", 0},
        {"nothing changed here", "a\nb\n", "a\nb\n", "a\nb\nmore\n", "a\nb\nmore\n", 0},
        {"no final line feed", "a\nb\nc", "A\nb\nc", "a\nb\nc\nmore", "A\nb\nc\nmore", 0},
        {"the same line", "a\nb\nc\n", "a\nmine\nc\n", "a\ntheirs\nc\n",
         "a\n<<<<<<< your edits in zent-2\nmine\n=======\ntheirs\n>>>>>>> the change made outside zent-2\nc\n", 1},
        // git joins conflicting parts only a few lines apart into one; these are far apart.
        {"two parts", "1\n2\n" + kTen + "3\n", "1\nx\n" + kTen + "x\n", "1\ny\n" + kTen + "y\n",
         "1\n<<<<<<< your edits in zent-2\nx\n=======\ny\n>>>>>>> the change made outside zent-2\n" + kTen +
             "<<<<<<< your edits in zent-2\nx\n=======\ny\n>>>>>>> the change made outside zent-2\n",
         2},
        {"CRLF, clean", "a\r\nb\r\nc\r\n", "A\r\nb\r\nc\r\n", "a\r\nb\r\nC\r\n", "A\r\nb\r\nC\r\n", 0},
        {"CRLF, the same line", "a\r\nb\r\nc\r\n", "a\r\nmine\r\nc\r\n", "a\r\ntheirs\r\nc\r\n", conflict_crlf, 1},
        {"emoji and CJK", "🙂 start\nmiddle\n", "🙂🙂 start\nmiddle\n",
         "🙂 start\nmiddle\n漢字 end 👍🏽\n", "🙂🙂 start\nmiddle\n漢字 end 👍🏽\n", 0},
        {"emoji, the same line", "x\n", "x 🙂\n", "x 👍\n",
         "<<<<<<< your edits in zent-2\nx 🙂\n=======\nx 👍\n>>>>>>> the change made outside zent-2\n", 1},
        {"edits far apart in a long note, the last line open", "1\n" + kTen + kTen + "end",
         "1\nmine\n" + kTen + kTen + "end", "1\n" + kTen + kTen + "END", "1\nmine\n" + kTen + kTen + "END", 0},
        {"lines removed here, lines added there", "a\nb\nc\n" + kTen, "a\n" + kTen, "a\nb\nc\n" + kTen + "more\n",
         "a\n" + kTen + "more\n", 0},
        // Only changes of the same lines conflict; git's merge alone marks neighbours too.
        {"changes on neighbouring lines", "a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n", "A\nB\nc\n", 0},
        {"typing into the only line while a program appends", "x\n", "T1-0x\n", "x\nOUT 1\n", "T1-0x\nOUT 1\n", 0},
        {"lines added right after a changed line", "a\nb\n", "a\nB\n", "a\nb\nc\n", "a\nB\nc\n", 0},
        {"lines added right before a changed line", "a\nb\n", "a\nnew\nb\n", "a\nB\n", "a\nnew\nB\n", 0},
        {"a changed line and lines added inside a part both changed", "a\nb\nc\n", "a\nB\nC\n", "a\nb\nx\nc\n",
         "a\n<<<<<<< your edits in zent-2\nB\nC\n=======\nb\nx\nc\n>>>>>>> the change made outside zent-2\n", 1},
        // Lines only added on both sides are all kept, with no markers: two devices, or the
        // editor and a program writing a log, adding at one place conflict on no line.
        {"an empty base", "", "mine\n", "theirs\n", "mine\ntheirs\n", 0},
        {"both added at the end", "a\n", "a\nmine\n", "a\ntheirs\n", "a\nmine\ntheirs\n", 0},
        {"what one side added holds the other's", "a\nb\n", "a\nx\ny\nb\n", "a\nx\nb\n", "a\nx\ny\nb\n", 0},
        {"both added at the end, order by text, not by side", "a\n", "a\ntheirs\n", "a\nmine\n", "a\nmine\ntheirs\n",
         0},
        {"the open last line changed on both sides", "a\nend", "a\nend mine", "a\nend theirs",
         "a\n<<<<<<< your edits in zent-2\nend mine\n=======\nend theirs\n>>>>>>> the change made outside zent-2", 1},
        {"an open last line finished here, a line added before it there", "a\nb\nc\nhalf", "a\nb\nc\nhalf done\n",
         "x\na\nb\nc\nhalf", "x\na\nb\nc\nhalf done\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<MergedText> merged = merge_three_way(c.base, c.ours, c.theirs);
        // The error text is printed on failure, and the test stops before the value of a failed
        // result is read.
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_EQ(merged.value().content, c.merged);
        EXPECT_EQ(merged.value().conflicts, c.conflicts);
        // The same merge as the page receives it: edits of its own text.
        Result<MergeEdits> edits = merge_edits(c.base, c.ours, c.theirs);
        ASSERT_TRUE(edits) << edits.error();
        // The edits count in UTF-16 units, as the page does, so the text is rebuilt and compared
        // in UTF-16. An emoji such as 🙂 takes two units there but four bytes in the UTF-8 strings
        // of the table.
        EXPECT_TRUE(apply_edits(c.ours, edits.value().edits) == utf16(c.merged));
        EXPECT_EQ(edits.value().conflicts, c.conflicts);
    }
}

// The three texts share the old conflict block, and only the last line differs: "a" became "mine"
// here and "theirs" there. Counting marker lines in the merged text would give 2, but only the new
// conflict may be reported.
TEST(Merge, marker_lines_already_in_the_note_are_not_counted_again) {
    const std::string old_conflict =
        "<<<<<<< your edits in zent-2\nx\n=======\ny\n>>>>>>> the change made outside zent-2\n";
    Result<MergedText> merged =
        merge_three_way(old_conflict + "a\n", old_conflict + "mine\n", old_conflict + "theirs\n");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged.value().conflicts, 1u);
}

// The edits column pins how the changes are grouped: "top" and "end" changed around an untouched
// "middle" make two edits, while neighbouring changes make one. Offsets are UTF-16 units of the
// first text: after "🙂\nb\nc\n" an append belongs at 7, where a byte count would say 9.
TEST(Merge, line_edits_turn_one_text_into_the_other_in_the_pages_offsets) {
    struct Case {
        std::string before, after;
        std::size_t edits;
    } cases[] = {
        {"a\nb\n", "a\nb\n", 0},
        {"a\nb\n", "a\nb\nappended\n", 1},
        {"a\nb", "a\nb\nmore", 1},
        {"", "new\n", 1},
        {"gone\n", "", 1},
        {"top\nmiddle\nend\n", "TOP\nmiddle\nEND\n", 2},
        {"🙂\nb\nc\n", "🙂\nb\nc\n👍🏽 x\n", 1},
        {"漢\r\n字\r\n", "漢\r\n中\r\n字\r\n", 1},
        {"🙂 a\nb\nc\nd\n", "🙂 a\nB\nc\nD\n", 2},
        {"a\nb\nc\n", "a\nc\n", 1},
        {"x\nx\n", "x\nx\nx\n", 1},
        {"same start\nold end", "same start\nnew end", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        Result<std::vector<TextChange>> edits = line_edits(c.before, c.after);
        ASSERT_TRUE(edits) << edits.error();
        EXPECT_EQ(edits.value().size(), c.edits);
        // The count alone would not catch a wrong offset, so the edits are also applied and must
        // yield the second text exactly.
        EXPECT_TRUE(apply_edits(c.before, edits.value()) == utf16(c.after));
    }
}

// Lines are matched whole and in order. "half" that became "half done" therefore counts as one
// deleted line. In the last case both texts hold three blank lines, but only two of them can be
// matched around the "x", so one is counted as deleted.
TEST(Merge, deleted_lines_counts_the_lines_of_the_first_text_the_second_no_longer_holds) {
    const struct {
        std::string before, after;
        std::size_t deleted;
    } cases[] = {
        {"a\nb\n", "a\nb\n", 0},
        {"a\nb\n", "x\na\ny\nb\nz\n", 0},
        {"a\nb\nc\n", "a\nc\n", 1},
        {"a\nb\n", "a\nB\n", 1},
        {"a\nhalf", "a\nhalf done\n", 1},
        {"a\nb\n", "", 2},
        {"", "a\n", 0},
        {"a\nb", "a\n", 1},
        {"top\na\nb\nc\nend\n", "new\na\nb\nc\n", 2},
        {"\n\nx\n\n", "\nx\n\n\ny\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        Result<std::size_t> deleted = deleted_lines(c.before, c.after);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted.value(), c.deleted);
    }
}

// Unlike deleted_lines, this looks inside a changed line. "half" growing into "half done" deletes
// nothing, and neither does typing that splits a line: putting "5 y\n" after the first "T3-B0"
// turns one line into two and loses no character.
TEST(Merge, deleted_characters_sees_typing_inside_a_line_as_only_adding) {
    // Line feeds count as characters: dropping "b\n" gives 2. Replacing "abc" by "abd" gives 4,
    // the three letters and the line feed, although just one letter differs.
    const struct {
        std::string before, after;
        std::size_t deleted;
    } cases[] = {
        {"a\nhalf", "a\nhalf done\n", 0},
        {"T3-B0T3-B04 x\nday\n", "T3-B05 y\nT3-B04 x\nday\n", 0},
        {"top\n" + std::string(2000, 'x') + "\nend\n", "new top\n" + std::string(2000, 'x') + "\nend, more\n", 0},
        {"a\nb\n", "a\n", 2},
        {"abc\nd\n", "abd\nd\n", 4},  // a line changed otherwise than by typing on loses all of it
        {"same\n", "same\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        Result<std::size_t> deleted = deleted_characters(c.before, c.after);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(deleted.value(), c.deleted);
    }
}

// Adds nothing to its base. It names the suite for the tests that send commands to a dispatcher,
// and it is the base of the fixture with a history.
class MergeFile : public testing::InTempFolder {};

// Turns the [from, to, insert] triples of a reply into edits. Their offsets refer to the page's
// text at the time of the command, so they must be applied to that text and not to the one on
// disk.
std::vector<TextChange> edits_of(const json& reply) {
    std::vector<TextChange> edits;
    for (const auto& [from, to, insert] :
         reply["changes"].get<std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>>())
        edits.push_back({from, to, insert});
    return edits;
}

// A program writes the note while the user types at its top: every merge after the first
// must start from the disk's text the editor already took in, or the lines it changed
// come back beside their new versions.
TEST_F(MergeFile, a_merge_starts_from_the_disk_text_the_page_took_in_by_the_merge_before) {
    testing::write_bytes(dir / "notes.txt", "top\n");
    Dispatcher dispatcher(state, nullptr, 2);
    // Reading with a revision names the text: from here on "r1" stands for "top\n", and later
    // commands can send changes against that name instead of the whole text.
    ASSERT_TRUE(testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r1"}}).reply.ok);
    std::ofstream(dir / "notes.txt", std::ios::app) << "out 1\n";
    // The change applied to r1 gives the page's side, "mine\ntop\n". The revision "m1" names the
    // disk's text as this merge saw it, "top\nout 1\n", which the next merge needs as its base.
    auto reply = testing::call(dispatcher, "merge_file",
                               {{"filename", "notes.txt"},
                                {"base", "r1"},
                                {"changes", json::parse(R"([[0, 0, "mine\n"]])")},
                                {"revision", "m1"}})
                     .reply;
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_FALSE(reply.value["merged"]);
    std::u16string ours = apply_edits("mine\ntop\n", edits_of(reply.value));
    EXPECT_TRUE(ours == utf16("mine\ntop\nout 1\n"));
    // The save of that merge is refused: the program changed its line meanwhile.
    testing::write_bytes(dir / "notes.txt", "top\nout 1 edited\n");
    // These are the changes since r1, not since the last merge: the user's line at 0 and the line
    // taken in from the disk at 4, the end of "top\n". Both offsets count in r1's text, before
    // either edit is applied.
    const json since_r1 = json::parse(R"([[0, 0, "mine\n"], [4, 4, "out 1\n"]])");
    // With m1 as the merge base only the disk changed "out 1", so its new version replaces the old
    // one. Merged from r1, both sides would have added a different line after "top", and both
    // lines would be kept.
    reply =
        testing::call(
            dispatcher, "merge_file",
            {{"filename", "notes.txt"}, {"base", "r1"}, {"changes", since_r1}, {"mergeBase", "m1"}, {"revision", "m2"}})
            .reply;
    // The base r1 still works after the first merge, because a merge with unsaved edits leaves the
    // text that changes are counted against as it was.
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["conflicts"], 0);
    EXPECT_TRUE(apply_edits("mine\ntop\nout 1\n", edits_of(reply.value)) == utf16("mine\ntop\nout 1 edited\n"));
    {
        // Both a base text and a mergeBase name are given here, and the name must win: merging
        // from "top\n" would keep "out 1" beside "out 1 edited".
        SCOPED_TRACE("the whole-text form takes the same base by its name");
        const auto whole =
            testing::call(
                dispatcher, "merge_file",
                {{"filename", "notes.txt"}, {"ours", "mine\ntop\nout 1\n"}, {"base", "top\n"}, {"mergeBase", "m1"}})
                .reply;
        ASSERT_TRUE(whole.ok) << whole.value;
        EXPECT_TRUE(apply_edits("mine\ntop\nout 1\n", edits_of(whole.value)) == utf16("mine\ntop\nout 1 edited\n"));
    }
    // An unknown mergeBase is refused even though r1 and the changes are good. Falling back to r1
    // without a word would bring back the duplicated line.
    EXPECT_EQ(testing::call(dispatcher, "merge_file",
                            {{"filename", "notes.txt"}, {"base", "r1"}, {"changes", since_r1}, {"mergeBase", "gone"}})
                  .reply.value,
              json("The text these changes were made against is not the last one saved"));
}

// A page that read "day\n" as r1, with a history recording its saves.
class MergeWithHistory : public MergeFile {
protected:
    // The history is attached before the first read, so the read and the saves that follow run
    // with it in place.
    void SetUp() override {
        MergeFile::SetUp();
        HistoryOptions options;
        // The history's file lives in a folder of its own, apart from the note and its conflicting
        // copies.
        options.store_path = state_dir / "history.sqlite";
        dispatcher.attach_history(std::make_shared<History>(std::move(options)));
        testing::write_bytes(dir / "notes.txt", "day\n");
        ASSERT_TRUE(testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r1"}}).reply.ok);
    }
    // A change-form save of the page, against the text named base.
    bool saved(const char* base, const char* changes, const char* revision) {
        return testing::call(dispatcher, "update_file",
                             {{"filename", "notes.txt"},
                              {"base", base},
                              {"changes", json::parse(changes)},
                              {"revision", revision}})
            .reply.ok;
    }
    // Declared before the dispatcher and so destroyed after it: the folder of the history's file
    // is still there while the dispatcher goes.
    testing::TempDir state_dir;
    Dispatcher dispatcher{state, nullptr, 2};
};

// Syncthing settles two devices' saves by moving this device's version aside as a
// conflicting copy and putting the other's in its place. Followed from our last save, the
// other's text would delete our newest lines; merged from the version both came from, it
// keeps them, and the result must be saved even with nothing unsaved.
TEST_F(MergeWithHistory, a_note_whose_version_was_set_aside_as_a_copy_is_merged_from_the_common_version) {
    // Offset 4 is the end of "day\n", so s1 names "day\nmine\n". The common version of the two
    // devices is the one before it, "day\n".
    ASSERT_TRUE(saved("r1", R"([[4, 4, "mine\n"]])", "s1"));
    const std::string copy = "notes.sync-conflict-20240101-120000-ABCDEF1.txt";
    // Renaming keeps the exact bytes of our save under the copy's name and frees notes.txt for the
    // other device's version, written next.
    ASSERT_EQ(::rename((dir / "notes.txt").c_str(), (dir / copy).c_str()), 0);
    testing::write_bytes(dir / "notes.txt", "other device\nday\n");
    // No changes are sent, so the page's side is s1 itself. Without the copy beside the note this
    // would be a plain follow of the disk, and "mine" would be lost.
    auto reply =
        testing::call(dispatcher, "merge_file",
                      {{"filename", "notes.txt"}, {"base", "s1"}, {"changes", json::array()}, {"revision", "r2"}})
            .reply;
    ASSERT_TRUE(reply.ok) << reply.value;
    // The result holds "mine", which the note on disk lacks, so it differs from both the page's
    // last save and the file. This flag sets it apart from a merge that only follows the disk.
    EXPECT_TRUE(reply.value["merged"]);
    EXPECT_EQ(reply.value["conflicts"], 0);
    EXPECT_TRUE(apply_edits("day\nmine\n", edits_of(reply.value)) == utf16("other device\nday\nmine\n"));
    {
        SCOPED_TRACE("the copy holds nothing the merged text lacks: merging it changes nothing, and it goes");
        const auto merged =
            testing::call(dispatcher, "merge_conflict_copy",
                          {{"filename", "notes.txt"}, {"copy", copy}, {"ours", "other device\nday\nmine\n"}})
                .reply;
        ASSERT_TRUE(merged.ok) << merged.value;
        // The copy holds the text saved as s1, which the history knows, so it is recognised as
        // written here and need not wait, even without force.
        EXPECT_FALSE(merged.value["waiting"]);
        EXPECT_TRUE(merged.value["writtenHere"]);
        EXPECT_TRUE(edits_of(merged.value).empty());
        // The removal is given two identities: the copy's, as the merge reported it, and that of
        // the note now on disk.
        ASSERT_TRUE(testing::call(dispatcher, "remove_conflict_copy",
                                  {{"filename", "notes.txt"},
                                   {"copy", copy},
                                   {"identity", merged.value["identity"]},
                                   {"note", identity_at(dir / "notes.txt")->to_string()}})
                        .reply.ok);
        EXPECT_FALSE(testing::exists(dir / copy));
    }
}

TEST_F(MergeWithHistory, a_copy_written_here_merges_at_once_and_another_devices_only_when_asked_to) {
    ASSERT_TRUE(saved("r1", R"([[4, 4, "a1\n"]])", "s1"));
    // Offset 7 is the end of "day\na1\n", four units and three more, so s2 names "day\na1\na2\n".
    ASSERT_TRUE(saved("s1", R"([[7, 7, "a2\n"]])", "s2"));
    const auto merge_copy = [&](const std::string& copy, const std::string& ours, bool force) {
        return testing::call(dispatcher, "merge_conflict_copy",
                             {{"filename", "notes.txt"}, {"copy", copy}, {"ours", ours}, {"force", force}})
            .reply;
    };
    {
        SCOPED_TRACE("our own version, set aside after the other device saw a1 only");
        const std::string copy = "notes.sync-conflict-20240101-120000-AAAAAAA.txt";
        // The same text as s2, so the history can tell that this device wrote it, whatever device
        // the copy's name carries.
        testing::write_bytes(dir / copy, "day\na1\na2\n");
        // The other device's note: it started from s1 and put "b" on top, without ever seeing
        // "a2". The merge has to bring in only that missing line.
        const std::string ours = "b\nday\na1\n";
        const auto reply = merge_copy(copy, ours, false);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_TRUE(reply.value["writtenHere"]);
        EXPECT_EQ(reply.value["conflicts"], 0);
        const std::u16string merged = apply_edits(ours, edits_of(reply.value));
        EXPECT_TRUE(merged == utf16("b\nday\na1\na2\n"));
        // Merging the copy into a note that already took it in must give no edits, so a repeated
        // command cannot add "a2" a second time.
        EXPECT_TRUE(edits_of(merge_copy(copy, "b\nday\na1\na2\n", false).value).empty())
            << "merged twice, the same note";
    }
    {
        SCOPED_TRACE("another device's copy waits until the page says its grace is over");
        const std::string copy = "notes.sync-conflict-20240101-120000-BBBBBBB.txt";
        // The line "c" was never saved here, so no version in the history matches this text and
        // the copy counts as another device's.
        testing::write_bytes(dir / copy, "day\na1\na2\nc\n");
        EXPECT_TRUE(merge_copy(copy, "day\na1\na2\n", false).value["waiting"]);
        // Force ends the wait. Both sides added a line after "a2", so both are kept without
        // markers, ordered by their text: "c" comes before "mine".
        const auto reply = merge_copy(copy, "day\na1\na2\nmine\n", true);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_FALSE(reply.value["writtenHere"]);
        EXPECT_TRUE(apply_edits("day\na1\na2\nmine\n", edits_of(reply.value)) == utf16("day\na1\na2\nc\nmine\n"));
        // The forced merge recorded the copy's text, so the same command without force no longer
        // waits.
        EXPECT_FALSE(merge_copy(copy, "day\na1\na2\nc\nmine\n", false).value["waiting"])
            << "its text is in the history now";
    }
}

TEST_F(MergeFile, the_page_follows_or_merges_the_note_on_disk_through_the_command) {
    testing::write_bytes(dir / "notes.txt", "🙂 x\nend\n");
    Dispatcher dispatcher(state, nullptr, 2);
    {
        SCOPED_TRACE("nothing unsaved: an append arrives as one small edit at the end");
        std::ofstream(dir / "notes.txt", std::ios::app) << "appended\n";
        // With no base given, the page has nothing unsaved and simply follows the disk. The edit
        // starts at 9: five units for "🙂 x\n", where the emoji takes two, and four for "end\n".
        const auto reply =
            testing::call(dispatcher, "merge_file", {{"filename", "notes.txt"}, {"ours", "🙂 x\nend\n"}});
        ASSERT_TRUE(reply.reply.ok) << reply.reply.value;
        EXPECT_EQ(reply.reply.value["changes"], json::parse(R"([[9, 9, "appended\n"]])"));
        EXPECT_EQ(reply.reply.value["conflicts"], 0);
        // The identity must be that of the file whose text was merged, here the note after the
        // append.
        EXPECT_EQ(FileIdentity::parse(reply.reply.value["identity"].get<std::string>()),
                  identity_at(dir / "notes.txt"));
    }
    {
        SCOPED_TRACE("unsaved edits on the same line: both kept");
        testing::write_bytes(dir / "notes.txt", "🙂 x\nend theirs\n");
        // Here the base is sent as text. Both sides changed the "end" line, to "END" on the page
        // and "end theirs" on disk, so the line conflicts, while the first line stays outside the
        // markers.
        const auto reply =
            testing::call(dispatcher, "merge_file",
                          {{"filename", "notes.txt"}, {"base", "🙂 x\nend\n"}, {"ours", "🙂 x\nEND\n"}});
        ASSERT_TRUE(reply.reply.ok) << reply.reply.value;
        EXPECT_EQ(reply.reply.value["conflicts"], 1);
        const auto changes =
            reply.reply.value["changes"].get<std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>>();
        std::vector<TextChange> edits;
        for (const auto& [from, to, insert] : changes) edits.push_back({from, to, insert});
        EXPECT_TRUE(apply_edits("🙂 x\nEND\n", edits) ==
                    utf16("🙂 x\n<<<<<<< your edits in zent-2\nEND\n=======\nend theirs\n>>>>>>> the change made "
                          "outside zent-2\n"));
    }
    // A missing note is reported as an error, not merged as an empty text, which would look as if
    // everything had been deleted.
    ASSERT_EQ(::unlink((dir / "notes.txt").c_str()), 0);
    EXPECT_EQ(testing::call(dispatcher, "merge_file", {{"filename", "notes.txt"}, {"ours", "x"}}).reply.value,
              json("No such file or directory (os error 2)"));
}

// The page's side as changes against the text the host holds: only edits cross the bridge.
// With a history the host takes its own text along by the page's edits instead of a copy.
TEST_F(MergeFile, the_page_may_send_its_side_as_changes_against_the_text_the_host_holds) {
    // Both rounds run the same steps with the same expected results: whether the host has a
    // history must not show in its replies or in the file.
    for (const bool with_history : {false, true}) {
        SCOPED_TRACE(with_history ? "with a history" : "without a history");
        testing::write_bytes(dir / "notes.txt", "🙂 a\nb\n");
        // Made anew in each round, like the dispatcher, so no saved version or revision name
        // carries over from the round before.
        testing::TempDir state_dir;
        Dispatcher dispatcher(state, nullptr, 2);
        if (with_history) {
            HistoryOptions options;
            options.store_path = state_dir / "history.sqlite";
            // A fixed clock keeps the history's times independent of when the test runs.
            options.clock = [] { return std::int64_t{1}; };
            dispatcher.attach_history(std::make_shared<History>(std::move(options)));
        }
        const auto merge = [&](json args) {
            args["filename"] = "notes.txt";
            return testing::call(dispatcher, "merge_file", args).reply;
        };
        // The offsets of the reply count in ours, so the caller must pass the page's full text
        // with its unsaved changes already applied.
        const auto merged_text = [](std::string_view ours, const json& reply) {
            std::vector<TextChange> edits;
            for (const auto& [from, to, insert] :
                 reply["changes"].get<std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>>())
                edits.push_back({from, to, insert});
            return apply_edits(ours, edits);
        };
        // A save against the name proves which text the host holds under it.
        const auto save_against = [&](const char* base, json changes) {
            return testing::call(
                       dispatcher, "update_file",
                       {{"filename", "notes.txt"}, {"base", base}, {"changes", changes}, {"revision", "saved"}})
                .reply;
        };
        ASSERT_TRUE(testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r1"}}).reply.ok);
        {
            SCOPED_TRACE("nothing unsaved: the host diffs its text against the disk and keeps the disk's");
            std::ofstream(dir / "notes.txt", std::ios::app) << "c\n";
            const auto reply = merge({{"base", "r1"}, {"changes", json::array()}, {"revision", "r2"}});
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["changes"], json::parse(R"([[7, 7, "c\n"]])"));
            EXPECT_EQ(reply.value["conflicts"], 0);
            EXPECT_EQ(FileIdentity::parse(reply.value["identity"].get<std::string>()), identity_at(dir / "notes.txt"));
            // This edit replaces "c" at unit 7. The text under r1 is just 7 units long, so the
            // edit fits only if r2 names the disk's text with the appended line.
            ASSERT_TRUE(save_against("r2", json::parse(R"([[7, 8, "C"]])")).ok);
            EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "🙂 a\nb\nC\n");
        }
        {
            SCOPED_TRACE("unsaved edits: ours is rebuilt from the changes and merged; the base stays");
            testing::write_bytes(dir / "notes.txt", "🙂 a\nb\nC theirs\n");
            // The first edit replaces both units of the emoji, 0 to 2. The second replaces the "C"
            // at 7. Applied to the text named "saved", they give "🙃 a\nb\nmine\n".
            const json mine = json::parse(R"([[0, 2, "🙃"], [7, 8, "mine"]])");
            const auto reply = merge({{"base", "saved"}, {"changes", mine}, {"revision", "ignored"}});
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["conflicts"], 1);
            EXPECT_TRUE(merged_text("🙃 a\nb\nmine\n", reply.value) ==
                        utf16("🙃 a\nb\n<<<<<<< your edits in zent-2\nmine\n=======\nC theirs\n>>>>>>> the change "
                              "made outside zent-2\n"));
            // With unsaved changes the revision sent along is not taken as a new name, so a later
            // command that uses it as its base is refused.
            EXPECT_EQ(merge({{"base", "ignored"}, {"changes", json::array()}}).value,
                      json("The text these changes were made against is not the last one saved"));
            // The name "saved" still stands for the text before these changes, so the same edits
            // can be sent again, this time as a save.
            ASSERT_TRUE(save_against("saved", mine).ok);
            EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "🙃 a\nb\nmine\n");
        }
        {
            SCOPED_TRACE("the whole-text form, named, keeps the disk's text too");
            testing::write_bytes(dir / "notes.txt", "x\n");
            // No base is sent, so the page takes over the disk's "x\n", and "whole" names that
            // text rather than the one in ours. The save at offset 2 proves it by landing after
            // "x\n".
            ASSERT_TRUE(merge({{"ours", "🙃 a\nb\nmine\n"}, {"revision", "whole"}}).ok);
            ASSERT_TRUE(save_against("whole", json::parse(R"([[2, 2, "y\n"]])")).ok);
            EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "x\ny\n");
        }
    }
}

// A base the host does not hold, or changes that do not fit it, must never be merged: the
// page sends its whole text instead, and the host's own text stays usable.
TEST_F(MergeFile, changes_against_a_text_the_host_does_not_hold_are_refused_and_change_nothing) {
    testing::write_bytes(dir / "notes.txt", "a\nb\n");
    Dispatcher dispatcher(state, nullptr, 2);
    ASSERT_TRUE(testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r1"}}).reply.ok);
    // The disk moves on after the read, so there is something to merge and a refusal cannot be
    // mistaken for a merge without changes.
    std::ofstream(dir / "notes.txt", std::ios::app) << "c\n";
    // The text under r1 is "a\nb\n", 4 units long, so an edit from 5 to 9 lies beyond it. In the
    // last case each edit would fit on its own, but the second starts before the first.
    const struct {
        const char* what;
        json base;
        json changes;
    } cases[] = {
        {"a stale name", "r0", json::array()},
        {"no name", "", json::array()},
        {"an edit beyond the text", "r1", json::parse(R"([[5, 9, "x"]])")},
        {"edits out of order", "r1", json::parse(R"([[2, 2, "x"], [0, 0, "y"]])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply =
            testing::call(dispatcher, "merge_file",
                          {{"filename", "notes.txt"}, {"base", c.base}, {"changes", c.changes}, {"revision", "r2"}});
        EXPECT_FALSE(reply.reply.ok);
        // Stale names and unfitting edits get the same message, so the page needs one answer for
        // both.
        EXPECT_EQ(reply.reply.value, json("The text these changes were made against is not the last one saved"));
    }
    // After the refusals r1 must still name "a\nb\n": the appended line arrives at offset 4, its
    // end.
    const auto followed = testing::call(dispatcher, "merge_file",
                                        {{"filename", "notes.txt"}, {"base", "r1"}, {"changes", json::array()}});
    ASSERT_TRUE(followed.reply.ok) << followed.reply.value;
    EXPECT_EQ(followed.reply.value["changes"], json::parse(R"([[4, 4, "c\n"]])"));
    // The merge command only reports changes. The file holds what the outside program left there,
    // until the page saves.
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "a\nb\nc\n");
}

}  // namespace
}  // namespace zent

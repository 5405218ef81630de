// Three-way merges of the note (git's merge through libgit2) and the edits that carry a
// merge to the page: outside changes and the editor's both survive, conflicts keep both.
#include "lib/merge.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "lib/history.hpp"
#include "lib/note_store.hpp"
#include "lib/utf8.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using json = nlohmann::json;
using testing::apply_edits;
using testing::utf16;

TEST(Merge, both_sides_survive_and_conflicting_parts_keep_both_marked) {
    const std::string kTen = "c\nd\ne\nf\ng\nh\ni\nj\nk\nl\n";
    const std::string conflict_crlf =
        "a\r\n<<<<<<< your edits in zent-2\r\nmine\r\n=======\r\ntheirs\r\n>>>>>>> the change made outside zent-2\r\nc\r\n";
    struct Case {
        const char* what;
        std::string base, ours, theirs;
        std::string merged;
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
        {"emoji and CJK", "🙂 start\nmiddle\n", "🙂🙂 start\nmiddle\n", "🙂 start\nmiddle\n漢字 end 👍🏽\n",
         "🙂🙂 start\nmiddle\n漢字 end 👍🏽\n", 0},
        {"emoji, the same line", "x\n", "x 🙂\n", "x 👍\n",
         "<<<<<<< your edits in zent-2\nx 🙂\n=======\nx 👍\n>>>>>>> the change made outside zent-2\n", 1},
        {"edits far apart in a long note, the last line open", "1\n" + kTen + kTen + "end", "1\nmine\n" + kTen + kTen + "end",
         "1\n" + kTen + kTen + "END", "1\nmine\n" + kTen + kTen + "END", 0},
        {"lines removed here, lines added there", "a\nb\nc\n" + kTen, "a\n" + kTen, "a\nb\nc\n" + kTen + "more\n",
         "a\n" + kTen + "more\n", 0},
        {"changes on neighbouring lines", "a\nb\nc\n", "A\nb\nc\n", "a\nB\nc\n",
         "<<<<<<< your edits in zent-2\nA\nb\n=======\na\nB\n>>>>>>> the change made outside zent-2\nc\n", 1},
        {"an empty base", "", "mine\n", "theirs\n",
         "<<<<<<< your edits in zent-2\nmine\n=======\ntheirs\n>>>>>>> the change made outside zent-2\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<MergedText> merged = merge_three_way(c.base, c.ours, c.theirs);
        ASSERT_TRUE(merged) << merged.error();
        EXPECT_EQ(merged.value().content, c.merged);
        EXPECT_EQ(merged.value().conflicts, c.conflicts);
        // The same merge as the page receives it: edits of its own text.
        Result<MergeEdits> edits = merge_edits(c.base, c.ours, c.theirs);
        ASSERT_TRUE(edits) << edits.error();
        EXPECT_TRUE(apply_edits(c.ours, edits.value().edits) == utf16(c.merged));
        EXPECT_EQ(edits.value().conflicts, c.conflicts);
    }
}

TEST(Merge, marker_lines_already_in_the_note_are_not_counted_again) {
    const std::string old_conflict =
        "<<<<<<< your edits in zent-2\nx\n=======\ny\n>>>>>>> the change made outside zent-2\n";
    Result<MergedText> merged = merge_three_way(old_conflict + "a\n", old_conflict + "mine\n", old_conflict + "theirs\n");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged.value().conflicts, 1u);
}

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
        Result<std::vector<TextEdit>> edits = line_edits(c.before, c.after);
        ASSERT_TRUE(edits) << edits.error();
        EXPECT_EQ(edits.value().size(), c.edits);
        EXPECT_TRUE(apply_edits(c.before, edits.value()) == utf16(c.after));
    }
}

class MergeFile : public testing::InTempFolder {};

TEST_F(MergeFile, the_page_follows_or_merges_the_note_on_disk_through_the_command) {
    testing::write_bytes(dir / "notes.txt", "🙂 x\nend\n");
    Dispatcher dispatcher(state, nullptr, 2);
    {
        SCOPED_TRACE("nothing unsaved: an append arrives as one small edit at the end");
        std::ofstream(dir / "notes.txt", std::ios::app) << "appended\n";
        const auto reply = testing::call(dispatcher, "merge_file", {{"filename", "notes.txt"}, {"ours", "🙂 x\nend\n"}});
        ASSERT_TRUE(reply.reply.ok) << reply.reply.value;
        EXPECT_EQ(reply.reply.value["changes"], json::parse(R"([[9, 9, "appended\n"]])"));
        EXPECT_EQ(reply.reply.value["conflicts"], 0);
        EXPECT_EQ(FileIdentity::parse(reply.reply.value["identity"].get<std::string>()), identity_at(dir / "notes.txt"));
    }
    {
        SCOPED_TRACE("unsaved edits on the same line: both kept");
        const auto reply = testing::call(
            dispatcher, "merge_file",
            {{"filename", "notes.txt"}, {"base", "🙂 x\nend\n"}, {"ours", "🙂 x\nEND\n"}});
        ASSERT_TRUE(reply.reply.ok) << reply.reply.value;
        EXPECT_EQ(reply.reply.value["conflicts"], 1);
        const auto changes = reply.reply.value["changes"].get<std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>>();
        std::vector<TextEdit> edits;
        for (const auto& [from, to, insert] : changes) edits.push_back({from, to, insert});
        EXPECT_TRUE(apply_edits("🙂 x\nEND\n", edits) ==
                    utf16("🙂 x\n<<<<<<< your edits in zent-2\nEND\n=======\nend\nappended\n>>>>>>> the change made "
                          "outside zent-2\n"));
    }
    ASSERT_EQ(::unlink((dir / "notes.txt").c_str()), 0);
    EXPECT_EQ(testing::call(dispatcher, "merge_file", {{"filename", "notes.txt"}, {"ours", "x"}}).reply.value,
              json("No such file or directory (os error 2)"));
}

// The page's side as changes against the text the host holds: only edits cross the bridge.
// With a history the host takes its own text along by the page's edits instead of a copy.
TEST_F(MergeFile, the_page_may_send_its_side_as_changes_against_the_text_the_host_holds) {
    for (const bool with_history : {false, true}) {
        SCOPED_TRACE(with_history ? "with a history" : "without a history");
        testing::write_bytes(dir / "notes.txt", "🙂 a\nb\n");
        testing::TempDir state_dir;
        Dispatcher dispatcher(state, nullptr, 2);
        if (with_history) {
            HistoryOptions options;
            options.store_path = state_dir / "history.sqlite";
            options.clock = [] { return std::int64_t{1}; };
            dispatcher.attach_history(std::make_shared<History>(std::move(options)));
        }
        const auto merge = [&](json args) {
            args["filename"] = "notes.txt";
            return testing::call(dispatcher, "merge_file", args).reply;
        };
        const auto merged_text = [](std::string_view ours, const json& reply) {
            std::vector<TextEdit> edits;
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
            ASSERT_TRUE(save_against("r2", json::parse(R"([[7, 8, "C"]])")).ok);
            EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "🙂 a\nb\nC\n");
        }
        {
            SCOPED_TRACE("unsaved edits: ours is rebuilt from the changes and merged; the base stays");
            std::ofstream(dir / "notes.txt", std::ios::app) << "theirs\n";
            const json mine = json::parse(R"([[0, 2, "🙃"], [7, 8, "mine"]])");
            const auto reply = merge({{"base", "saved"}, {"changes", mine}, {"revision", "ignored"}});
            ASSERT_TRUE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value["conflicts"], 1);
            EXPECT_TRUE(merged_text("🙃 a\nb\nmine\n", reply.value) ==
                        utf16("🙃 a\nb\n<<<<<<< your edits in zent-2\nmine\n=======\nC\ntheirs\n>>>>>>> the change "
                              "made outside zent-2\n"));
            EXPECT_EQ(merge({{"base", "ignored"}, {"changes", json::array()}}).value,
                      json("The text these changes were made against is not the last one saved"));
            ASSERT_TRUE(save_against("saved", mine).ok);
            EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "🙃 a\nb\nmine\n");
        }
        {
            SCOPED_TRACE("the whole-text form, named, keeps the disk's text too");
            testing::write_bytes(dir / "notes.txt", "x\n");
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
    std::ofstream(dir / "notes.txt", std::ios::app) << "c\n";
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
        EXPECT_EQ(reply.reply.value, json("The text these changes were made against is not the last one saved"));
    }
    const auto followed = testing::call(dispatcher, "merge_file",
                                        {{"filename", "notes.txt"}, {"base", "r1"}, {"changes", json::array()}});
    ASSERT_TRUE(followed.reply.ok) << followed.reply.value;
    EXPECT_EQ(followed.reply.value["changes"], json::parse(R"([[4, 4, "c\n"]])"));
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "a\nb\nc\n");
}

}  // namespace
}  // namespace zent

// Saves that carry the version they were made against never replace a version another
// program wrote meanwhile; saves without it replace whatever is there, as always.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "lib/outside/conflict_copies.hpp"
#include "lib/store/note_store.hpp"
#include "lib/bridge/reply.hpp"
#include "lib/outside/note_watch.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using json = nlohmann::json;

// `note` is the full path for looking at the disk directly, while the commands take the bare name
// "notes.txt" and resolve it through `state`.
class OutsideChanges : public testing::InTempFolder {
protected:
    std::string note() const { return dir / "notes.txt"; }

    // Reads the note through the store and returns the version that came with the text. Some tests
    // call it only for its effect on `state`, which remembers the version read, and the watch
    // later compares the disk against that.
    FileIdentity read_identity() {
        Result<IdentifiedText> read = read_file_with_identity(state, "notes.txt");
        EXPECT_TRUE(read) << read.error();
        // A failed read is turned into an empty text, which does not parse. EXPECT is used
        // throughout because ASSERT works only in functions that return void, so the helper ends
        // with a default identity instead of leaving early.
        std::optional<FileIdentity> identity = FileIdentity::parse(read ? read.value().identity : "");
        EXPECT_TRUE(identity);
        return identity.value_or(FileIdentity{});
    }
};

// Moves the modification time on by a second: an edit of the same size within the
// file system's clock tick would otherwise look like the same version.
void touch_later(const std::string& path) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // utimensat sets both times at once, access time first, so the current access time is passed
    // back unchanged and only the second entry moves.
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(OutsideChanges, a_file_identity_survives_its_text_form_and_odd_texts_are_refused) {
    // An identity is four numbers. The last one here is above 2^53, so a text form that passed
    // through a floating-point number would lose its final digits and the comparison below would
    // fail.
    const FileIdentity identity{2049, 1234567, 10, 1702540000123456789};
    EXPECT_EQ(FileIdentity::parse(identity.to_string()), identity);
    // The texts have too few or too many numbers, a letter, an empty place between two dashes, or
    // something left over at the end. Accepting a partial parse would let a damaged version take
    // part in the check.
    for (const char* text : {"", "1-2-3", "1-2-3-4-5", "a-2-3-4", "1-2-3-4 ", "1--2-3-4", "-1-2-3-4x"})
        EXPECT_FALSE(FileIdentity::parse(text)) << text;
}

TEST_F(OutsideChanges, checked_saves_follow_one_another_and_name_the_version_they_wrote) {
    testing::write_bytes(note(), "first\n");
    FileIdentity identity = read_identity();
    EXPECT_EQ(identity_at(note()), identity);
    // The last text is empty, which is a valid save and must yield a version like the others.
    for (const char* text : {"second\n", "third, longer\n", ""}) {
        // The second mode saves the same text again. That still counts as a new save, and its
        // version replaces the one from the first.
        for (const SaveMode mode : {SaveMode::Update, SaveMode::Write}) {
            Result<MessageReply> saved = save_if_unchanged(state, mode, "notes.txt", text, identity);
            ASSERT_TRUE(saved) << saved.error();
            ASSERT_TRUE(saved.value().identity);
            // Each save returns the version it wrote, and that becomes the condition of the next,
            // so a caller can go on saving without reading the note again.
            identity = FileIdentity::parse(*saved.value().identity).value();
            EXPECT_EQ(identity_at(note()), identity);
            EXPECT_EQ(testing::read_bytes(note()), text);
            // The watch relies on this memory: a version that `state` knows is not reported as an
            // outside change.
            EXPECT_EQ(state.known_identity(note()), identity) << "our own save is remembered";
        }
    }
}

TEST_F(OutsideChanges, a_checked_save_replaces_nothing_after_another_program_changed_the_note) {
    struct Case {
        const char* what;
        // Runs between reading the version and saving against it, which is where another program
        // would step in.
        std::function<void(const std::string& note)> change;
        std::string on_disk;  // what another program left, and what must stay
    } cases[] = {
        {"an append", [](const std::string& n) { std::ofstream(n, std::ios::app) << "appended\n"; },
         "line 1\nappended\n"},
        {"a rename over the note, as sync tools write",
         [](const std::string& n) {
             testing::write_bytes(n + ".sync-tmp", "from the phone\n");
             // The note's name now leads to another file, so the change can be noticed even
             // without looking at the text.
             ASSERT_EQ(std::rename((n + ".sync-tmp").c_str(), n.c_str()), 0);
         },
         "from the phone\n"},
        {"an edit in place of the same size",
         [](const std::string& n) {
             // Opening for both reading and writing keeps the content, so "LINE" covers just the
             // first four bytes and the size stays at 7.
             std::fstream f(n, std::ios::in | std::ios::out | std::ios::binary);
             f << "LINE";
             // Closing writes out the buffer first. If that happened after touch_later, the write
             // would set the modification time again.
             f.close();
             touch_later(n);
         },
         "LINE 1\n"},
        {"delete then recreate with the same text",
         [](const std::string& n) {
             ASSERT_EQ(::unlink(n.c_str()), 0);
             testing::write_bytes(n + ".other", "");  // keeps the old inode number from coming back
             testing::write_bytes(n, "line 1\n");
             touch_later(n);
         },
         "line 1\n"},
    };
    for (const Case& c : cases) {
        for (const SaveMode mode : {SaveMode::Update, SaveMode::Write}) {
            SCOPED_TRACE(std::string(c.what) + (mode == SaveMode::Update ? " / update_file" : " / write_file"));
            // The note is written afresh for each mode, since the change before it altered or
            // replaced the file.
            testing::write_bytes(note(), "line 1\n");
            const FileIdentity identity = read_identity();
            c.change(note());
            Result<MessageReply> saved = save_if_unchanged(state, mode, "notes.txt", "the editor's text\n", identity);
            ASSERT_FALSE(saved);
            // The message carries the name the caller passed, not the full path.
            EXPECT_EQ(saved.error(), "notes.txt changed on disk since it was last read");
            // What the other program left must still be there to the byte. The editor's text is
            // not saved anywhere by the refused call, so the caller has to keep it.
            EXPECT_EQ(testing::read_bytes(note()), c.on_disk);
            EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
            ::unlink((note() + ".other").c_str());
        }
    }
}

TEST_F(OutsideChanges, a_note_deleted_outside_is_not_recreated_by_a_checked_save) {
    testing::write_bytes(note(), "line 1\n");
    const FileIdentity identity = read_identity();
    ASSERT_EQ(::unlink(note().c_str()), 0);
    // Update gives the same answer as without a version, because it needs an existing file anyway.
    // An unchecked write_file would create the note, so with a version it has to report a change
    // instead, or a deletion made elsewhere would be undone.
    EXPECT_EQ(save_if_unchanged(state, SaveMode::Update, "notes.txt", "x", identity).error(), "File not found");
    EXPECT_EQ(save_if_unchanged(state, SaveMode::Write, "notes.txt", "x", identity).error(),
              "notes.txt changed on disk since it was last read");
    EXPECT_FALSE(testing::exists(note()));
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

TEST_F(OutsideChanges, saves_without_a_version_replace_whatever_is_there_as_before) {
    testing::write_bytes(note(), "line 1\n");
    (void)read_identity();
    // This makes the version read above stale. The call below sends no "identity", so nothing is
    // compared and the appended line is overwritten.
    std::ofstream(note(), std::ios::app) << "appended\n";
    Dispatcher dispatcher(state, nullptr, 2);
    EXPECT_EQ(testing::call(dispatcher, "update_file", {{"filename", "notes.txt"}, {"content", "mine"}}).reply.value,
              (json{{"message", "File updated successfully"}}));
    EXPECT_EQ(testing::read_bytes(note()), "mine");
    // Without "withIdentity" the reply is the bare text and not an object.
    EXPECT_EQ(testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}}).reply.value, json("mine"));
}

TEST_F(OutsideChanges, the_version_travels_through_the_commands) {
    testing::write_bytes(note(), "line 1\n");
    Dispatcher dispatcher(state, nullptr, 2);
    const auto read = testing::call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"withIdentity", true}});
    ASSERT_TRUE(read.reply.ok);
    // The first 24 characters reach just into the key after "content", which pins the order of the
    // keys and the escaped line feed without depending on the version, whose value differs from
    // run to run.
    EXPECT_EQ(read.reply.value.dump().substr(0, 24), R"({"content":"line 1\n","i)");
    const std::string identity = read.reply.value["identity"];
    EXPECT_EQ(FileIdentity::parse(identity), identity_at(note()));

    // The change form of update_file checks the version too.
    auto named =
        testing::call(dispatcher, "update_file",
                      {{"filename", "notes.txt"}, {"content", "ab"}, {"revision", "r1"}, {"identity", identity}});
    ASSERT_TRUE(named.reply.ok) << named.reply.value;
    // This save sent the whole text "ab" and gave it the name r1, so later calls can send changes
    // against r1 instead of the full content.
    const std::string after_first = named.reply.value["identity"];
    // The file now holds "abcd", and `after_first` no longer describes it.
    std::ofstream(note(), std::ios::app) << "cd";
    // The change [2, 2, "!"] would insert at position 2 of r1 and make "ab!" under the name r2.
    // Writing that would lose the "cd" from outside, so the version has to be checked for this
    // form as well.
    auto changed = testing::call(dispatcher, "update_file",
                                 {{"filename", "notes.txt"},
                                  {"base", "r1"},
                                  {"changes", json::array({json::array({2, 2, "!"})})},
                                  {"revision", "r2"},
                                  {"identity", after_first}});
    EXPECT_FALSE(changed.reply.ok);
    EXPECT_EQ(changed.reply.value, json("notes.txt changed on disk since it was last read"));
    EXPECT_EQ(testing::read_bytes(note()), "abcd");
    // The refused changes were not taken in: the merge that follows sends them against r1.
    const auto merged = testing::call(
        dispatcher, "merge_file",
        {{"filename", "notes.txt"}, {"base", "r1"}, {"changes", json::array({json::array({0, 0, "!\n"})})}});
    // Had the refused call replaced r1 by r2, this base would be unknown and the merge would fail.
    EXPECT_TRUE(merged.reply.ok) << merged.reply.value;

    const auto written = testing::call(dispatcher, "write_file",
                                       {{"filename", "notes.txt"}, {"content", "x"}, {"identity", after_first}});
    EXPECT_EQ(written.reply.value, json("notes.txt changed on disk since it was last read"));

    // A number has the wrong type and the text has the wrong form. Both are refused as bad
    // arguments, so a broken version is never treated as a missing one, which would turn the check
    // off.
    for (const json& bad : {json(12), json("not-an-identity")}) {
        const auto refused =
            testing::call(dispatcher, "update_file", {{"filename", "notes.txt"}, {"content", "x"}, {"identity", bad}});
        EXPECT_FALSE(refused.reply.ok);
        // rfind with position 0 matches only at the start, so this tests the beginning of the
        // message and leaves the rest open.
        EXPECT_EQ(refused.reply.value.get<std::string>().rfind("invalid args `identity` for command `update_file`", 0),
                  0u)
            << refused.reply.value;
    }
    // The text from before is still there, so the merge above answered without writing the note,
    // and neither refused save touched it.
    EXPECT_EQ(testing::read_bytes(note()), "abcd");
}

TEST_F(OutsideChanges, the_watch_reports_each_outside_version_once_and_never_our_own_saves) {
    testing::write_bytes(note(), "line 1\n");
    (void)read_identity();
    NoteWatch watch;
    // The path says where to look, and the name is what the reports carry.
    watch.follow(state, note(), "notes.txt");
    EXPECT_EQ(watch.folder(), dir.str());
    // Runs one check and turns the result into JSON, so the comparisons below cover the form in
    // which a change is sent. Nothing to report gives an empty optional, which is not the same as
    // a JSON null.
    const auto reported = [&]() -> std::optional<json> {
        std::optional<FileChange> change = watch.check(state);
        return change ? std::optional<json>(*change) : std::nullopt;
    };
    // The version is looked up at each call, after the change that the test has just made.
    const auto disk_version = [&] { return json(identity_at(note())->to_string()); };

    EXPECT_FALSE(reported()) << "nothing changed";
    ASSERT_TRUE(update_file(state, "notes.txt", "our own save\n"));
    EXPECT_FALSE(reported()) << "our own save";

    std::ofstream(note(), std::ios::app) << "appended\n";
    EXPECT_EQ(reported(), (json{{"filename", "notes.txt"}, {"identity", disk_version()}}));
    // The new version was not read in between, so the watch itself must remember what it has
    // reported.
    EXPECT_FALSE(reported()) << "the same version again";

    ASSERT_EQ(::unlink(note().c_str()), 0);
    // A deleted note is reported with a null identity, once, like any other version. Recreating it
    // afterwards is a change again.
    EXPECT_EQ(reported(), (json{{"filename", "notes.txt"}, {"identity", nullptr}}));
    EXPECT_FALSE(reported());
    testing::write_bytes(note(), "recreated\n");
    EXPECT_EQ(reported(), (json{{"filename", "notes.txt"}, {"identity", disk_version()}}));

    testing::write_bytes(note() + ".partial", "renamed over\n");
    // The rename puts a different file under the watched name, so a watch bound to the old file
    // itself would miss it.
    ASSERT_EQ(std::rename((note() + ".partial").c_str(), note().c_str()), 0);
    EXPECT_EQ(reported(), (json{{"filename", "notes.txt"}, {"identity", disk_version()}}));
    (void)read_identity();
    ASSERT_TRUE(write_file(state, "notes.txt", "ours again\n"));
    EXPECT_FALSE(reported());
}

TEST_F(OutsideChanges, a_change_made_before_the_watch_began_is_reported) {
    testing::write_bytes(note(), "line 1\n");
    (void)read_identity();
    std::ofstream(note(), std::ios::app) << "appended before the watch\n";
    NoteWatch watch;
    watch.follow(state, note(), "notes.txt");
    // The comparison starts from the version last read and not from the file as follow found it.
    // Otherwise the appended line would become the starting point and nobody would hear of it.
    EXPECT_TRUE(watch.check(state));
}

TEST(ConflictCopies, the_names_sync_tools_give_conflicting_copies_are_recognised) {
    // A name counts when it starts like the note, ends in the note's extension and has the marker
    // set off in between, in either case of letters. "notesconflict.txt" has nothing between the
    // stem and the word, "notes (1).txt" has no marker, and the others that fail differ in stem,
    // extension or ending.
    const std::pair<const char*, bool> cases[] = {
        {"notes.sync-conflict-20240101-120000-ABCDEF1.txt", true},  // Syncthing
        {"notes (Ann's conflicted copy 2024-01-01).txt", true},     // Dropbox
        {"notes (conflicted copy 2024-01-01 120000).txt", true},    // Nextcloud
        {"notes_conflict-20240101-120000.txt", true},               // ownCloud
        {"notes (Conflicted Copy).txt", true},
        {"notes.txt", false},
        {"notes.sync-conflict-20240101-120000-ABCDEF1.txt.merged", false},
        {"other.sync-conflict-20240101-120000-ABCDEF1.txt", false},
        {"notesconflict.txt", false},
        {"notes (1).txt", false},
        {"notes.sync-conflict-20240101.md", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_conflict_copy_name("notes.txt", name), expected) << name;
}

class ConflictCopyFiles : public testing::InTempFolder {};

TEST(ConflictCopies, without_an_ancestor_a_copy_adds_only_what_it_holds) {
    // In the first row the copy has "B" where ours has "b". Without an ancestor nobody can say
    // which is newer, so both stay, ours first. In the fourth row our last line "b" has no line
    // feed and so is not the copy's line "b\n"; the copy's line is added after it and "b" appears
    // twice.
    struct Case {
        const char* what;
        std::string ours, theirs, merged;
    } cases[] = {
        {"a changed and an added line", "a\nb\nc\n", "a\nB\nc\nd\n", "a\nb\nB\nc\nd\n"},
        {"lines the copy lacks stay", "a\nb\nc\n", "a\nc\n", "a\nb\nc\n"},
        {"the same text", "a\n", "a\n", "a\n"},
        {"ours without a final line feed", "a\nb", "a\nb\nmore\n", "a\nb\nb\nmore\n"},
        {"emoji and CRLF", "🙂\r\nx\r\n", "🙂\r\n漢字\r\nx\r\n", "🙂\r\n漢字\r\nx\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result<MergeEdits> edits = merge_copy_edits(nullptr, c.ours, c.theirs);
        ASSERT_TRUE(edits) << edits.error();
        // An edit with equal ends only inserts, so this holds the merge to adding text, whatever
        // the merged result looks like.
        for (const TextChange& edit : edits.value().edits)
            EXPECT_EQ(edit.from, edit.to) << "nothing of ours is replaced";
        // Both sides are compared as UTF-16, where the emoji takes two units against four bytes in
        // UTF-8. An edit placed by bytes would land in the wrong spot in the last row.
        EXPECT_TRUE(testing::apply_edits(c.ours, edits.value().edits) == testing::utf16(c.merged));
    }
}

// The ancestor is the newest candidate both sides descend from: one that neither side
// deletes a line of. A newer one holds lines one side never saw (taking it would delete
// them); an older one makes lines both sides share look new twice.
TEST(ConflictCopies, the_ancestor_is_the_newest_version_both_sides_descend_from) {
    const std::string v = "day\n";
    const std::string v_a1 = "day\na1\n";
    const std::string v_a1_a2 = "day\na1\na2\n";
    // In the first row the other side lacks a2, so the newest candidate would delete a line there,
    // while v_a1 deletes nothing on either side and is taken. In the row with a genuine deletion
    // both candidates hold "old", which both sides lack, so each costs two deletions and the newer
    // one wins the tie.
    struct Case {
        const char* what;
        std::vector<std::string> newest_first;
        std::string a, b;
        std::string expected;  // empty: none
    } cases[] = {
        {"the other device saw a1 but not a2", {v_a1_a2, v_a1, v}, v_a1_a2, "b\n" + v_a1, v_a1},
        {"the other device saw neither", {v_a1_a2, v_a1, v}, v_a1_a2, "b\n" + v, v},
        {"a copy the note already holds is its own ancestor", {v_a1_a2, v_a1, v}, v_a1_a2, "b\n" + v_a1_a2, v_a1_a2},
        {"a line deleted on one side: the fewest deletions, newest among equals",
         {v_a1, v},
         "day\n",
         "day\na1\nx\n",
         v},
        {"a genuine deletion everywhere keeps the newest", {"old\n" + v, "old\n"}, v, v + "b\n", "old\n" + v},
        {"no history", {}, v, v, ""},
        // The other device saved while a line was being typed at the top, then finished it.
        {"a line still being typed",
         {"T3-B0T3-B04 x\nday\na1\n", "T3-B0T3-B04 x\nday\n", "T3-B04 x\nday\n"},
         "T3-B0T3-B04 x\nday\na1\n",
         "T3-B05 y\nT3-B04 x\nday\n",
         "T3-B0T3-B04 x\nday\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t next = 0;
        // Hands out one version per call, newest first, and then null. `next` is declared inside
        // the loop, so each case starts again at its newest version.
        const AncestorCandidates candidates = [&]() -> std::shared_ptr<const std::string> {
            if (next == c.newest_first.size()) return nullptr;
            return std::make_shared<const std::string>(c.newest_first[next++]);
        };
        // In the last row the newest candidate costs two deletions, since the other side lacks its
        // first line and a1. The second costs one, the half-typed line. The oldest also costs one,
        // as our side no longer has "T3-B04 x" as a line of its own. The tie goes to the second,
        // which is newer.
        Result<std::shared_ptr<const std::string>> found = choose_ancestor(candidates, c.a, c.b);
        ASSERT_TRUE(found) << found.error();
        // No ancestor and an empty one look the same here, which is why no row expects an ancestor
        // with empty text.
        EXPECT_EQ(found.value() ? *found.value() : std::string(), c.expected);
    }
}

TEST_F(ConflictCopyFiles, a_copy_is_read_whole_and_removed_only_as_it_was_merged) {
    const std::string copy = "notes.sync-conflict-20240101-120000-ABCDEF1.txt";
    testing::write_bytes(dir / "notes.txt", "a\n");
    testing::write_bytes(dir / copy, "a\nb\n");
    // Only the copy is listed. The note itself lies in the same folder and must not be taken for
    // one.
    EXPECT_EQ(find_conflict_copies(state, "notes.txt").value(), std::vector<std::string>{copy});
    Result<CopyText> read = read_conflict_copy(state, "notes.txt", copy);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value().text, "a\nb\n");
    EXPECT_TRUE(copy_beside_holds(state, "notes.txt", "a\nb\n"));
    // "a\n" is the text of the note itself, so the question is only about copies, and the whole
    // text has to match, not just its beginning.
    EXPECT_FALSE(copy_beside_holds(state, "notes.txt", "a\n"));
    // The version of the note that the merge is taken to have gone into. Removal needs both this
    // and the copy's version to match the disk.
    const FileIdentity note = identity_at(dir / "notes.txt").value();
    {
        SCOPED_TRACE("a copy written again since it was read stays");
        // The copy grows from 4 to 6 bytes, so its version differs even if the clock has not moved
        // on since the first write.
        testing::write_bytes(dir / copy, "a\nb\nc\n");
        EXPECT_EQ(remove_conflict_copy(state, "notes.txt", copy, read.value().identity, note).error(),
                  copy + " changed since it was merged");
        EXPECT_TRUE(testing::exists(dir / copy));
    }
    // Reading again makes the copy's version match once more, so the refusal that follows can only
    // come from the note.
    read = read_conflict_copy(state, "notes.txt", copy);
    {
        SCOPED_TRACE("while the note is not the version the merge went into, the copy stays");
        ASSERT_EQ(::rename((dir / "notes.txt").c_str(), (dir / "gone.txt").c_str()), 0);
        EXPECT_EQ(remove_conflict_copy(state, "notes.txt", copy, read.value().identity, note).error(),
                  "notes.txt changed on disk since it was last read");
        // Renaming back restores the same file with its size and modification time, so `note` is
        // valid again and the removal below can succeed.
        ASSERT_EQ(::rename((dir / "gone.txt").c_str(), (dir / "notes.txt").c_str()), 0);
    }
    ASSERT_TRUE(remove_conflict_copy(state, "notes.txt", copy, read.value().identity, note));
    EXPECT_FALSE(testing::exists(dir / copy));
    EXPECT_TRUE(find_conflict_copies(state, "notes.txt").value().empty());
    {
        SCOPED_TRACE("a copy that is not text stays, with a message naming it");
        testing::write_bytes(dir / copy, std::string("a\xff\n"));
        Result<CopyText> bad = read_conflict_copy(state, "notes.txt", copy);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), copy + " cannot be merged: stream did not contain valid UTF-8");
        EXPECT_TRUE(testing::exists(dir / copy));
    }
}

TEST_F(ConflictCopyFiles, only_conflicting_copies_beside_the_note_are_read_or_removed) {
    testing::write_bytes(dir / "other.txt", "secret");
    // This is the true version of other.txt, so for the first name a mismatch of the copy's
    // version cannot be what refuses the removal. The name has to.
    const FileIdentity any = identity_at(dir / "other.txt").value();
    // An unrelated file, the note itself, and two names whose last part looks like a copy but
    // which lead to another folder.
    for (const char* name :
         {"other.txt", "notes.txt", "../notes.sync-conflict-1.txt", "sub/notes.sync-conflict-1.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_conflict_copy(state, "notes.txt", name));
        EXPECT_FALSE(remove_conflict_copy(state, "notes.txt", name, any, any));
    }
    EXPECT_EQ(testing::read_bytes(dir / "other.txt"), "secret");
}

TEST_F(OutsideChanges, the_watch_reports_conflicting_copies_when_they_come_and_go) {
    testing::write_bytes(note(), "a\n");
    NoteWatch watch;
    watch.follow(state, note(), "notes.txt");
    const auto reported = [&]() -> std::optional<json> {
        // check_copies takes no state: it goes by the names beside the note and does not depend on
        // which versions were read.
        std::optional<CopiesChange> change = watch.check_copies();
        return change ? std::optional<json>(*change) : std::nullopt;
    };
    // The first check finds no copies and stays silent, so an empty list is reported only after
    // there was something to list.
    EXPECT_FALSE(reported());
    testing::write_bytes(dir / "notes (conflicted copy 2024-01-01 120000).txt", "b\n");
    EXPECT_EQ(reported(),
              (json{{"filename", "notes.txt"}, {"copies", {"notes (conflicted copy 2024-01-01 120000).txt"}}}));
    EXPECT_FALSE(reported());
    ::unlink((dir / "notes (conflicted copy 2024-01-01 120000).txt").c_str());
    // The report gives the full list of what is there now, so an empty one tells the receiver that
    // the last copy has gone.
    EXPECT_EQ(reported(), (json{{"filename", "notes.txt"}, {"copies", json::array()}}));
}

}  // namespace
}  // namespace zent

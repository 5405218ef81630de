// The note store on real files: texts, refusals, OS errors, and saves that never tear.
#include "lib/store/note_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/search/search.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testing::TempDir;

// The tests lean on two things from the base: `dir`, a folder on disk, and `state`, whose working
// directory is that folder, so a note saved as "notes.txt" is found at dir / "notes.txt". Checks
// go through `dir`, past the store, so a fault shared by saving and reading cannot hide itself.
class NoteStore : public testing::InTempFolder {};

TEST_F(NoteStore, written_text_reads_back_byte_for_byte) {
    // The same name is used for each text, so from the second pass on write_file also replaces an
    // existing note. The texts cover empty content, CRLF, a lone CR, a missing final line feed and
    // characters of several bytes.
    const std::string cases[] = {"", "hello", "a\r\nb\r\n", "no final line feed\rcr inside",
                                 "Σίσυφος ß 漢字 🙂\n"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto written = write_file(state, "notes.txt", text);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written.value().message, "File written successfully");
        // The bytes on disk are compared before read_file runs: a line-end conversion done on
        // writing and undone on reading would pass a round trip alone.
        EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), text);
        auto read = read_file(state, "notes.txt");
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read.value(), text);
    }
}

TEST_F(NoteStore, a_shorter_write_leaves_nothing_of_the_old_tail) {
    // 10000 bytes shrink to 5. Writing over the old content without cutting it would leave 9995
    // bytes of 'x' behind "short".
    ASSERT_TRUE(write_file(state, "notes.txt", std::string(10000, 'x')));
    ASSERT_TRUE(update_file(state, "notes.txt", "short"));
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "short");
}

TEST_F(NoteStore, read_file_refuses_bytes_that_are_not_utf8) {
    // Each entry breaks UTF-8 in its own way: a byte that never occurs in it, a two-byte sequence
    // cut off at the end, an overlong form, an encoded surrogate, a three-byte sequence cut after
    // two bytes, and a code point just above U+10FFFF. A check that only counts continuation bytes
    // would let the overlong form and the last two kinds of bad code point through.
    const std::string cases[] = {"\xff", "ok \xc3", "\xc0\xaf", "\xed\xa0\x80", "abc\xe2\x82", "\xf4\x90\x80\x80"};
    for (const std::string& bytes : cases) {
        testing::write_bytes(dir / "bad.txt", bytes);
        auto read = read_file(state, "bad.txt");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), "stream did not contain valid UTF-8");
    }
}

TEST_F(NoteStore, operating_system_failures_read_as_description_and_number) {
    ::mkdir((dir / "folder").c_str(), 0755);
    struct Case {
        const char* what;
        // The call is wrapped so that it runs in the loop below, next to its own label, and not
        // while the table is being built.
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"read missing", [&] { return read_file(state, "missing.txt").error(); },
         "No such file or directory (os error 2)"},
        {"delete missing", [&] { return delete_file(state, "missing.txt").error(); },
         "No such file or directory (os error 2)"},
        {"read a folder", [&] { return read_file(state, "folder").error(); }, "Is a directory (os error 21)"},
        {"read the working directory itself", [&] { return read_file(state, "").error(); },
         "Is a directory (os error 21)"},
        {"delete a folder", [&] { return delete_file(state, "folder").error(); }, "Is a directory (os error 21)"},
        {"update a folder", [&] { return update_file(state, "folder", "x").error(); }, "Is a directory (os error 21)"},
        {"write below a missing folder", [&] { return write_file(state, "nowhere/notes.txt", "x").error(); },
         "No such file or directory (os error 2)"},
        {"write the working directory itself", [&] { return write_file(state, "", "x").error(); },
         "Is a directory (os error 21)"},
        {"write an empty name without a working directory",
         [&] {
             // With no working directory the empty name stays an empty path, which the system
             // reports as missing (2). In `state` the same name resolves to the working directory,
             // so the two cases above get "Is a directory" (21).
             AppState fresh;
             return write_file(fresh, "", "x").error();
         },
         "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST_F(NoteStore, write_into_a_missing_working_directory_fails_and_creates_nothing) {
    // The directory is assigned directly, without set_directory, so the test prints no diagnostic
    // line and sees write_file alone.
    state.directory() = dir / "not-yet";
    auto written = write_file(state, "notes.txt", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
    // A save never makes the working directory on its own here. Creating folders is the job of
    // ensure_directory_exists.
    EXPECT_FALSE(testing::exists(dir / "not-yet"));
}

TEST_F(NoteStore, update_file_of_a_missing_file_creates_nothing) {
    auto updated = update_file(state, "notes.txt", "x");
    ASSERT_FALSE(updated);
    // This is the store's own text without an error number, unlike the "os error 2" that read_file
    // and delete_file give for a missing name.
    EXPECT_EQ(updated.error(), "File not found");
    EXPECT_FALSE(testing::exists(dir / "notes.txt"));
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
    // A dangling link counts as missing too.
    ::symlink("gone.txt", (dir / "link.txt").c_str());
    EXPECT_EQ(update_file(state, "link.txt", "x").error(), "File not found");
    // Opening the link for writing with creation allowed would have made this file, because the
    // system follows the link to its target name.
    EXPECT_FALSE(testing::exists(dir / "gone.txt"));
}

TEST_F(NoteStore, update_file_replaces_an_existing_note) {
    testing::write_bytes(dir / "notes.txt", "old");
    auto updated = update_file(state, "notes.txt", "new text\r\n");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated.value().message, "File updated successfully");
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "new text\r\n");
}

// A large note is written in steps of 8 MB handed to the disk one by one: parts that end
// before, on and after a step's end, and one that spans several, land whole and in order.
TEST_F(NoteStore, a_note_in_parts_across_the_write_steps_lands_byte_for_byte) {
    constexpr std::size_t kMb = 1u << 20;
    // The first row ends exactly on 8 MB after two parts, and the single byte opens the next step.
    // In the second row one byte completes the first step, one opens the second, and the last part
    // runs from 8 MB + 1 to 25 MB + 4, across the ends at 16 and 24 MB. The third starts with an
    // empty part and has one that crosses 8 and 16 MB. Empty parts must neither end the note early
    // nor add anything.
    const std::size_t cases[][4] = {{5 * kMb, 3 * kMb, 1, 0}, {8 * kMb - 1, 1, 1, 17 * kMb + 3}, {0, 20 * kMb, 0, 7}};
    for (const auto& sizes : cases) {
        std::vector<std::string> texts;
        std::string whole;
        for (std::size_t size : sizes) {
            std::string text(size, '\0');
            // The letter depends on the position in the whole note, and the cycle of 23 does not
            // divide the step: 8 MB is 8388608 bytes, which leaves 2, so the second step starts
            // with 'c' and not 'a'. Steps that were swapped or written twice would therefore show.
            // `whole` grows only after this loop, so its size is a fixed offset here.
            for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (whole.size() + i) % 23);
            whole += text;
            texts.push_back(std::move(text));
        }
        SCOPED_TRACE(whole.size());
        testing::write_bytes(dir / "notes.txt", "old");
        // The views point into `texts`, so they are taken only once it is complete. Another
        // push_back could move the strings and leave the views dangling.
        const std::vector<std::string_view> parts(texts.begin(), texts.end());
        ASSERT_TRUE(update_file(state, "notes.txt", parts));
        // A plain comparison is used because EXPECT_EQ would print both texts on failure, here up
        // to 25 MB each.
        EXPECT_TRUE(testing::read_bytes(dir / "notes.txt") == whole);
    }
}

TEST_F(NoteStore, delete_file_removes_a_link_and_keeps_its_target) {
    testing::write_bytes(dir / "target.txt", "keep");
    ::symlink("target.txt", (dir / "link.txt").c_str());
    auto deleted = delete_file(state, "link.txt");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted.value().message, "File deleted successfully");
    EXPECT_FALSE(testing::exists(dir / "link.txt"));
    // Deleting acts on the entry that was named. Resolving the link first would have removed this
    // file and left a dangling link.
    EXPECT_EQ(testing::read_bytes(dir / "target.txt"), "keep");
}

TEST_F(NoteStore, names_that_leave_the_working_directory_are_refused_and_touch_nothing) {
    ::mkdir((dir / "notes").c_str(), 0755);
    testing::write_bytes(dir / "outside.txt", "untouched");
    // The working directory is moved one level down so that "../outside.txt" names a file that
    // really exists. A name let through by mistake would then read, change or delete it.
    state.directory() = dir / "notes";
    // The names cover absolute paths, a leading "..", and a ".." hidden behind other parts:
    // "a/../../outside.txt" climbs two levels after going down one. "sub/.." is refused too,
    // although it would only lead back to the working directory.
    const std::string names[] = {"/etc/hostname", dir / "outside.txt", "../outside.txt", "a/../../outside.txt", "..",
                                 "sub/..",        "./../outside.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A braced list is evaluated from left to right and in full before the loop body starts,
        // so all four commands have run before the first text is checked. update_file must also
        // give the refusal and not "File not found", so the name is judged before the file is
        // looked for.
        for (const auto& error : {read_file(state, name).error(), write_file(state, name, "x").error(),
                                  update_file(state, name, "x").error(), delete_file(state, name).error()})
            EXPECT_THAT(error, StartsWith("Refused file name"));
        EXPECT_EQ(testing::read_bytes(dir / "outside.txt"), "untouched");
        EXPECT_EQ(state.directory(), dir / "notes");
    }
    // Names that merely contain dots are ordinary names.
    EXPECT_TRUE(write_file(state, "..hidden", "x"));
    EXPECT_TRUE(write_file(state, "a..b", "x"));
}

TEST_F(NoteStore, a_nul_in_the_name_is_reported_as_such) {
    // The length is given because the constructor from a plain literal stops at the NUL and would
    // yield "no". Ten counts the NUL as one character.
    const std::string name("no\0tes.txt", 10);
    EXPECT_EQ(read_file(state, name).error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(write_file(state, name, "x").error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(delete_file(state, name).error(), "file name contained an unexpected NUL byte");
    // update_file looks for the file first, and a name with NUL is never found.
    EXPECT_EQ(update_file(state, name, "x").error(), "File not found");
    // A system call given this name as a C string would have stopped at the NUL and worked on
    // "no".
    EXPECT_FALSE(testing::exists(dir / "no"));
}

TEST_F(NoteStore, without_a_working_directory_names_resolve_against_the_current_folder) {
    AppState fresh;
    // The current folder belongs to the whole process. It is put back before the first ASSERT,
    // since a failing ASSERT leaves the test at once and later tests would run from the temporary
    // folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    testing::write_bytes(dir / "here.txt", "from the current folder");
    auto read = read_file(fresh, "here.txt");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), "from the current folder");
}

TEST_F(NoteStore, the_last_set_directory_wins) {
    ::mkdir((dir / "one").c_str(), 0755);
    ::mkdir((dir / "two").c_str(), 0755);
    AppState fresh;
    ::testing::internal::CaptureStderr();
    // set_directory writes a diagnostic line to stderr. The capture around both calls keeps it out
    // of the test output, and the captured text is dropped.
    ASSERT_TRUE(set_directory(fresh, dir / "one"));
    auto set = set_directory(fresh, dir / "two/");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(set);
    EXPECT_EQ(set.value().message, "Directory path set successfully");
    ASSERT_TRUE(write_file(fresh, "notes.txt", "x"));
    // The directory was given as "two/", so this also shows that a trailing slash does no harm
    // when the file name is joined to it.
    EXPECT_TRUE(testing::exists(dir / "two/notes.txt"));
    EXPECT_FALSE(testing::exists(dir / "one/notes.txt"));
}

TEST_F(NoteStore, set_directory_accepts_a_missing_path_and_later_commands_fail) {
    AppState fresh;
    ::testing::internal::CaptureStderr();
    // Success only means that the path was stored. Whether the folder exists comes out at the
    // first command that uses it, so callers cannot take this reply as a check.
    EXPECT_TRUE(set_directory(fresh, dir / "missing"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(fresh, "notes.txt").error(), "No such file or directory (os error 2)");
}

TEST(SetDirectory, writes_one_escaped_diagnostic_line) {
    struct Case {
        std::string path;
        std::string shown;
    } cases[] = {
        {"/home/ann/Documents/ZENT", R"("/home/ann/Documents/ZENT")"},
        {"quote\" back\\slash", R"("quote\" back\\slash")"},
        {"tab\tline\ncr\r", R"("tab\tline\ncr\r")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"bell\x07 esc\x1b del\x7f", R"("bell\u{7} esc\u{1b} del\u{7f}")"},
        {"Σ ß 漢 🙂 'single'", R"("Σ ß 漢 🙂 'single'")"},
    };
    for (const Case& c : cases) {
        AppState state;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(set_directory(state, c.path));
        const std::string line = ::testing::internal::GetCapturedStderr();
        // The pattern has to match the captured text as a whole, so nothing may stand before the
        // bracket. The line number is left open, the file name is not.
        EXPECT_THAT(line, MatchesRegex(R"(\[src/lib/note_store\.cpp:[0-9]+\] &path = .*)"));
        // The rest is compared literally, since the escapes in `shown` would mean something else
        // in a pattern. The "\n" at the end also proves that nothing follows the one line.
        EXPECT_EQ(line.substr(line.find("&path = ")), "&path = " + c.shown + "\n");
        // Escaping is for the diagnostic only. The state keeps the path exactly as it was given.
        EXPECT_EQ(state.directory(), c.path);
    }
}

TEST(EnsureDirectoryExists, creates_missing_parents_and_reports_failures) {
    TempDir dir;
    testing::write_bytes(dir / "file", "x");
    // The rows run in order on one folder, and the second a/b/c finds what the first created. The
    // reply repeats the path as given, so "d/e/" keeps its slash and an empty path leaves the text
    // ending in a space. The last row needs explicit lengths: "Failed to create directory " has 27
    // characters, and the 4 of the path, NUL included, make 31.
    struct Case {
        std::string path;
        std::string reply;
        bool ok;
    } cases[] = {
        {dir / "a/b/c", "Directory ensured: " + (dir / "a/b/c"), true},
        {dir / "a/b/c", "Directory ensured: " + (dir / "a/b/c"), true},  // again: still success
        {dir / "d/e/", "Directory ensured: " + (dir / "d/e/"), true},
        {"", "Directory ensured: ", true},
        {dir / "file", "Failed to create directory " + (dir / "file") + ": File exists (os error 17)", false},
        {dir / "file/sub", "Failed to create directory " + (dir / "file/sub") + ": Not a directory (os error 20)",
         false},
        {std::string("nu\0l", 4),
         std::string("Failed to create directory nu\0l", 31) + ": file name contained an unexpected NUL byte", false},
    };
    for (const Case& c : cases) {
        auto result = ensure_directory_exists(c.path);
        EXPECT_EQ(result.ok(), c.ok) << c.path;
        // One column holds both kinds of text, so `ok` is checked separately above to tell a
        // failure from a success.
        EXPECT_EQ(result.ok() ? result.value() : result.error(), c.reply);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
}

// What a crash-safe save promises beyond the texts.
TEST_F(NoteStore, saves_keep_the_mode_of_the_note) {
    testing::write_bytes(dir / "notes.txt", "old");
    ::chmod((dir / "notes.txt").c_str(), 0640);
    // The text arrives by way of a temporary file that takes the note's place. That file starts
    // with a mode of its own, so 0640 survives only if the save carries it over.
    ASSERT_TRUE(update_file(state, "notes.txt", "new"));
    struct stat st;
    ASSERT_EQ(::stat((dir / "notes.txt").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions together with setuid,
    // setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(NoteStore, a_new_note_gets_read_and_write_for_everyone_less_the_umask) {
    // Read and write for everyone is 0666, and taking away 027 leaves 0640, the value expected
    // below. The umask applies to the whole process, so it is restored before any ASSERT can leave
    // the test.
    const mode_t previous = ::umask(027);
    auto written = write_file(state, "notes.txt", "x");
    ::umask(previous);
    ASSERT_TRUE(written);
    struct stat st;
    ASSERT_EQ(::stat((dir / "notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(NoteStore, saving_through_a_symlink_replaces_its_target_and_keeps_the_link) {
    ::mkdir((dir / "real").c_str(), 0755);
    testing::write_bytes(dir / "real/notes.txt", "old");
    ::symlink("real/notes.txt", (dir / "notes.txt").c_str());
    ASSERT_TRUE(update_file(state, "notes.txt", "through the link"));
    struct stat st;
    // lstat describes the link itself. stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(::lstat((dir / "notes.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testing::read_bytes(dir / "real/notes.txt"), "through the link");
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
    // Both the link's folder and the target's are searched, since a leftover in either would be a
    // file the user never made.
    EXPECT_TRUE(testing::temporaries_in(dir.path() / "real").empty());
}

TEST_F(NoteStore, the_next_save_removes_a_temporary_left_by_a_crash) {
    testing::write_bytes(dir / "notes.txt", "old");
    // A temporary is named after its note: a dot, the note's name, the marker and six characters.
    // That lets a save tell its own leftovers from those of another note, whose file must stay
    // because that note is not being saved.
    testing::write_bytes(dir / ".notes.txt.zent-tmp-AbC123", "half a save");
    testing::write_bytes(dir / ".other.txt.zent-tmp-AbC123", "another file's leftover");
    ASSERT_TRUE(update_file(state, "notes.txt", "new"));
    EXPECT_FALSE(testing::exists(dir / ".notes.txt.zent-tmp-AbC123"));
    EXPECT_TRUE(testing::exists(dir / ".other.txt.zent-tmp-AbC123"));
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "new");
}

TEST_F(NoteStore, a_failed_save_leaves_the_old_note_and_no_temporary) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    testing::write_bytes(dir / "notes.txt", "old");
    ::chmod(dir.path().c_str(), 0555);
    // Mode 0555 forbids new entries in the folder, so no temporary can be made, but the note
    // itself could still be opened for writing. The error therefore also shows that a save does
    // not fall back to writing in place. The mode is restored before the first ASSERT.
    auto updated = update_file(state, "notes.txt", "new");
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "Permission denied (os error 13)");
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "old");
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

TEST_F(NoteStore, a_read_only_note_refuses_saves_and_keeps_its_text) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    testing::write_bytes(dir / "notes.txt", "old");
    ::chmod((dir / "notes.txt").c_str(), 0444);
    // The folder is writable here, and renaming over a file needs permission on the folder only.
    // The refusal therefore has to come from the note's own mode, which a save through a temporary
    // would otherwise pass by.
    for (const auto& error :
         {write_file(state, "notes.txt", "new").error(), update_file(state, "notes.txt", "new").error()})
        EXPECT_EQ(error, "Permission denied (os error 13)");
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "old");
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

// Reading a FIFO waits for a writer and a device never ends, both while holding the
// state lock; a save would silently turn them into a plain file. Each is refused at once.
TEST_F(NoteStore, entries_that_are_not_regular_files_are_refused_at_once_and_left_alone) {
    const std::string note = dir / "notes.txt";
    for (const testing::SpecialFile& kind : testing::special_files()) {
        SCOPED_TRACE(kind.kind);
        ASSERT_TRUE(kind.make(note));
        // This refusal names the full path, not the file name the caller passed.
        const std::string refused = note + " is not a regular file";
        EXPECT_EQ(read_file(state, "notes.txt").error(), refused);
        // Searching reads the note as well, so it has to meet the same refusal before it opens
        // anything that could block.
        EXPECT_EQ(search_text(state, "notes.txt", "x", CaseMode::Insensitive).error(), refused);
        EXPECT_EQ(write_file(state, "notes.txt", "new").error(), refused);
        EXPECT_EQ(update_file(state, "notes.txt", "new").error(), refused);
        EXPECT_TRUE(testing::is_kind(note, kind)) << "still what it was";
        EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
        // A link is an entry of its own and goes; a FIFO or socket is refused like the rest.
        auto deleted = delete_file(state, "notes.txt");
        // Either branch leaves the name free for the next kind: the link is gone through
        // delete_file, and the others, having been refused, are unlinked by hand below.
        if (kind.type == S_IFLNK) {
            EXPECT_TRUE(deleted);
        } else {
            EXPECT_EQ(deleted.error(), refused);
            ::unlink(note.c_str());
        }
    }
}

TEST_F(NoteStore, setting_the_folder_removes_stray_temporaries_of_our_own_pattern_and_nothing_else) {
    ::mkdir((dir / "media").c_str(), 0755);
    ::mkdir((dir / "sub").c_str(), 0755);
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {".notes.txt.zent-tmp-AbC123", true},
        {"media/.cat.png.zent-tmp-x1Y2z3", true},
        {"notes.txt", false},
        {"notes.txt.zent-tmp-AbC123", false},    // not hidden
        {".notes.txt.zent-tmp-AbC12", false},    // suffix too short
        {".notes.txt.zent-tmp-AbC1234", false},  // too long
        {".notes.txt.zent-tmp-AbC12!", false},   // not from our alphabet
        {".zent-tmp-AbC123", false},             // no name before the marker
        {".notes.txt.zent-tmp-AbC123.txt", false},
        {"sub/.notes.txt.zent-tmp-AbC123", false},  // only the note's folder and media
        {".busy.txt.zent-tmp-LOCKED", false},       // a living writer holds it
    };
    for (const Case& c : cases) testing::write_bytes(dir / c.name, "leftover");
    ::mkdir((dir / ".folder.zent-tmp-AbC123").c_str(), 0755);
    ::mkfifo((dir / ".fifo.zent-tmp-AbC123").c_str(), 0644);
    // flock ties the lock to this open file and not to the process, so set_directory, which opens
    // the file anew, is kept out even though it runs in the same process. "LOCKED" is a valid
    // six-character suffix, so only the lock saves this file.
    const int busy = ::open((dir / ".busy.txt.zent-tmp-LOCKED").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    // The sweep has to run while `busy` is still open, because closing it gives up the lock.
    ASSERT_TRUE(set_directory(state, dir.str()));
    ::close(busy);
    for (const Case& c : cases) EXPECT_EQ(testing::exists(dir / c.name), !c.removed) << c.name;
    // This name and the FIFO's fit the pattern in full, so the name alone must not decide: neither
    // entry is a regular file.
    EXPECT_TRUE(testing::exists(dir / ".folder.zent-tmp-AbC123"));
    EXPECT_TRUE(testing::exists(dir / ".fifo.zent-tmp-AbC123"));
}

// Run as root (a system service, sudo), a save must not hand the note over to root.
TEST_F(NoteStore, saves_keep_the_owner_and_group_of_the_note) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    testing::write_bytes(dir / "notes.txt", "old");
    // The ids only have to differ from root's, so that a note recreated by this process without a
    // change of owner is noticed.
    ASSERT_EQ(::chown((dir / "notes.txt").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(update_file(state, "notes.txt", "new"));
    ASSERT_TRUE(write_file(state, "notes.txt", "newer"));
    struct stat st;
    ASSERT_EQ(::stat((dir / "notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "newer");
}

// Another process reading the note while saves run must see one whole version or the
// other: a save that truncated in place would show an empty or shortened file.
TEST_F(NoteStore, a_reader_outside_the_lock_never_sees_a_torn_note) {
    const std::string first(1 << 20, 'a');
    // The two versions differ in letter and in length, so a mix of both, a cut-off text and an
    // empty file each match neither.
    const std::string second((1 << 20) + 4096, 'b');
    ASSERT_TRUE(write_file(state, "notes.txt", first));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // The thread reads the file directly and takes no lock of the store. It only counts
        // mismatches, and the count is judged on the main thread after join.
        while (!done) {
            const std::string seen = testing::read_bytes(dir / "notes.txt");
            if (seen != first && seen != second) ++torn;
        }
    });
    // The note starts as `first`, and even k writes `second`, so each of the 40 saves really
    // changes the content.
    for (int k = 0; k < 40; ++k) ASSERT_TRUE(update_file(state, "notes.txt", k % 2 ? first : second));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace zent

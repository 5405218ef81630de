// The media folder on real files: scanning a text for names, listing, importing.
#include "lib/store/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/store/note_store.hpp"
#include "lib/bridge/reply.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using testing::TempDir;
using ::testing::UnorderedElementsAre;

// One match as the tests compare it, with the folder path cut off so that expected values stay
// short. The defaulted comparison covers all three fields and lets whole vectors of hits be
// checked with a single EXPECT_EQ.
struct Hit {
    std::string name;
    std::uint64_t position;
    std::uint64_t length;
    bool operator==(const Hit&) const = default;
};

// GoogleTest uses this to print hits when a comparison fails, for example "{cat.png @4 +7}";
// without it the output would be a raw byte dump of the struct.
std::ostream& operator<<(std::ostream& out, const Hit& h) {
    return out << "{" << h.name << " @" << h.position << " +" << h.length << "}";
}

// Shared fixture whose helpers work on the folder "media" directly under the temporary directory.
// No helper creates that folder except add_media, so a test can also start from the state where it
// is missing.
class Media : public testing::InTempFolder {
protected:
    // Built from dir and not from state, so it no longer names the folder in use once a test
    // points state.directory() elsewhere.
    std::string media() const { return dir / "media"; }
    // Can be called when the folder already exists, because the result of mkdir is ignored. An
    // empty list just creates the folder. Every file gets the same content, "image", which later
    // tests read back to show that an existing entry was left alone.
    void add_media(std::initializer_list<const char*> names) {
        ::mkdir(media().c_str(), 0755);
        for (const char* name : names) testing::write_bytes(media() + "/" + name, "image");
    }
    // Matches as (bare name, position, length), sorted: the listing order is the OS's.
    std::vector<Hit> scan(const std::string& text) {
        auto result = scan_content_for_media(state, text);
        // EXPECT is used because ASSERT needs a function returning void. A failed scan is
        // therefore recorded here and the early return below keeps value() from being called on
        // it, so a case that expects no hits still fails.
        EXPECT_TRUE(result) << result.error();
        std::vector<Hit> hits;
        if (!result) return hits;
        EXPECT_EQ(result.value().scanned_range.start, 0u);
        // The range is counted in bytes of the original text, while match positions count bytes of
        // its lower-case form. The two can disagree: "ȺȺ cat.png" has 12 bytes, yet its match
        // starts at 7 and runs 7 bytes, to 14.
        EXPECT_EQ(result.value().scanned_range.end, text.size());
        for (const MediaMatch& m : result.value().matches) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test.
            EXPECT_EQ(m.filename.rfind(media() + "/", 0), 0u) << m.filename;
            // The extra 1 skips the slash between the folder and the name.
            hits.push_back({m.filename.substr(media().size() + 1), m.position, m.length});
        }
        // Orders by name in byte order, then by position, so that several hits of one entry also
        // have a fixed order.
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return std::tie(a.name, a.position) < std::tie(b.name, b.position);
        });
        return hits;
    }
};

TEST_F(Media, scan_finds_names_ignoring_case_at_lower_case_byte_positions) {
    // The names overlap on purpose: "a.png" ends "banana.png", and "x.png" ends "xx.png". The
    // "sub" made here is a plain file despite its name; the real directory is "folder.png",
    // created next.
    add_media({"cat.png", "a.png", "x.png", "xx.png", "Photo.JPG", "Σ.gif", "sub", ".hidden.png"});
    ::mkdir((media() + "/folder.png").c_str(), 0755);
    struct Case {
        const char* what;
        std::string text;
        // Positions come from the lower-case text. Each Ⱥ takes 2 bytes but its lower-case form
        // takes 3, so in "ȺȺ cat.png" the name starts at 3 + 3 + 1 = 7, not at 5. In "ΣΑΣ σ.GIF"
        // the three letters keep 2 bytes each, giving 6 + 1 = 7, and the length is 2 + 4 = 6.
        std::vector<Hit> expected;
    } cases[] = {
        {"empty text", "", {}},
        {"case ignored", "see Cat.PNG", {{"cat.png", 4, 7}}},
        {"inside longer words", "banana.png", {{"a.png", 5, 5}}},
        {"twice", "cat.png and CAT.png", {{"cat.png", 0, 7}, {"cat.png", 12, 7}}},
        {"nested names", "xx.png", {{"x.png", 1, 5}, {"xx.png", 0, 6}}},
        {"stored case kept", "photo.jpg", {{"Photo.JPG", 0, 9}}},
        {"a folder counts like a file", "FOLDER.PNG", {{"folder.png", 0, 10}}},
        {"hidden entries count", "x .hidden.png", {{".hidden.png", 2, 11}}},
        {"positions after non-ASCII", "ȺȺ cat.png", {{"cat.png", 7, 7}}},
        {"non-ASCII name", "ΣΑΣ σ.GIF", {{"Σ.gif", 7, 6}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.expected) << c.what;
}

// Checks the raw order of the matches, which the scan helper hides by sorting. Matches must follow
// the order of list_media, and within one entry the positions must rise.
TEST_F(Media, scan_groups_matches_by_entry_in_listing_order) {
    add_media({"a.png", "b.png", "c.png", "ab.png", "aa.png"});
    // Has repeats and overlaps: "aaa.png" at 45 is no entry itself but yields "aa.png" at 46 and
    // "a.png" at 47, and "ab.png" at 32 also yields "b.png" at 33.
    const std::string text = "c.png aa.png b.png a.png AA.PNG ab.png c.png aaa.png";
    // Nothing changes the folder between this listing and the scan, so both are expected to see
    // the entries in the same order.
    const auto listing = list_media(state).value();
    const auto scanned = scan_content_for_media(state, text).value();
    // Without this, an empty result would pass the loop below unchecked.
    ASSERT_FALSE(scanned.matches.empty());
    std::size_t previous_index = 0;
    std::uint64_t previous_position = 0;
    for (std::size_t k = 0; k < scanned.matches.size(); ++k) {
        const MediaMatch& m = scanned.matches[k];
        // The lookup compares full paths, so both functions must spell them identically. A path
        // that is not listed gives listing.size(), which the next assertion catches.
        const auto index =
            static_cast<std::size_t>(std::find(listing.begin(), listing.end(), m.filename) - listing.begin());
        ASSERT_LT(index, listing.size()) << m.filename;
        if (k > 0) {
            ASSERT_GE(index, previous_index) << "entries out of listing order";
            // Strictly greater, so the same position reported twice for one entry also fails. When
            // the index moves on, the position may start again from a lower value.
            if (index == previous_index) {
                ASSERT_GT(m.position, previous_position) << m.filename;
            }
        }
        previous_index = index;
        previous_position = m.position;
    }
    // The loop above proves only the order; this proves that the set of matches is complete,
    // independent of the order the OS lists entries in.
    EXPECT_EQ(scan(text), (std::vector<Hit>{{"a.png", 7, 5},
                                            {"a.png", 19, 5},
                                            {"a.png", 26, 5},
                                            {"a.png", 47, 5},
                                            {"aa.png", 6, 6},
                                            {"aa.png", 25, 6},
                                            {"aa.png", 46, 6},
                                            {"ab.png", 32, 6},
                                            {"b.png", 13, 5},
                                            {"b.png", 33, 5},
                                            {"c.png", 0, 5},
                                            {"c.png", 39, 5}}));
}

TEST_F(Media, scan_of_an_empty_folder_finds_nothing) {
    add_media({});
    EXPECT_TRUE(scan("cat.png").empty());
}

// Unlike list_media, scanning only reads: a missing folder is reported as an error and is still
// missing afterwards.
TEST_F(Media, scan_without_a_media_folder_fails_and_creates_none) {
    auto result = scan_content_for_media(state, "cat.png");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(testing::exists(media()));
}

TEST_F(Media, scan_reports_full_paths_in_json) {
    add_media({"cat.png"});
    // The result converts to JSON implicitly. Ordered JSON keeps its keys in sequence, so the
    // comparison below covers the order of the keys as well as their values. The filename has the
    // stored spelling "cat.png", not the "Cat.png" of the text.
    const nlohmann::ordered_json j = scan_content_for_media(state, "Cat.png").value();
    EXPECT_EQ(
        j, (nlohmann::ordered_json{{"matches", {{{"filename", media() + "/cat.png"}, {"position", 0}, {"length", 7}}}},
                                   {"scanned_range", {{"start", 0}, {"end", 7}}}}));
}

// Hidden entries and directories are listed like files, and the first call on a missing folder
// succeeds with an empty list.
TEST_F(Media, list_media_creates_the_folder_and_lists_full_paths) {
    auto empty = list_media(state);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty.value().empty());
    EXPECT_TRUE(std::filesystem::is_directory(media()));
    add_media({"a.png", ".hidden"});
    ::mkdir((media() + "/sub").c_str(), 0755);
    EXPECT_THAT(list_media(state).value(),
                UnorderedElementsAre(media() + "/a.png", media() + "/.hidden", media() + "/sub"));
}

TEST_F(Media, first_import_creates_the_folder_and_moves_the_file_under_its_own_name) {
    TempDir elsewhere;
    testing::write_bytes(elsewhere / "Holiday.PNG", "pixels");
    // Two levels are missing, "ZENT" and "media" inside it, and the import has to create both. The
    // trailing slash must not show up doubled in the returned path.
    state.directory() = dir / "ZENT/";  // a working directory that does not exist yet
    auto moved = move_media(state, elsewhere / "Holiday.PNG");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved.value(), dir / "ZENT/media/Holiday.PNG");
    EXPECT_EQ(testing::read_bytes(moved.value()), "pixels");
    EXPECT_FALSE(testing::exists(elsewhere / "Holiday.PNG"));
    // Scanning after the import shows that the new file is found through the changed directory,
    // and that the match carries the same path that move_media returned.
    auto scanned = scan_content_for_media(state, "look: holiday.png");
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned.value().matches.size(), 1u);
    EXPECT_EQ(scanned.value().matches[0].filename, moved.value());
}

TEST_F(Media, import_failures_read_as_their_texts) {
    // The first four paths have no usable last component. "a/.." is rejected for that reason
    // although "a" does not exist, so the error is not the one for a missing file. The explicit
    // length 8 keeps the NUL inside the string; built from the literal alone it would end at
    // "pic".
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"", "Invalid source path"},
        {"/", "Invalid source path"},
        {".", "Invalid source path"},
        {dir / "a/..", "Invalid source path"},
        {dir / "missing.png", "No such file or directory (os error 2)"},
        {std::string("pic\0.png", 8), "file name contained an unexpected NUL byte"},
    };
    for (const Case& c : cases) {
        auto moved = move_media(state, c.path);
        ASSERT_FALSE(moved) << c.path;
        EXPECT_EQ(moved.error(), c.error) << c.path;
        // The first case proves the creation, since no folder exists before it; the later ones
        // show that it stays.
        EXPECT_TRUE(std::filesystem::is_directory(media())) << "the folder is prepared first";
    }
}

// The two files have different contents, so checking both afterwards shows that neither was
// overwritten or removed.
TEST_F(Media, import_never_replaces_a_file_of_the_same_name) {
    add_media({"cat.png"});
    TempDir elsewhere;
    testing::write_bytes(elsewhere / "cat.png", "a different cat");
    auto moved = move_media(state, elsewhere / "cat.png");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "File exists (os error 17)");
    EXPECT_EQ(testing::read_bytes(media() + "/cat.png"), "image");
    EXPECT_EQ(testing::read_bytes(elsewhere / "cat.png"), "a different cat");
}

TEST_F(Media, import_of_a_folder_takes_the_name_before_the_trailing_slash) {
    TempDir elsewhere;
    ::mkdir((elsewhere / "album").c_str(), 0755);
    // With the trailing slash the text after the last separator is empty, so the name has to come
    // from the component before it.
    auto moved = move_media(state, elsewhere / "album/");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved.value(), media() + "/album");
    EXPECT_TRUE(std::filesystem::is_directory(media() + "/album"));
}

// Moving the note would make every later save fail; moving the media folder (or a folder
// that holds it) into itself cannot work. Each is refused and stays where it is.
TEST_F(Media, import_refuses_the_note_the_media_folder_and_the_folders_holding_it) {
    testing::write_bytes(dir / "notes.txt", "the note");
    // Reading the file through state is what makes it the note; the refusal below depends on this
    // call.
    ASSERT_TRUE(read_file(state, "notes.txt"));
    ::symlink((dir / "notes.txt").c_str(), (dir / "shortcut.txt").c_str());
    add_media({"cat.png"});
    // "./notes.txt" is another spelling of the note's path and must be recognised too. The last
    // two cases hold the media folder at one and at two levels up.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir / "notes.txt", "The note itself cannot be moved into the media folder"},
        {dir / "./notes.txt", "The note itself cannot be moved into the media folder"},
        {media(), "The media folder cannot be moved into itself"},
        {media() + "/", "The media folder cannot be moved into itself"},
        {dir.str(), "A folder that holds the media folder cannot be moved into it"},
        {dir.path().parent_path().string(), "A folder that holds the media folder cannot be moved into it"},
    };
    for (const Case& c : cases) {
        auto moved = move_media(state, c.path);
        ASSERT_FALSE(moved) << c.path;
        EXPECT_EQ(moved.error(), c.error) << c.path;
    }
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "the note");
    EXPECT_EQ(testing::read_bytes(media() + "/cat.png"), "image");
}

TEST_F(Media, import_refuses_entries_that_are_not_files_or_folders_and_leaves_them) {
    TempDir elsewhere;
    for (const testing::SpecialFile& kind : testing::special_files()) {
        if (kind.type == S_IFLNK) continue;  // a link moves as itself, like a rename
        SCOPED_TRACE(kind.kind);
        // Every kind is created under this one path, so the unlink at the end of the loop must
        // free it before the next round.
        const std::string source = elsewhere / "drop";
        ASSERT_TRUE(kind.make(source));
        auto moved = move_media(state, source);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), source + " is not a regular file");
        // The source must still be of its special kind, not merely exist.
        EXPECT_TRUE(testing::is_kind(source, kind));
        EXPECT_FALSE(testing::exists(media() + "/drop"));
        ::unlink(source.c_str());
    }
}

// Drops from a USB stick, /dev/shm or a tmpfs /tmp: no rename reaches the media folder.
class MediaFromAnotherDisk : public Media {
protected:
    // A skip during set-up keeps the test body from running, which is why the tests dereference
    // other without checking it.
    void SetUp() override {
        Media::SetUp();
        other = testing::folder_on_another_disk(dir);
        if (!other) GTEST_SKIP() << "/dev/shm is missing or on the same disk";
    }
    // Owned by the fixture, so each test gets its own folder; null when no second disk is
    // available.
    std::unique_ptr<TempDir> other;
};

TEST_F(MediaFromAnotherDisk, a_file_is_copied_in_with_its_mode_and_times_and_only_then_removed) {
    const std::string source = *other / "Photo.PNG";
    // The shift binds tighter than the OR, and 12345 lies below the lowest set bit of 3 << 20, so
    // the OR adds: 3145728 + 12345 = 3158073 bytes.
    const std::string pixels(3 << 20 | 12345, 'p');  // more than one copy chunk
    testing::write_bytes(source, pixels);
    ::chmod(source.c_str(), 0640);
    // The first entry is the access time, the second the modification time. They are set after the
    // content is written, because writing would update the modification time again.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    auto moved = move_media(state, source);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved.value(), media() + "/Photo.PNG");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(testing::read_bytes(moved.value()) == pixels);
    EXPECT_FALSE(testing::exists(source));
    struct stat st;
    ASSERT_EQ(::stat(moved.value().c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions and the set-ID and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_TRUE(testing::temporaries_in(media()).empty());
}

// Covers three refusals: a name already in use, a whole folder, and a symbolic link, which has no
// rename to carry it across disks. None may leave a partial entry or a temporary file in the media
// folder.
TEST_F(MediaFromAnotherDisk, what_cannot_be_copied_is_refused_and_the_source_stays) {
    add_media({"taken.png"});
    testing::write_bytes(*other / "taken.png", "another picture");
    ::mkdir((*other / "album").c_str(), 0755);
    testing::write_bytes(*other / "album/inside.png", "x");
    testing::write_bytes(*other / "target.png", "x");
    ::symlink((*other / "target.png").c_str(), (*other / "link.png").c_str());
    struct Case {
        std::string name;
        std::string error;
    } cases[] = {
        {"taken.png", "File exists (os error 17)"},
        {"album", "A folder on another disk cannot be moved; move the files inside it instead"},
        {"link.png", *other / "link.png" + " is not a regular file"},
    };
    for (const Case& c : cases) {
        auto moved = move_media(state, *other / c.name);
        ASSERT_FALSE(moved) << c.name;
        EXPECT_EQ(moved.error(), c.error);
        EXPECT_TRUE(testing::exists(*other / c.name)) << c.name;
    }
    EXPECT_EQ(testing::read_bytes(media() + "/taken.png"), "image");
    EXPECT_EQ(testing::read_bytes(*other / "taken.png"), "another picture");
    // The folder is refused as a whole, so its contents must not have been moved one by one.
    EXPECT_TRUE(testing::exists(*other / "album/inside.png"));
    EXPECT_FALSE(testing::exists(media() + "/album"));
    EXPECT_FALSE(testing::exists(media() + "/link.png"));
    EXPECT_TRUE(testing::temporaries_in(media()).empty());
}

// A trailing "." is dropped and the name before it is used, so "/a/b/." gives "b". A trailing ".."
// gives an empty name instead, the result that goes with "Invalid source path" on import. A
// leading dot that belongs to a name, as in ".hidden", is kept.
TEST(FinalComponent, drops_trailing_separators_and_dots) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.png", "b.png"},
        {"b.png", "b.png"},
        {"/a/b/", "b"},
        {"/a/b/.", "b"},
        {"a/./b", "b"},
        {"", ""},
        {"/", ""},
        {".", ""},
        {"./", ""},
        {"/a/..", ""},
        {"..", ""},
        {".hidden", ".hidden"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(final_component(path), name) << path;
}

}  // namespace
}  // namespace zent

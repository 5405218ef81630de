// The note's history: every save is recorded and every recorded version rebuilds to the
// exact bytes that were on disk after that save.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/history/history.hpp"
#include "random_edits.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using testing::call;
using testing::CallOutcome;
using testing::join;
using testing::random_characters;
using testing::random_edits;
using testing::read_bytes;
using testing::TempDir;
using testing::to_changes;
using testing::write_bytes;
namespace fs = std::filesystem;

// A clock the test moves on; starts at a fixed day.
struct TestClock {
    // The time is in milliseconds and shared by pointer, so advance() also moves a History that
    // was built earlier. It is atomic because a history may ask for the time on a thread other
    // than the test's.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    std::function<std::int64_t()> fn() const {
        // The lambda copies the pointer and not the time, so the function stays usable even after
        // the TestClock itself is gone.
        return [now = now] { return now->load(); };
    }
    void advance(std::int64_t ms) { *now += ms; }
};

// Every status a history reported, in order.
struct Reports {
    // Both members are shared by pointer because the function given to a history may still be
    // called after this object has been copied or destroyed, possibly from another thread.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<HistoryStatus>> told = std::make_shared<std::vector<HistoryStatus>>();
    std::function<void(const HistoryStatus&)> fn() const {
        return [mutex = mutex, told = told](const HistoryStatus& status) {
            std::lock_guard lock(*mutex);
            told->push_back(status);
        };
    }
    std::vector<HistoryStatus> all() const {
        // The list is copied under the lock, so the caller can walk it while further reports come
        // in.
        std::lock_guard lock(*mutex);
        return *told;
    }
    // The problems told, in order, each once; "" where one cleared.
    std::vector<std::string> problems() const {
        std::vector<std::string> texts;
        // Only neighbours are compared, and an empty text at the start is skipped. The problems
        // "", "A", "A", "" therefore become "A", "", and an "A" that came back later would be
        // listed again.
        for (const HistoryStatus& status : all())
            if (texts.empty() ? !status.problem.empty() : texts.back() != status.problem)
                texts.push_back(status.problem);
        return texts;
    }
};

HistoryOptions options_in(const TempDir& dir, const TestClock& clock) {
    HistoryOptions options;
    // The two folders above the store do not exist yet, so a history has to make them before it
    // can open the file.
    options.store_path = dir / "state/app.zent.zent-2/history.sqlite";
    options.clock = clock.fn();
    // The wait for a locked store is kept short, so a test with a store held by someone else does
    // not take long.
    options.busy_timeout_ms = 100;
    // Retention runs only where a test asks for it.
    options.thin_every_ms = INT64_MAX;
    return options;
}

// The whole text a history asks for when it stores one.
std::function<std::shared_ptr<const std::string>()> whole_of(std::string text) {
    // The function owns its copy of the text, so it gives the right version even when it is called
    // after the test has gone on editing.
    return [text = std::move(text)] { return std::make_shared<const std::string>(text); };
}

// Here the notes are saved through dispatcher commands and not recorded directly. The store has a
// temporary folder of its own, so it never shows up among the notes.
class HistoryOfSaves : public testing::InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        attach_new_history();
    }
    // A new run of the app on the same store.
    void attach_new_history() {
        // Commands still running may be using the present history, so they have to finish before
        // it is replaced.
        dispatcher.wait_idle();
        HistoryOptions options = options_in(state_dir, clock);
        // Small, so that whole texts are also stored between change sets.
        options.checkpoint_after_bytes = 300;
        history = std::make_shared<History>(std::move(options));
        dispatcher.attach_history(history);
    }
    std::string note() const { return dir / "notes.txt"; }

    // The versions are fetched with the command the page uses, so the names and types of its
    // fields are tested along the way. The order is the reply's, newest first.
    std::vector<HistoryVersion> listed() {
        const CallOutcome listed = call(dispatcher, "list_versions", {{"filename", "notes.txt"}});
        EXPECT_TRUE(listed.reply.ok) << listed.reply.value.dump();
        std::vector<HistoryVersion> versions;
        for (const auto& v : listed.reply.value) versions.push_back({v["id"], v["time"], v["size"]});
        return versions;
    }

    // Members are destroyed from the last to the first, so the history and the dispatcher are gone
    // before the folder that holds their store is removed.
    TempDir state_dir;
    TestClock clock;
    Dispatcher dispatcher{state, nullptr};
    std::shared_ptr<History> history;
};

// The test keeps two records of its own: `text`, which the random edits change, and `on_disk`, the
// file's bytes after each save. At the end each listed version is checked twice, once rebuilt
// whole and once as an edit from the newest text.
TEST_F(HistoryOfSaves, a_random_sequence_of_saves_rebuilds_to_the_bytes_on_disk_after_every_save) {
    // The seed is fixed, so a failing step can be repeated.
    std::mt19937 rng(20261214);
    std::vector<std::string> text = random_characters(rng, 40);
    std::vector<std::string> on_disk;
    // The name of the last save, or empty when that save had none. Changes can only be sent while
    // there is a name.
    std::string revision;
    std::uniform_int_distribution<int> kind(0, 9);
    int named = 0;

    ASSERT_TRUE(call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", join(text)}}).reply.ok);
    on_disk.push_back(read_bytes(note()));
    for (int step = 0; step < 150; ++step) {
        const int what = kind(rng);
        nlohmann::json args = {{"filename", "notes.txt"}};
        // Values 0 to 5 send changes if a base is known, and the others send the whole text. A 9
        // also leaves the save unnamed, so even a 3 after it sends the whole text, now with a
        // name, and the next 3 can send changes again.
        if (what < 6 && !revision.empty()) {
            args["base"] = revision;
            // The call does two things: it edits `text` in place and returns the edits. After it
            // `text` is already what the file should hold.
            args["changes"] = random_edits(rng, text);
        } else {
            // A whole-text save, sometimes named so that changes can follow it.
            random_edits(rng, text);
            args["content"] = join(text);
        }
        if (what != 9)
            args["revision"] = revision = "r" + std::to_string(++named);
        else
            revision.clear();
        const CallOutcome saved = call(dispatcher, "update_file", args);
        ASSERT_TRUE(saved.reply.ok) << "step " << step << ": " << saved.reply.value.dump();
        on_disk.push_back(read_bytes(note()));
        // This proves the save itself right before the history is judged by it.
        ASSERT_EQ(on_disk.back(), join(text)) << "step " << step;
        // The clock moves only at every tenth step, so many versions share one time. Their order
        // in the list cannot rest on the time alone.
        if (step % 10 == 0) clock.advance(60'000);
        if (step == 40) clock.advance(25ll * 60 * 60 * 1000);  // a day later: a whole text again
        if (step == 90) attach_new_history();                  // a restart: the first changes start a new chain
    }
    // A save replies without waiting for its version to be stored, so the history is flushed
    // before the versions are counted.
    history->flush();

    const std::vector<HistoryVersion> versions = listed();
    // One version is expected for the first write and one for each of the 150 steps, 151 in all. A
    // save that was merged with another or dropped would shift the comparisons below.
    ASSERT_EQ(versions.size(), on_disk.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        // Newest first.
        const std::string& expected = on_disk[on_disk.size() - 1 - i];
        EXPECT_EQ(versions[i].size, expected.size());
        const CallOutcome rebuilt =
            call(dispatcher, "read_version", {{"filename", "notes.txt"}, {"id", versions[i].id}});
        ASSERT_TRUE(rebuilt.reply.ok) << rebuilt.reply.value.dump();
        EXPECT_EQ(rebuilt.reply.value.get<std::string>(), expected) << "version " << versions[i].id;
        // As the page gets it when it holds the saved text: the edit from that text to the version.
        if (revision.empty()) continue;
        // The base has to be the name of the last save. If that save was unnamed, the check above
        // skips this part.
        const CallOutcome changes = call(dispatcher, "version_changes",
                                         {{"filename", "notes.txt"}, {"id", versions[i].id}, {"base", revision}});
        ASSERT_TRUE(changes.reply.ok) << changes.reply.value.dump();
        // The whole difference comes as one replaced range, or as none when the version equals the
        // current text.
        ASSERT_LE(changes.reply.value.size(), 1u);
        std::string from_current = on_disk.back();
        ASSERT_TRUE(apply_changes(from_current, to_changes(changes.reply.value))) << "version " << versions[i].id;
        EXPECT_EQ(from_current, expected) << "version " << versions[i].id;
    }
    if (!revision.empty()) {
        // No save ever had this name, so the request must be refused and not answered against the
        // wrong text.
        const CallOutcome stale =
            call(dispatcher, "version_changes",
                 {{"filename", "notes.txt"}, {"id", versions[0].id}, {"base", revision + "-old"}});
        EXPECT_FALSE(stale.reply.ok);
        EXPECT_EQ(stale.reply.value, "The text these changes were made against is not the last one saved");
    }
}

TEST_F(HistoryOfSaves, a_loaded_note_is_a_version_only_when_it_is_not_the_newest_already) {
    ASSERT_TRUE(call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", "one"}}).reply.ok);
    // The new history remembers nothing of the last run, so it can only know from the store that
    // "one" is already kept.
    attach_new_history();
    // As saved: the next changes follow on from the stored version.
    ASSERT_TRUE(call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r1"}}).reply.ok);
    ASSERT_TRUE(call(dispatcher, "update_file",
                     {{"filename", "notes.txt"},
                      {"base", "r1"},
                      {"revision", "r2"},
                      {"changes", nlohmann::json::array({nlohmann::json::array({3, 3, " two"})})}})
                    .reply.ok);
    history->flush();
    // Two versions, "one" and "one two". A third would mean that loading had stored "one" again.
    ASSERT_EQ(listed().size(), 2u);
    // Changed by another program while the app was closed: the text read is kept too.
    attach_new_history();
    // The literal is split because a hexadecimal escape takes in all hex digits that follow: the c
    // of "changed" would become part of \xBF.
    write_bytes(note(),
                "\xEF\xBB\xBF"
                "changed\r\n");
    ASSERT_TRUE(call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r3"}}).reply.ok);
    // The byte order mark is three bytes in UTF-8 but a single UTF-16 unit, so replacing 0 to 1
    // with nothing removes the mark and no more.
    ASSERT_TRUE(call(dispatcher, "update_file",
                     {{"filename", "notes.txt"},
                      {"base", "r3"},
                      {"revision", "r4"},
                      {"changes", nlohmann::json::array({nlohmann::json::array({0, 1, ""})})}})
                    .reply.ok);
    history->flush();
    const std::vector<HistoryVersion> versions = listed();
    // Newest first: the save without the mark, the text found on loading, and then the two from
    // the earlier run.
    const std::vector<std::string> expected = {"changed\r\n",
                                               "\xEF\xBB\xBF"
                                               "changed\r\n",
                                               "one two", "one"};
    ASSERT_EQ(versions.size(), expected.size());
    for (std::size_t i = 0; i < versions.size(); ++i)
        EXPECT_EQ(history->rebuild(note(), versions[i].id).value(), expected[i]) << "version " << i;
}

TEST_F(HistoryOfSaves, a_note_another_program_changed_is_kept_when_the_app_takes_it_in) {
    ASSERT_TRUE(call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", "one\n"}}).reply.ok);
    write_bytes(note(), "one\nfrom a sync tool\n");
    // What the app holds, "one\n", is just what it last saved, so only the disk side has changed
    // and the merge takes that text over.
    const CallOutcome merged = call(dispatcher, "merge_file", {{"filename", "notes.txt"}, {"ours", "one\n"}});
    ASSERT_TRUE(merged.reply.ok) << merged.reply.value.dump();
    EXPECT_FALSE(merged.reply.value.contains("disk_text"));
    history->flush();
    const std::vector<HistoryVersion> versions = listed();
    // The app wrote the note only once. The second version can only come from the text another
    // program had put on disk.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(history->rebuild(note(), versions[0].id).value(), "one\nfrom a sync tool\n");
}

TEST_F(HistoryOfSaves, unknown_versions_and_notes_are_answered_with_an_error_or_nothing) {
    ASSERT_TRUE(call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", "one"}}).reply.ok);
    history->flush();
    const CallOutcome missing = call(dispatcher, "read_version", {{"filename", "notes.txt"}, {"id", 999}});
    EXPECT_FALSE(missing.reply.ok);
    EXPECT_EQ(missing.reply.value, "This version is no longer in the history");
    // A note that was never saved is not an error: its list is simply empty.
    const CallOutcome other = call(dispatcher, "list_versions", {{"filename", "other.txt"}});
    ASSERT_TRUE(other.reply.ok);
    EXPECT_EQ(other.reply.value, nlohmann::json::array());
    // An id must be a number. The string "1" is refused by the argument check, before any version
    // is looked for.
    const CallOutcome bad = call(dispatcher, "read_version", {{"filename", "notes.txt"}, {"id", "1"}});
    EXPECT_EQ(bad.reply.value, "invalid args `id` for command `read_version`: expected a whole number, found a string");
}

TEST(History, versions_keep_their_exact_bytes) {
    struct Case {
        const char* name;
        std::string first;
        std::vector<TextChange> changes;  // UTF-16 offsets of `first`
        std::string second;
    };
    // The offsets can be checked by hand: "one\r\n" is five units, the byte order mark is one, and
    // the emoji takes two and the accented e one, so the x after them is at 3, though at byte 6.
    // The case with a NUL gives its lengths explicitly, since a string built from a bare literal
    // would end at the NUL.
    const std::vector<Case> cases = {
        {"line ends stay CRLF", "one\r\ntwo\r\n", {{5, 5, "and\r\n"}}, "one\r\nand\r\ntwo\r\n"},
        {"a leading BOM stays", "\xEF\xBB\xBFnote", {{5, 5, "s"}}, "\xEF\xBB\xBFnotes"},
        {"offsets count UTF-16 units, not bytes",
         "\xF0\x9F\x98\x80\xC3\xA9x",
         {{3, 4, "y"}},
         "\xF0\x9F\x98\x80\xC3\xA9y"},
        {"a bare CR and a NUL survive", std::string("a\rb\0c", 5), {{0, 1, ""}}, std::string("\rb\0c", 4)},
        {"emptied", "gone", {{0, 4, ""}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder and so an empty store; with a shared one the count of two
        // would hold only for the first case.
        TempDir dir;
        TestClock clock;
        History history(options_in(dir, clock));
        history.record_text("/n", "r1", c.first);
        // The base "r1" ties the changes to the text recorded just before. The size passed along
        // is that of the result in bytes, while the changes count UTF-16 units.
        history.record_changes("/n", "r1", "r2", c.changes, c.second.size(), whole_of(c.second));
        history.flush();
        auto versions = history.versions("/n");
        ASSERT_TRUE(versions.ok()) << versions.error();
        ASSERT_EQ(versions.value().size(), 2u);
        EXPECT_EQ(history.rebuild("/n", versions.value()[0].id).value(), c.second);
        EXPECT_EQ(history.rebuild("/n", versions.value()[1].id).value(), c.first);
    }
}

TEST(History, notes_are_kept_apart_by_path) {
    TempDir dir;
    TestClock clock;
    History history(options_in(dir, clock));
    // Both notes use the revision name "r" on purpose, so a history that looked up revisions by
    // name alone would mix them up.
    history.record_text("/a/notes.txt", "r", "first");
    history.record_text("/b/notes.txt", "r", "second");
    // Changes named against another note's revision do not chain onto it.
    history.record_changes("/a/notes.txt", "r", "s", {{5, 5, "!"}}, 6, whole_of("first!"));
    history.flush();
    ASSERT_EQ(history.versions("/a/notes.txt").value().size(), 2u);
    const auto b = history.versions("/b/notes.txt").value();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(history.rebuild("/b/notes.txt", b[0].id).value(), "second");
    // The id exists but belongs to the other note, so rebuild must check the path as well as the
    // id.
    EXPECT_FALSE(history.rebuild("/b/notes.txt", history.versions("/a/notes.txt").value()[0].id).ok());
}

// ---- retention ----

constexpr std::int64_t kHour = 60ll * 60 * 1000;

// Saves spread over 45 days, a few minutes to several hours apart: change sets with a whole
// text now and then. Returns each version's bytes by id.
std::map<std::int64_t, std::string> saves_over_weeks(History& history, TestClock& clock, const std::string& note) {
    std::mt19937 rng(45);
    std::vector<std::string> text = random_characters(rng, 30);
    // The texts are kept in the order of recording, because a version's id is known only once it
    // has been listed.
    std::vector<std::string> recorded;
    history.record_text(note, "r0", join(text));
    recorded.push_back(join(text));
    std::uniform_int_distribution<std::int64_t> gap(60'000, 9 * kHour);
    std::uniform_int_distribution<int> whole(0, 14);
    int named = 0;
    while (recorded.size() < 400) {
        // Gaps are one minute to nine hours, about 4.5 hours on average. Once more than 300 texts
        // are recorded they are divided by 20, at most 27 minutes and about 13.5 on average, so
        // the last 99 saves fill most of a day.
        clock.advance(gap(rng) / (recorded.size() > 300 ? 20 : 1));  // the last day is busy
        const std::string base = "r" + std::to_string(named), revision = "r" + std::to_string(++named);
        // The edits must be made before join(text) is called below, since they change `text` into
        // the new version.
        std::vector<TextChange> changes = to_changes(random_edits(rng, text));
        // About one save in fifteen is recorded as a whole text, and the others as changes on the
        // one before.
        if (whole(rng) == 0)
            history.record_text(note, revision, join(text));
        else
            history.record_changes(note, base, revision, std::move(changes), join(text).size(), whole_of(join(text)));
        recorded.push_back(join(text));
    }
    history.flush();
    const std::vector<HistoryVersion> versions = history.versions(note).value();
    std::map<std::int64_t, std::string> by_id;
    // The list is newest first and `recorded` oldest first, so index i is matched from the other
    // end. This holds only while each record call gives exactly one version.
    for (std::size_t i = 0; i < versions.size(); ++i) by_id[versions[i].id] = recorded[recorded.size() - 1 - i];
    return by_id;
}

TEST(History, thinning_keeps_the_kept_versions_exact) {
    struct Case {
        const char* name;
        std::uint64_t budget;
    };
    // 500 MiB is far more than these texts need, so in the first case only age decides. With a
    // budget of one byte nothing fits, and the newest version alone must be left.
    for (const Case& c : {Case{"by age", 500ull << 20}, Case{"over a tiny budget", 1}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestClock clock;
        HistoryOptions options = options_in(dir, clock);
        // A small limit gives many short runs of changes. Thinning then drops versions that others
        // were stored against, and the kept ones must still rebuild.
        options.checkpoint_after_bytes = 200;
        options.budget_bytes = c.budget;
        History history(std::move(options));
        const auto recorded = saves_over_weeks(history, clock, "/n");
        // The clock does not move after this, so the test and the thinning measure ages from the
        // same moment.
        const std::int64_t now = clock.now->load();
        const auto of_last_day = [now](const std::vector<HistoryVersion>& versions) {
            return std::count_if(versions.begin(), versions.end(),
                                 [now](const HistoryVersion& v) { return now - v.time < 24 * kHour; });
        };
        // Counted before thinning, so that afterwards the last day can be shown to have lost
        // nothing.
        const auto recorded_last_day = of_last_day(history.versions("/n").value());

        ASSERT_TRUE(history.thin().ok());
        const std::vector<HistoryVersion> kept = history.versions("/n").value();
        ASSERT_FALSE(kept.empty());
        EXPECT_LT(kept.size(), recorded.size());
        // The map is sorted by id, and its last entry is the latest save.
        EXPECT_EQ(kept.front().id, recorded.rbegin()->first) << "the newest stays";
        for (const HistoryVersion& version : kept) {
            const Result<std::string> rebuilt = history.rebuild("/n", version.id);
            ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
            EXPECT_EQ(rebuilt.value(), recorded.at(version.id)) << "version " << version.id;
        }
        // The rules by age do not apply here, since the budget outranks them.
        if (c.budget == 1) {
            EXPECT_EQ(kept.size(), 1u);
            continue;
        }
        // Every version of the last day; one an hour to 30 days; one a day before.
        EXPECT_GT(recorded_last_day, 50);
        EXPECT_EQ(of_last_day(kept), recorded_last_day);
        // Each set holds the periods already seen, and insert() reports a second version in the
        // same one. For hours the time is divided by a full hour: minutes 10 and 50 fall together,
        // while minutes 59 and 61 do not.
        std::set<std::int64_t> hours, days;
        for (const HistoryVersion& version : kept) {
            const std::int64_t age = now - version.time;
            if (age < 24 * kHour) continue;
            if (age < 30 * 24 * kHour) {
                EXPECT_TRUE(hours.insert(version.time / kHour).second) << "two in one hour: " << version.id;
            } else {
                // Days are calendar days in local time, so where one ends depends on the time zone
                // of the machine. The day of the year stays below 1000, so the factor keeps the
                // years apart.
                const std::time_t seconds = version.time / 1000;
                std::tm local{};
                localtime_r(&seconds, &local);
                EXPECT_TRUE(days.insert(local.tm_year * 1000 + local.tm_yday).second)
                    << "two in one day: " << version.id;
            }
        }
        // The loop above would also pass with nothing to look at, so these two checks make sure
        // that both age ranges still hold versions.
        EXPECT_GT(hours.size(), 20u);
        EXPECT_GT(days.size(), 5u);
        // A second pass finds nothing more to drop.
        ASSERT_TRUE(history.thin().ok());
        // Thinning must settle: with the clock standing still, the same rules on the kept versions
        // drop none.
        EXPECT_EQ(history.versions("/n").value().size(), kept.size());
    }
}

std::uint64_t store_size(const std::string& path) {
    std::uint64_t total = 0;
    // SQLite in WAL mode keeps recent pages in a second file beside the store, so the main file
    // alone would not show the space in use. A file that is missing reports an error and counts as
    // nothing.
    for (const char* side : {"", "-wal"}) {
        std::error_code error;
        const auto size = fs::file_size(path + side, error);
        if (!error) total += size;
    }
    return total;
}

TEST(History, thinning_that_frees_a_lot_gives_the_space_back) {
    // A store made before free pages could be handed back, and one made now.
    for (const bool older_store : {false, true}) {
        SCOPED_TRACE(older_store ? "an older store" : "a new store");
        TempDir dir;
        TestClock clock;
        HistoryOptions options = options_in(dir, clock);
        // The saves come to 200 times 64 KiB, or 12.5 MiB, so what thinning frees is far above
        // this threshold of 1 MiB.
        options.shrink_after_free_bytes = 1u << 20;
        const std::string store = options.store_path;
        if (older_store) {
            fs::create_directories(fs::path(store).parent_path());
            sqlite3* db = nullptr;
            sqlite3_open(store.c_str(), &db);
            sqlite3_exec(db, "PRAGMA auto_vacuum=NONE; CREATE TABLE earlier(x);", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        History history(std::move(options));
        // Whole texts that do not compress, a minute apart: thinning keeps one an hour.
        std::mt19937 rng(7);
        std::string text(64u << 10, '\0');
        // The 200 saves are a minute apart and touch at most five clock hours, so at one an hour
        // no more than five of them remain.
        for (int save = 0; save < 200; ++save) {
            for (char& c : text) c = static_cast<char>(rng());
            history.record_text("/n", "r" + std::to_string(save), text);
            clock.advance(60'000);
        }
        history.flush();
        const std::uint64_t before = store_size(store);
        // Two days later all the saves are older than a day, so the hourly rule covers them;
        // before that they would all be kept.
        clock.advance(2 * 24 * kHour);
        ASSERT_TRUE(history.thin().ok());
        const std::uint64_t after = store_size(store);
        // Dropping rows only marks pages as free inside the file. The file itself must have become
        // smaller, to less than a quarter.
        EXPECT_LT(after, before / 4) << before << " bytes before, " << after << " after";
        // `text` still holds the last save, which thinning must have kept.
        EXPECT_EQ(history.rebuild("/n", history.versions("/n").value().front().id).value(), text);
    }
}

// ---- a broken store never stops saving ----

// Ways a store at `path` can be unusable when the app starts; returns what keeps it so.
using Breaker = std::function<std::shared_ptr<void>(const std::string& path)>;

std::shared_ptr<void> garbage(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The file has a plausible size but does not start with SQLite's header, so it cannot be
    // opened as a database.
    write_bytes(path, std::string(8192, '\x5A'));
    return nullptr;
}

// A store of a few megabytes as the app leaves it: whole texts that do not compress, so
// that most of its pages hold their bytes.
void store_with_versions(const std::string& path) {
    // The function does not flush: it relies on the history, as it goes out of scope, to write out
    // what was recorded and close the store. The callers then read the file directly. Twelve texts
    // of 200,000 bytes make about 2.4 MB.
    TestClock clock;
    HistoryOptions options;
    options.store_path = path;
    options.clock = clock.fn();
    History history(std::move(options));
    std::mt19937 rng(7);
    for (int i = 0; i < 12; ++i) {
        std::string text(200'000, ' ');
        for (char& c : text) c = static_cast<char>('a' + rng() % 26);
        history.record_text("/n", "", std::move(text));
    }
}

// `length` bytes of random garbage written over the store at `offset` (from the end when
// negative), as a failing disk or a stray program would leave it.
Breaker garbage_at(std::int64_t offset, std::size_t length) {
    return [offset, length](const std::string& path) -> std::shared_ptr<void> {
        store_with_versions(path);
        std::string bytes = read_bytes(path);
        // Any negative offset means the middle of the file plus 123 bytes: a store of 2,400,000
        // bytes is damaged from 1,200,123 on.
        const std::size_t at = offset >= 0 ? static_cast<std::size_t>(offset) : bytes.size() / 2 + 123;
        std::mt19937 rng(static_cast<unsigned>(at));
        // The loop stops at the end of the file, so the damage never changes its length.
        for (std::size_t i = 0; i < length && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<char>(rng());
        write_bytes(path, bytes);
        return nullptr;
    };
}

std::shared_ptr<void> truncated_database(const std::string& path) {
    store_with_versions(path);
    // Keep the header, lose the pages behind it.
    const std::string bytes = read_bytes(path);
    // SQLite's header is the first 100 bytes. The rest is overwritten with zeros and not cut off,
    // so the file keeps its length and only its pages are wrong.
    write_bytes(path, bytes.substr(0, 100) + std::string(bytes.size() - 100, '\0'));
    return nullptr;
}

std::shared_ptr<void> held_by_another_program(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The transaction is never committed, so its exclusive lock lasts as long as the connection is
    // open.
    sqlite3_exec(db, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    // The pointer owns the connection. As soon as the caller lets it go the connection is closed
    // and the lock is gone.
    return std::shared_ptr<void>(db, [](void* held) { sqlite3_close_v2(static_cast<sqlite3*>(held)); });
}

// The app saving notes in `dir`, its history reporting its status to `reports`.
struct SavingWithHistory {
    SavingWithHistory(const TempDir& dir, HistoryOptions options, Reports& reports)
        : history(std::make_shared<History>(std::move(options))) {
        state.directory() = dir.str();
        // The listener is set before the dispatcher gets the history, so a status caused by the
        // very first save is heard too.
        history->on_status(reports.fn());
        dispatcher.attach_history(history);
    }
    // The dispatcher works on `state`, so `state` is declared first: it is built before the
    // dispatcher and destroyed after it.
    AppState state;
    Dispatcher dispatcher{state, nullptr};
    std::shared_ptr<History> history;
};

// Lists the stores that were moved out of the way. They are known by the start of their name, and
// what follows "broken-" can be anything.
std::vector<std::string> set_aside_in(const std::string& folder) {
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("history.sqlite.broken-")) aside.push_back(entry.path());
    return aside;
}

TEST(History, an_unusable_store_is_set_aside_a_new_one_started_and_the_kept_copy_named) {
    const std::vector<std::pair<const char*, Breaker>> cases = {
        {"not a database", garbage},
        {"100 bytes of garbage over the header", garbage_at(0, 100)},
        {"8 KB of garbage in the middle", garbage_at(-1, 8192)},
        {"damaged pages", truncated_database},
        {"locked by another program", held_by_another_program},
    };
    for (const auto& [name, brake] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        TestClock clock;
        Reports reports;
        HistoryOptions options = options_in(dir, clock);
        // The path is copied now because `options` is moved into the app below.
        const std::string store = options.store_path;
        // The result must stay in a variable: for the locked store it is the lock itself. Being
        // declared before `app`, it is also released after it.
        const auto keep = brake(store);
        SavingWithHistory app(dir, std::move(options), reports);
        Dispatcher& dispatcher = app.dispatcher;
        History& history = *app.history;

        for (const char* text : {"one", "two"}) {
            const auto saved = call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", text}});
            ASSERT_TRUE(saved.reply.ok) << saved.reply.value.dump();
            EXPECT_EQ(read_bytes(dir / "notes.txt"), text);
        }
        history.flush();
        const auto versions = history.versions(dir / "notes.txt");
        ASSERT_TRUE(versions.ok()) << versions.error();
        // Both saves are expected, so the one that met the broken store must have gone into the
        // new one and not been lost.
        ASSERT_EQ(versions.value().size(), 2u);
        EXPECT_EQ(history.rebuild(dir / "notes.txt", versions.value()[0].id).value(), "two");

        const std::vector<std::string> aside = set_aside_in(fs::path(store).parent_path());
        ASSERT_EQ(aside.size(), 1u) << "the old store is kept for inspection";
        const HistoryStatus status = history.status();
        EXPECT_NE(status.set_aside.find("kept as " + aside[0]), std::string::npos) << status.set_aside;
        EXPECT_EQ(status.problem, "");
        const auto told = reports.all();
        // Every status told has to carry the message, so none may be sent before the store was set
        // aside and none may clear it later.
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const HistoryStatus& s) { return !s.set_aside.empty(); }),
                  static_cast<std::ptrdiff_t>(told.size()))
            << "told once, and it stays";
        EXPECT_EQ(call(dispatcher, "history_status", {}).reply.value["setAside"], status.set_aside);
    }
}

TEST(History, a_store_that_cannot_be_written_never_fails_a_save_is_told_once_and_cleared_when_it_can) {
    TempDir dir;
    TestClock clock;
    Reports reports;
    HistoryOptions options = options_in(dir, clock);
    // Its folder cannot be made: a file is in the way.
    write_bytes(dir / "state", "not a folder");
    // The folder "state" that options_in puts the store under is now a file, so the store can be
    // neither made nor opened.
    SavingWithHistory app(dir, std::move(options), reports);
    Dispatcher& dispatcher = app.dispatcher;
    History& history = *app.history;

    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", text}}).reply.ok);
        EXPECT_EQ(read_bytes(dir / "notes.txt"), text);
    }
    history.flush();
    const std::string problem = history.status().problem;
    EXPECT_NE(problem.find("the note itself was saved"), std::string::npos) << problem;
    // Three saves met the same problem, and the list has it once.
    EXPECT_EQ(reports.problems(), std::vector<std::string>{problem}) << "told once";
    // The reply is an error and not an empty list, so the page can tell a history it cannot read
    // from a note with no versions.
    const auto listed = call(dispatcher, "list_versions", {{"filename", "notes.txt"}});
    EXPECT_FALSE(listed.reply.ok);
    EXPECT_NE(listed.reply.value.get<std::string>().find("History is unavailable"), std::string::npos);

    // The way is cleared: the next save is kept, and the message goes.
    fs::remove(dir / "state");
    // Nothing is restarted here: the same history has to try the store again by itself at the next
    // save.
    ASSERT_TRUE(call(dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", "four"}}).reply.ok);
    history.flush();
    EXPECT_EQ(history.status().problem, "");
    EXPECT_EQ(reports.problems(), (std::vector<std::string>{problem, ""}));
    EXPECT_EQ(call(dispatcher, "history_status", {}).reply.value["problem"], "");
    // Only the newest version is checked; this test makes no claim about the three saves from
    // before.
    EXPECT_EQ(history.rebuild(dir / "notes.txt", history.versions(dir / "notes.txt").value()[0].id).value(), "four");
}

TEST(History, a_second_history_on_a_held_store_keeps_none_says_so_and_takes_over_when_the_first_ends) {
    TempDir dir;
    TestClock clock;
    // Two histories in one process stand for two running apps. The first is held by pointer so
    // that it can be ended in the middle of the test.
    auto first = std::make_unique<History>(options_in(dir, clock));
    first->record_text("/n", "a1", "first's");
    first->flush();
    Reports reports;
    History second(options_in(dir, clock));
    second.on_status(reports.fn());
    // Neither this save nor the one after it may reach the store, but both must be accepted
    // without failing.
    second.record_text("/n", "b1", "second's");
    second.record_changes("/n", "b1", "b2", {{0, 0, ">"}}, 9, whole_of(">second's"));
    second.flush();
    EXPECT_EQ(reports.problems(),
              std::vector<std::string>{"The history is being kept by another zent-2 that is running; this one keeps "
                                       "none until that one ends"});
    const auto refused = second.versions("/n");
    ASSERT_FALSE(refused.ok());
    // A listing is refused with the same text that was reported as the problem.
    EXPECT_EQ(refused.error(), reports.problems()[0]);
    EXPECT_EQ(first->versions("/n").value().size(), 1u) << "nothing of the second's went into the store";

    first.reset();
    // These changes are based on "b2", which was never stored. Kept as changes they could not be
    // rebuilt, so the history has to ask whole_of for the full text.
    second.record_changes("/n", "b2", "b3", {{0, 1, ""}}, 8, whole_of("second's"));
    second.flush();
    EXPECT_EQ(second.status().problem, "");
    const auto versions = second.versions("/n").value();
    // One version is the first's and one comes from the save just made. The second's two saves
    // from before are not added later.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(second.rebuild("/n", versions[0].id).value(), "second's") << "a whole text: no change set follows";
    EXPECT_EQ(second.rebuild("/n", versions[1].id).value(), "first's");
}

// Several apps on one home, each saving its own text of the same note in a random order,
// one quitting now and then: every version kept rebuilds to a text one of them saved.
TEST(History, saves_from_several_processes_never_leave_a_version_that_cannot_be_rebuilt) {
    TempDir dir;
    TestClock clock;
    struct App {
        std::unique_ptr<History> history;
        std::vector<std::string> text;
        std::string revision;
        int named = 0;
    };
    std::mt19937 rng(26);
    std::vector<App> apps(3);
    // Holds the texts of all the apps together, since a stored version may come from any of them.
    std::set<std::string> saved;
    const auto start = [&](App& app) {
        HistoryOptions options = options_in(dir, clock);
        options.checkpoint_after_bytes = 200;
        app.history = std::make_unique<History>(std::move(options));
        // A restarted app has no earlier save to build on, so its next one goes in as a whole
        // text.
        app.revision.clear();
    };
    for (std::size_t i = 0; i < apps.size(); ++i) {
        apps[i].text = random_characters(rng, 30);
        start(apps[i]);
    }
    std::uniform_int_distribution<std::size_t> which(0, apps.size() - 1);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int step = 0; step < 300; ++step) {
        App& app = apps[which(rng)];
        if (kind(rng) == 0 && step % 7 == 0) start(app);  // quits and starts again
        // Copied before the next line gives the app its new name; the changes need the old one.
        const std::string base = app.revision;
        // The name contains the app's index, as in "p0-1" and "p2-1", so no two apps ever use the
        // same name.
        app.revision = "p" + std::to_string(&app - apps.data()) + "-" + std::to_string(++app.named);
        std::vector<TextChange> changes = to_changes(random_edits(rng, app.text));
        const std::string text = join(app.text);
        saved.insert(text);
        // Without a base only a whole text is possible. Otherwise about one save in ten is a whole
        // text anyway, so both kinds mix.
        if (base.empty() || kind(rng) == 9)
            app.history->record_text("/n", app.revision, text);
        else
            app.history->record_changes("/n", base, app.revision, changes, text.size(), whole_of(text));
        clock.advance(1000);
    }
    // All the apps must have ended before the reader opens the store, or it would be refused as
    // long as one of them holds it.
    for (App& app : apps) app.history.reset();

    History reader(options_in(dir, clock));
    const std::vector<HistoryVersion> versions = reader.versions("/n").value();
    // Only saves made by the app that holds the store at the time are kept, so no exact number is
    // expected, just enough for the loop to mean something.
    ASSERT_GT(versions.size(), 20u);
    for (const HistoryVersion& version : versions) {
        const Result<std::string> rebuilt = reader.rebuild("/n", version.id);
        ASSERT_TRUE(rebuilt.ok()) << "version " << version.id << ": " << rebuilt.error();
        EXPECT_TRUE(saved.contains(rebuilt.value())) << "version " << version.id;
    }
}

TEST(History, without_an_attached_history_the_commands_say_so) {
    TempDir dir;
    AppState state;
    state.directory() = dir.str();
    Dispatcher dispatcher(state, nullptr);
    // The reply is a plain message; the dispatcher must not need a history to answer the command.
    EXPECT_EQ(call(dispatcher, "list_versions", {{"filename", "notes.txt"}}).reply.value,
              "There is no history of this note");
}

TEST(History, the_store_lives_in_the_state_folder) {
    const char* old_state = std::getenv("XDG_STATE_HOME");
    const char* old_home = std::getenv("HOME");
    // The values are copied because setenv may change or free the memory that getenv pointed to.
    // Afterwards the two pointers are only compared with null.
    const std::string saved_state = old_state ? old_state : "", saved_home = old_home ? old_home : "";
    // An empty or relative XDG_STATE_HOME is ignored, as the XDG rules ask, and the folder under
    // HOME is used instead.
    const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
        {"/s", "/h", "/s/app.zent.zent-2/history.sqlite"},
        {"", "/h", "/h/.local/state/app.zent.zent-2/history.sqlite"},
        {"relative", "/h", "/h/.local/state/app.zent.zent-2/history.sqlite"},
    };
    for (const auto& [state_home, home, expected] : cases) {
        ::setenv("XDG_STATE_HOME", state_home, 1);
        ::setenv("HOME", home, 1);
        // The path is asked for again in each case, so it must be worked out from the environment
        // on each call and not remembered. EXPECT lets the test go on after a mismatch, so the
        // variables are still restored below.
        EXPECT_EQ(default_history_path(), expected) << state_home;
    }
    // A variable that was not set before is removed and not set to an empty value, so later tests
    // find the environment as it was.
    old_state ? ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace zent

#pragma once
// Every saved version of a note, kept outside the notes folder in one SQLite store: the
// change sets that saves carry, plus a zstd-compressed whole text now and then, so that any
// version is rebuilt exactly and fast.
//
// Recording never blocks a save: the caller only queues the write, which one writer thread
// does later. A failed write makes the next version a whole text, so what is stored always
// rebuilds exactly. One process at a time writes a store: it holds a lock on it from its
// first use to its end, and any other runs without a history until that one is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/text/text_changes.hpp"

namespace zent {

// One stored version of a note: `time` in milliseconds since 1970, `size` in bytes.
struct HistoryVersion {
    std::int64_t id = 0;
    std::int64_t time = 0;
    std::uint64_t size = 0;
};

// One stored version, read in place: its checkpoint's text and the changes since, so that a
// large note's version is compared or sliced without being built whole.
struct StoredVersion {
    std::shared_ptr<const std::string> base;
    std::shared_ptr<const std::vector<TextChange>> changes;
    ChangedText text;  // over the two above
};

// What the user should know about the history; empty texts while all is well.
struct HistoryStatus {
    // Goes up with every change, so that of two reports the newer is known.
    std::uint64_t serial = 0;
    // Why versions are not being kept now; empty again once one is.
    std::string problem;
    // A damaged store was kept aside and a new one started: what happened and where the
    // old one is. Stays for the run.
    std::string set_aside;
    bool operator==(const HistoryStatus&) const = default;
};

struct HistoryOptions {
    std::string store_path;
    // A whole text is stored again once this many bytes of changes follow the last one...
    std::uint64_t checkpoint_after_bytes = 4u << 20;
    // ...or once the last one is this old.
    std::int64_t checkpoint_after_ms = 24ll * 60 * 60 * 1000;
    // Retention: every version of the last day, then one per hour for 30 days, then one
    // per day; the oldest go while the store holds more than this many bytes.
    std::uint64_t budget_bytes = 500ull << 20;
    // How often retention runs, on the writer, after a write.
    std::int64_t thin_every_ms = 60ll * 60 * 1000;
    // Thinning hands free pages back to the file system once they add up to this many
    // bytes, or to a quarter of the store.
    std::uint64_t shrink_after_free_bytes = 32u << 20;
    // How long a write waits for a store another program holds before setting it aside.
    int busy_timeout_ms = 2000;
    // Milliseconds since 1970; tests move time on.
    std::function<std::int64_t()> clock;
};

// $XDG_STATE_HOME/app.zent.zent-2/history.sqlite, else ~/.local/state/...; empty when
// neither variable is set.
std::string default_history_path();

class History {
public:
    explicit History(HistoryOptions options);
    ~History();  // finishes the queued writes
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Called with every change of the status, from whichever thread made it.
    void on_status(std::function<void(const HistoryStatus&)> report);
    HistoryStatus status();

    // A save replaced the note at `note` (its path, the key) with `text`. `revision` names
    // that text (empty: unnamed), so a later change-form save can continue from it. The
    // history keeps the text it is given as its newest whole text, shared, not copied.
    void record_text(const std::string& note, const std::string& revision, std::string text);
    void record_text(const std::string& note, const std::string& revision, std::shared_ptr<const std::string> text);
    // The note at `note` was read as `text`, named `revision`: changes may follow it. It
    // becomes a version unless it is the note's newest one already (it changed outside, or
    // the history is new).
    void record_loaded(const std::string& note, const std::string& revision, std::shared_ptr<const std::string> text);
    // A save applied `changes` to the text named `base`, giving a text of `size` bytes named
    // `revision`. Stores the changes when they continue the note's last recorded version of
    // this run, else the whole text, which `whole` gives only then.
    void record_changes(const std::string& note, const std::string& base, const std::string& revision,
                        const std::vector<TextChange>& changes, std::uint64_t size,
                        const std::function<std::shared_ptr<const std::string>()>& whole);

    // Retention keeps this many bytes from now on; a smaller budget thins the store at
    // once, after the queued writes, on the writer.
    void set_budget(std::uint64_t bytes);

    // Blocks until every write queued so far is done (tests and benchmarks).
    void flush();
    // Runs retention now, after the queued writes (tests and benchmarks).
    Status thin();

    // The note's versions, newest first.
    Result<std::vector<HistoryVersion>> versions(const std::string& note);
    // The exact bytes of one version.
    Result<std::string> rebuild(const std::string& note, std::int64_t id);
    // The same version, read in place.
    Result<StoredVersion> version(const std::string& note, std::int64_t id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zent

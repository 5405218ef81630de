#pragma once
// The history's own state, shared by its files: the recorder (history.cpp), the SQLite
// store's lifecycle (store.cpp), reading versions back (reader.cpp) and thinning
// (thinning.cpp). Nothing outside src/lib/history includes this.
#include <sqlite3.h>

#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "lib/history/history.hpp"
#include "lib/history/retention.hpp"

namespace zent {

namespace history_internal {

using Kind = VersionKind;
using Row = VersionRow;

// ---- SQLite, with statements that finalize themselves ----

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return stmt != nullptr; }
};

// A store error worth setting the store aside for: it cannot be read, or another program
// holds it past the wait.
inline bool store_is_unusable(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

struct StoreError {
    int code = SQLITE_OK;
    std::string text;
};

// The code of a store another process holds (no SQLite code is negative).
inline constexpr int kHeldElsewhere = -1;
// Why this process keeps no history while another holds the store.
inline constexpr const char* kHeldElsewhereText =
    "The history is being kept by another zent-2 that is running; this one keeps none until that one ends";

struct CheckpointJob {
    std::string note;
    // Shared with the saved text it came from: the kept checkpoint is not a second copy.
    std::shared_ptr<const std::string> text;
    std::int64_t time;
    // A text read from disk: stored only when it is not the newest version already.
    bool loaded = false;
    std::uint64_t chain = 0;
};
struct ChangesJob {
    std::string note;
    std::string data;
    std::uint64_t size;
    std::int64_t time;
};
using Job = std::variant<CheckpointJob, ChangesJob>;

// What the recording side knows of a note's last version in this run.
struct Chain {
    std::uint64_t serial = 0;
    std::string revision;
    std::uint64_t bytes_since_checkpoint = 0;
    std::int64_t checkpoint_time = 0;
};

}  // namespace history_internal

using namespace history_internal;  // NOLINT(google-build-using-namespace): the history's own files only

struct History::Impl {
    HistoryOptions options;

    // The recording side: guarded by chains_mutex, updated in the order saves happen.
    std::mutex chains_mutex;
    std::unordered_map<std::string, Chain> chains;
    std::uint64_t chain_serial = 0;

    // The store: guarded by db_mutex, written by the writer thread, read by callers.
    std::mutex db_mutex;
    sqlite3* db = nullptr;
    std::unordered_map<std::string, std::int64_t> note_ids;
    // Notes whose last queued version reached the current store, so changes may follow it.
    std::set<std::string> written;

    // The store's lock file, held from the first open to the end: one writer per store.
    int lock_fd = -1;

    std::mutex status_mutex;
    HistoryStatus status;
    std::function<void(const HistoryStatus&)> report;

    std::int64_t last_thinned = 0;

    // The whole text of the checkpoint last rebuilt from or written, kept under db_mutex:
    // the versions after it are rebuilt without reading and unpacking it again, which is
    // most of the work for a large note.
    struct Base {
        std::int64_t note = 0;
        std::int64_t id = 0;
        std::shared_ptr<const std::string> text;
    };
    std::optional<Base> base;

    asio::thread_pool writer{1};

    explicit Impl(HistoryOptions options_in) : options(std::move(options_in)) {
        if (!options.clock) {
            options.clock = [] {
                using namespace std::chrono;
                return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
            };
        }
    }

    ~Impl() {
        writer.join();
        close();
        release_lock();
    }

    void close() {
        if (db != nullptr) sqlite3_close_v2(db);
        db = nullptr;
        base.reset();
        note_ids.clear();
        written.clear();
    }

    // Changes the status and tells whoever listens, unless nothing changed.
    void update_status(const std::function<void(HistoryStatus&)>& change) {
        HistoryStatus told;
        std::function<void(const HistoryStatus&)> to_call;
        {
            std::lock_guard lock(status_mutex);
            HistoryStatus next = status;
            change(next);
            next.serial = status.serial;
            if (next == status) return;
            next.serial = status.serial + 1;
            status = next;
            told = status;
            to_call = report;
        }
        if (to_call) to_call(told);
    }
    void tell_problem(const std::string& text) {
        update_status([&](HistoryStatus& s) { s.problem = text; });
    }
    void clear_problem() {
        update_status([](HistoryStatus& s) { s.problem.clear(); });
    }

    // ---- the store's lifecycle (history/store.cpp); callers hold db_mutex ----
    StoreError last_error() const;
    std::optional<StoreError> take_lock();
    void release_lock();
    std::optional<StoreError> check();
    std::optional<StoreError> open();
    std::string set_aside();
    std::optional<StoreError> open_or_recreate();
    std::optional<StoreError> recreate(const StoreError& cause);
    Error unavailable();
    std::optional<std::int64_t> find_note(const std::string& note);
    bool insert(const std::string& note, std::int64_t time, std::uint64_t size, Kind kind, std::string_view data);

    std::int64_t pragma(const char* name);
    std::optional<StoreError> shrink();

    // ---- reading versions back (history/reader.cpp); callers hold db_mutex ----
    Result<std::shared_ptr<const std::string>> checkpoint_text(std::int64_t note_id, std::int64_t id);
    Result<StoredVersion> version_locked(std::int64_t note_id, std::int64_t id);

    // ---- thinning (history/thinning.cpp), on the writer holding db_mutex ----
    std::optional<StoreError> drop_old_versions();
    std::optional<StoreError> thin();

    // ---- recording (history/history.cpp) ----
    void break_chain(const std::string& note);
    void failed(const std::string& note, const StoreError& error);
    void write(Job& job);
    bool continues_newest(const CheckpointJob& loaded);
    void queue(Job job);
};

}  // namespace zent


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "lib/base/os_error.hpp"
#include "lib/history/history_impl.hpp"
#include "lib/os/os.hpp"
#include "lib/store/files.hpp"

namespace zent {

namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

StoreError History::Impl::last_error() const {
    if (db == nullptr) return {SQLITE_CANTOPEN, "the store could not be opened"};
    StoreError error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
    // "unable to open database file" alone does not say why: the system does.
    const int primary = error.code & 0xFF;
    const int system = sqlite3_system_errno(db);
    if (system != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
                        primary == SQLITE_FULL || primary == SQLITE_PERM))
        error.text += ": " + os_error_text(system);
    return error;
}

// The lock beside the store, taken without waiting: while another process holds it, this
// one neither writes nor reads the store (a reader would also set it aside when damaged).
// A lock file rather than SQLite's exclusive locking mode: it is held while this process
// lives, also between writes, and tells "another zent-2 has it" apart from a damaged or
// foreign-locked store, which only the holder may set aside. Callers hold db_mutex.
std::optional<StoreError> History::Impl::take_lock() {
    if (lock_fd >= 0) return std::nullopt;
    const std::string folder = folder_of(options.store_path);
    const std::string path = options.store_path + ".lock";
    const int fd = os::open_locked(path.c_str());
    if (fd < 0) {
        if (errno == EWOULDBLOCK) return StoreError{kHeldElsewhere, kHeldElsewhereText};
        if (errno == ENOLCK) return StoreError{SQLITE_CANTOPEN, "cannot lock " + path + ": " + os_error_text(errno)};
        return StoreError{SQLITE_CANTOPEN, "cannot write in " + folder + ": " + os_error_text(errno)};
    }
    lock_fd = fd;
    return std::nullopt;
}

void History::Impl::release_lock() {
    os::close_locked(lock_fd);
    lock_fd = -1;
}

// Damage anywhere in the file, not only in its header: SQLite's structural check reads
// every page once (bench/history reports its cost). The contents of stored texts are
// checked when they are rebuilt.
std::optional<StoreError> History::Impl::check() {
    Statement quick(db, "PRAGMA quick_check(1)");
    if (!quick.ok() || sqlite3_step(quick.stmt) != SQLITE_ROW) return last_error();
    const auto* said = reinterpret_cast<const char*>(sqlite3_column_text(quick.stmt, 0));
    std::string verdict = said != nullptr ? said : "";
    if (verdict == "ok") return std::nullopt;
    // "*** in database main ***\nOn tree page 5 cell 0: ...": the finding, on one line.
    if (verdict.starts_with("*** ")) verdict.erase(0, verdict.find('\n') + 1);
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');
    return StoreError{SQLITE_CORRUPT, verdict};
}

// Callers hold db_mutex.
std::optional<StoreError> History::Impl::open() {
    if (db != nullptr) return std::nullopt;
    if (options.store_path.empty()) return StoreError{SQLITE_CANTOPEN, "there is no folder to keep it in"};
    if (Status made = create_directories(folder_of(options.store_path)); !made)
        return StoreError{SQLITE_CANTOPEN, made.error()};
    if (std::optional<StoreError> held = take_lock()) return held;
    const int opened = sqlite3_open_v2(options.store_path.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        StoreError error = last_error();
        close();
        return error;
    }
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    // Free pages can be handed back after thinning (set before the first table exists;
    // an older store is converted by its first full vacuum).
    const char* setup =
        "PRAGMA auto_vacuum=INCREMENTAL;"
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS notes(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
        "CREATE TABLE IF NOT EXISTS versions(id INTEGER PRIMARY KEY, note INTEGER NOT NULL,"
        " time INTEGER NOT NULL, size INTEGER NOT NULL, kind INTEGER NOT NULL, data BLOB NOT NULL);"
        "CREATE INDEX IF NOT EXISTS versions_of_note ON versions(note, kind, id);";
    std::optional<StoreError> error;
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK)
        error = last_error();
    else
        error = check();
    if (error) close();
    return error;
}

// Moves the store and its side files out of the way under one dated name. Callers hold
// db_mutex. Returns the new name, or empty when even that failed.
std::string History::Impl::set_aside() {
    close();
    std::string aside = options.store_path + ".broken-" + std::to_string(options.clock());
    if (std::rename(options.store_path.c_str(), aside.c_str()) != 0) return {};
    for (const char* side : {"-wal", "-shm"}) {
        const std::string from = options.store_path + side;
        std::rename(from.c_str(), (aside + side).c_str());
    }
    return aside;
}

// Opens the store, setting an unusable one aside once and starting afresh.
std::optional<StoreError> History::Impl::open_or_recreate() {
    std::optional<StoreError> error = open();
    if (!error || !store_is_unusable(error->code)) return error;
    return recreate(*error);
}

std::optional<StoreError> History::Impl::recreate(const StoreError& cause) {
    const std::string aside = set_aside();
    if (aside.empty()) return cause;
    std::optional<StoreError> error = open();
    if (!error) {
        update_status([&](HistoryStatus& s) {
            s.set_aside = "The history was damaged (" + cause.text + "), so it was kept as " + aside +
                          " and a new one was started";
        });
        std::lock_guard lock(chains_mutex);
        chains.clear();
    }
    return error;
}

// A read that failed. A damaged store is set aside at once, as a write would do.
Error History::Impl::unavailable() {
    const StoreError error = last_error();
    const int primary = error.code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) recreate(error);
    return Error{"History is unavailable: " + error.text, ErrorCode::History};
}

std::optional<std::int64_t> History::Impl::find_note(const std::string& note) {
    if (const auto found = note_ids.find(note); found != note_ids.end()) return found->second;
    Statement select(db, "SELECT id FROM notes WHERE path = ?");
    if (!select.ok()) return std::nullopt;
    sqlite3_bind_text(select.stmt, 1, note.data(), static_cast<int>(note.size()), SQLITE_STATIC);
    if (sqlite3_step(select.stmt) != SQLITE_ROW) return std::nullopt;
    const std::int64_t id = sqlite3_column_int64(select.stmt, 0);
    note_ids[note] = id;
    return id;
}

// Writes one version; false with the store's error left in last_error().
bool History::Impl::insert(const std::string& note, std::int64_t time, std::uint64_t size, Kind kind,
                           std::string_view data) {
    std::optional<std::int64_t> note_id = find_note(note);
    if (!note_id) {
        Statement add(db, "INSERT INTO notes(path) VALUES (?)");
        if (!add.ok()) return false;
        sqlite3_bind_text(add.stmt, 1, note.data(), static_cast<int>(note.size()), SQLITE_STATIC);
        if (sqlite3_step(add.stmt) != SQLITE_DONE) return false;
        note_id = sqlite3_last_insert_rowid(db);
        note_ids[note] = *note_id;
    }
    Statement add(db, "INSERT INTO versions(note, time, size, kind, data) VALUES (?, ?, ?, ?, ?)");
    if (!add.ok()) return false;
    sqlite3_bind_int64(add.stmt, 1, *note_id);
    sqlite3_bind_int64(add.stmt, 2, time);
    sqlite3_bind_int64(add.stmt, 3, static_cast<sqlite3_int64>(size));
    sqlite3_bind_int(add.stmt, 4, static_cast<int>(kind));
    sqlite3_bind_blob64(add.stmt, 5, data.data(), data.size(), SQLITE_STATIC);
    return sqlite3_step(add.stmt) == SQLITE_DONE;
}

std::int64_t History::Impl::pragma(const char* name) {
    Statement read(db, name);
    return read.ok() && sqlite3_step(read.stmt) == SQLITE_ROW ? sqlite3_column_int64(read.stmt, 0) : -1;
}

// Deleted rows leave free pages behind, and the file keeps its size: once they add up
// to a lot, they are handed back and the file truncated. Only after thinning, on the
// writer, so no save waits for it.
std::optional<StoreError> History::Impl::shrink() {
    const std::int64_t free_pages = pragma("PRAGMA freelist_count");
    const std::int64_t page_size = pragma("PRAGMA page_size");
    const std::int64_t pages = pragma("PRAGMA page_count");
    if (free_pages <= 0 || page_size <= 0) return std::nullopt;
    const auto free_bytes = static_cast<std::uint64_t>(free_pages * page_size);
    if (free_bytes < options.shrink_after_free_bytes && free_pages * 4 < pages) return std::nullopt;
    // A store made before free pages could be handed back is rewritten once, whole.
    const char* reclaim =
        pragma("PRAGMA auto_vacuum") == 2 ? "PRAGMA incremental_vacuum" : "PRAGMA auto_vacuum=INCREMENTAL; VACUUM";
    if (sqlite3_exec(db, reclaim, nullptr, nullptr, nullptr) != SQLITE_OK) return last_error();
    // In WAL mode the file itself shrinks when the log is copied back.
    if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
        return last_error();
    return std::nullopt;
}

}  // namespace zent

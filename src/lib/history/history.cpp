#include "lib/history.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "lib/note_store.hpp"

namespace zent {

void to_json(nlohmann::ordered_json& j, const HistoryVersion& version) {
    j = nlohmann::ordered_json{{"id", version.id}, {"time", version.time}, {"size", version.size}};
}

std::string default_history_path() {
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        state = join_path(home, ".local/state");
    } else {
        return {};
    }
    return join_path(join_path(state, "app.zent.zent-2"), "history.sqlite");
}

namespace {

// How a version's data is stored.
enum class Kind : int { Checkpoint = 0, Changes = 1 };

// ---- change sets as compact bytes: per change, varints from, to, length, then the text ----

void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

bool get_varint(std::string_view& in, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

std::string encode_changes(const std::vector<TextChange>& changes) {
    std::string out;
    for (const TextChange& change : changes) {
        put_varint(out, change.from);
        put_varint(out, change.to);
        put_varint(out, change.insert.size());
        out += change.insert;
    }
    return out;
}

bool decode_changes(std::string_view in, std::vector<TextChange>& changes) {
    changes.clear();
    while (!in.empty()) {
        TextChange change;
        std::uint64_t length = 0;
        if (!get_varint(in, change.from) || !get_varint(in, change.to) || !get_varint(in, length) ||
            length > in.size())
            return false;
        change.insert.assign(in.substr(0, length));
        in.remove_prefix(length);
        changes.push_back(std::move(change));
    }
    return true;
}

std::string compress(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    // Compressing into a buffer of the bound size cannot fail.
    out.resize(ZSTD_isError(size) ? 0 : size);
    return out;
}

bool decompress(std::string_view data, std::string& text) {
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    text.resize(size);
    const std::size_t got = ZSTD_decompress(text.data(), text.size(), data.data(), data.size());
    return !ZSTD_isError(got) && got == size;
}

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
bool store_is_unusable(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

struct StoreError {
    int code = SQLITE_OK;
    std::string text;
};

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

}  // namespace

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

    std::mutex report_mutex;
    std::function<void(const std::string&)> report;
    bool reported = false;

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
    }

    void close() {
        if (db != nullptr) sqlite3_close_v2(db);
        db = nullptr;
        base.reset();
        note_ids.clear();
        written.clear();
    }

    void fail(const std::string& text) {
        std::function<void(const std::string&)> to_call;
        {
            std::lock_guard lock(report_mutex);
            if (reported || !report) return;
            reported = true;
            to_call = report;
        }
        to_call(text);
    }

    StoreError last_error() const {
        return {db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN,
                db != nullptr ? sqlite3_errmsg(db) : "the store could not be opened"};
    }

    // Callers hold db_mutex.
    std::optional<StoreError> open() {
        if (db != nullptr) return std::nullopt;
        if (options.store_path.empty()) return StoreError{SQLITE_CANTOPEN, "there is no folder to keep it in"};
        const auto slash = options.store_path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            if (Status made = create_directories(options.store_path.substr(0, slash)); !made)
                return StoreError{SQLITE_CANTOPEN, made.error()};
        }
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
        if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
            StoreError error = last_error();
            close();
            return error;
        }
        return std::nullopt;
    }

    // Moves the store and its side files out of the way under one dated name. Callers hold
    // db_mutex. Returns the new name, or empty when even that failed.
    std::string set_aside() {
        close();
        const std::string aside = options.store_path + ".broken-" + std::to_string(options.clock());
        if (std::rename(options.store_path.c_str(), aside.c_str()) != 0) return {};
        for (const char* side : {"-wal", "-shm"}) {
            const std::string from = options.store_path + side;
            std::rename(from.c_str(), (aside + side).c_str());
        }
        return aside;
    }

    // Opens the store, setting an unusable one aside once and starting afresh.
    std::optional<StoreError> open_or_recreate() {
        std::optional<StoreError> error = open();
        if (!error || !store_is_unusable(error->code)) return error;
        return recreate(*error);
    }

    std::optional<StoreError> recreate(const StoreError& cause) {
        const std::string aside = set_aside();
        if (aside.empty()) return cause;
        std::optional<StoreError> error = open();
        if (!error) {
            fail("The history was unreadable (" + cause.text + "); it was set aside as " + aside +
                 " and a new one started");
            std::lock_guard lock(chains_mutex);
            chains.clear();
        }
        return error;
    }

    std::optional<std::int64_t> find_note(const std::string& note) {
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
    bool insert(const std::string& note, std::int64_t time, std::uint64_t size, Kind kind, std::string_view data) {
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

    // The next version of this note must be a whole text.
    void break_chain(const std::string& note) {
        {
            std::lock_guard lock(chains_mutex);
            chains.erase(note);
        }
        written.erase(note);
    }

    // On the writer thread.
    void write(Job& job) {
        const bool is_checkpoint = std::holds_alternative<CheckpointJob>(job);
        const std::string& note = is_checkpoint ? std::get<CheckpointJob>(job).note : std::get<ChangesJob>(job).note;
        if (is_checkpoint && std::get<CheckpointJob>(job).loaded) {
            // Usually the newest version already: then there is nothing to compress or write.
            std::lock_guard lock(db_mutex);
            if (open_or_recreate() == std::nullopt && continues_newest(std::get<CheckpointJob>(job))) {
                written.insert(note);
                return;
            }
        }
        std::string compressed;
        if (is_checkpoint) compressed = compress(*std::get<CheckpointJob>(job).text);

        std::lock_guard lock(db_mutex);
        // Changes that follow a version the store does not hold would rebuild wrongly.
        if (!is_checkpoint && !written.contains(note)) {
            break_chain(note);
            return;
        }
        auto attempt = [&]() -> bool {
            if (is_checkpoint) {
                const auto& checkpoint = std::get<CheckpointJob>(job);
                return insert(note, checkpoint.time, checkpoint.text->size(), Kind::Checkpoint, compressed);
            }
            const auto& changes = std::get<ChangesJob>(job);
            return insert(note, changes.time, changes.size, Kind::Changes, changes.data);
        };
        std::optional<StoreError> error = open_or_recreate();
        if (!error && !attempt()) {
            error = last_error();
            // A whole text can start the fresh store; changes cannot.
            if (store_is_unusable(error->code)) {
                error = recreate(*error);
                if (!error && (!is_checkpoint || !attempt())) error = StoreError{SQLITE_ERROR, "a version was lost"};
            }
        }
        if (error) {
            break_chain(note);
            fail("The history could not be saved: " + error->text + " (the note itself was saved)");
            return;
        }
        written.insert(note);
        if (is_checkpoint) {
            // The next rebuilds start from it: kept instead of read back and unpacked.
            base.reset();
            if (const std::optional<std::int64_t> note_id = find_note(note))
                base = Base{*note_id, sqlite3_last_insert_rowid(db), std::get<CheckpointJob>(job).text};
        }
        const std::int64_t now = options.clock();
        if (now - last_thinned >= options.thin_every_ms) {
            last_thinned = now;
            if (std::optional<StoreError> thinned = thin())
                fail("The history could not be thinned: " + thinned->text + " (the note itself was saved)");
        }
    }

    // True when the loaded text is the note's newest version already: the chain then goes
    // on from it, counting the changes stored since its last whole text.
    bool continues_newest(const CheckpointJob& loaded) {
        const std::optional<std::int64_t> note_id = find_note(loaded.note);
        if (!note_id) return false;
        Statement newest(db,
                         "SELECT id, size, (SELECT max(id) FROM versions WHERE note = ?1 AND kind = 0) FROM versions "
                         "WHERE note = ?1 ORDER BY id DESC LIMIT 1");
        if (!newest.ok()) return false;
        sqlite3_bind_int64(newest.stmt, 1, *note_id);
        if (sqlite3_step(newest.stmt) != SQLITE_ROW) return false;
        const std::int64_t id = sqlite3_column_int64(newest.stmt, 0);
        const auto size = static_cast<std::uint64_t>(sqlite3_column_int64(newest.stmt, 1));
        const std::int64_t checkpoint = sqlite3_column_int64(newest.stmt, 2);
        if (size != loaded.text->size()) return false;
        // Compared in place: a large note is not built whole for it.
        Result<StoredVersion> newest_version = version_locked(*note_id, id);
        if (!newest_version || newest_version.value().text.change_from(*loaded.text)) return false;
        // The host holds the note once: a newest whole text gives way to the loaded one, equal
        // to it; an older one unpacked only for this comparison goes, and is unpacked again
        // when a version is shown.
        if (id == checkpoint) base = Base{*note_id, id, loaded.text};
        else base.reset();
        Statement since(db,
                        "SELECT (SELECT time FROM versions WHERE id = ?2), coalesce(sum(length(data)), 0) FROM versions "
                        "WHERE note = ?1 AND id > ?2");
        if (!since.ok()) return false;
        sqlite3_bind_int64(since.stmt, 1, *note_id);
        sqlite3_bind_int64(since.stmt, 2, checkpoint);
        if (sqlite3_step(since.stmt) != SQLITE_ROW) return false;
        std::lock_guard lock(chains_mutex);
        if (const auto found = chains.find(loaded.note); found != chains.end() && found->second.serial == loaded.chain) {
            found->second.checkpoint_time = sqlite3_column_int64(since.stmt, 0);
            found->second.bytes_since_checkpoint += static_cast<std::uint64_t>(sqlite3_column_int64(since.stmt, 1));
        }
        return true;
    }

    // The whole text of one stored checkpoint, by its version id. Callers hold db_mutex.
    Result<std::shared_ptr<const std::string>> checkpoint_text(std::int64_t note_id, std::int64_t id) {
        if (base && base->note == note_id && base->id == id) return base->text;
        Statement select(db, "SELECT kind, data FROM versions WHERE id = ?");
        if (!select.ok()) return Error{"History is unavailable: " + last_error().text};
        sqlite3_bind_int64(select.stmt, 1, id);
        if (sqlite3_step(select.stmt) != SQLITE_ROW) return Error{"History is unavailable: " + last_error().text};
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.stmt, 1));
        const std::string_view data(bytes == nullptr ? "" : bytes,
                                    static_cast<std::size_t>(sqlite3_column_bytes(select.stmt, 1)));
        // The old one goes first: two whole texts of a large note are not held at once.
        base.reset();
        auto text = std::make_shared<std::string>();
        if (static_cast<Kind>(sqlite3_column_int(select.stmt, 0)) != Kind::Checkpoint || !decompress(data, *text))
            return Error{"This version cannot be rebuilt: the history is damaged"};
        base = Base{note_id, id, text};
        return std::shared_ptr<const std::string>(std::move(text));
    }

    // One version, read in place. Callers hold db_mutex with the store open.
    Result<StoredVersion> version_locked(std::int64_t note_id, std::int64_t id) {
        const Error missing{"This version is no longer in the history"};
        const Error damaged{"This version cannot be rebuilt: the history is damaged"};
        // The last whole text at or before the version, then every change set up to it.
        // A whole text's data is not read here (it is often kept already): selected, SQLite
        // would copy its megabytes out with the row.
        Statement select(db,
                         "SELECT id, kind, size, CASE kind WHEN 1 THEN data END FROM versions WHERE note = ?1 AND "
                         "id <= ?2 AND id >= (SELECT max(id) FROM versions WHERE note = ?1 AND kind = 0 AND id <= ?2) "
                         "ORDER BY id");
        if (!select.ok()) return Error{"History is unavailable: " + last_error().text};
        sqlite3_bind_int64(select.stmt, 1, note_id);
        sqlite3_bind_int64(select.stmt, 2, id);
        std::int64_t checkpoint = 0;
        std::vector<std::vector<TextChange>> changes;
        std::int64_t last_id = 0;
        std::uint64_t last_size = 0;
        int step;
        while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
            last_id = sqlite3_column_int64(select.stmt, 0);
            const auto kind = static_cast<Kind>(sqlite3_column_int(select.stmt, 1));
            last_size = static_cast<std::uint64_t>(sqlite3_column_int64(select.stmt, 2));
            if (checkpoint == 0) {
                // Its text is read below, or taken from the one kept from last time.
                if (kind != Kind::Checkpoint) return damaged;
                checkpoint = last_id;
                continue;
            }
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.stmt, 3));
            const std::string_view data(bytes == nullptr ? "" : bytes,
                                        static_cast<std::size_t>(sqlite3_column_bytes(select.stmt, 3)));
            if (kind != Kind::Changes || !decode_changes(data, changes.emplace_back())) return damaged;
        }
        if (step != SQLITE_DONE) return Error{"History is unavailable: " + last_error().text};
        if (checkpoint == 0 || last_id != id) return missing;
        Result<std::shared_ptr<const std::string>> start = checkpoint_text(note_id, checkpoint);
        if (!start) return Error{start.error()};
        // Applied one by one, thousands of small change sets would each move the text's tail;
        // composed in pairs, then applied once, they pass over the text once.
        while (changes.size() > 1) {
            std::vector<std::vector<TextChange>> paired;
            paired.reserve(changes.size() / 2 + 1);
            for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
                std::optional<std::vector<TextChange>> both = compose_changes(changes[i], changes[i + 1]);
                if (!both) return damaged;
                paired.push_back(std::move(*both));
            }
            if (changes.size() % 2 == 1) paired.push_back(std::move(changes.back()));
            changes = std::move(paired);
        }
        StoredVersion version;
        version.base = std::move(start.value());
        version.changes = std::make_shared<const std::vector<TextChange>>(changes.empty() ? std::vector<TextChange>{}
                                                                                          : std::move(changes.front()));
        std::optional<ChangedText> text = ChangedText::of(*version.base, *version.changes);
        if (!text || text->size() != last_size) return damaged;
        version.text = std::move(*text);
        return version;
    }

    // ---- retention ----

    struct Row {
        std::int64_t id = 0;
        std::int64_t note = 0;
        std::int64_t time = 0;
        Kind kind = Kind::Checkpoint;
        std::uint64_t bytes = 0;
        bool keep = true;
    };

    // Which versions retention keeps: all of the last day, then the last of each hour for
    // 30 days, then the last of each local day; then, while the store is over its budget,
    // the oldest go, though never a note's newest.
    static void choose(std::vector<Row>& rows, std::int64_t now, std::uint64_t budget) {
        constexpr std::int64_t hour = 60ll * 60 * 1000;
        auto day_of = [](std::int64_t time) {
            const std::time_t seconds = static_cast<std::time_t>(time / 1000);
            std::tm local{};
            localtime_r(&seconds, &local);
            return (local.tm_year + 1900) * 1000 + local.tm_yday;
        };
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[i];
            const Row* next = i + 1 < rows.size() && rows[i + 1].note == row.note ? &rows[i + 1] : nullptr;
            const std::int64_t age = now - row.time;
            if (next == nullptr || age < 24 * hour) {
                row.keep = true;
            } else if (age < 30 * 24 * hour) {
                row.keep = next->time / hour != row.time / hour;
            } else {
                row.keep = day_of(next->time) != day_of(row.time);
            }
            if (row.keep) total += row.bytes;
        }
        if (total <= budget) return;
        std::vector<Row*> oldest_first;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool newest = i + 1 == rows.size() || rows[i + 1].note != rows[i].note;
            if (rows[i].keep && !newest) oldest_first.push_back(&rows[i]);
        }
        std::stable_sort(oldest_first.begin(), oldest_first.end(),
                         [](const Row* a, const Row* b) { return a->time < b->time; });
        for (Row* row : oldest_first) {
            if (total <= budget) break;
            row->keep = false;
            total -= row->bytes;
        }
    }

    // Drops the versions retention lets go. Each kept version still rebuilds exactly: the
    // change sets of dropped versions are composed into the next kept one, which becomes a
    // whole text when the one it grew from is gone.
    std::optional<StoreError> drop_old_versions() {
        std::vector<Row> rows;
        {
            Statement select(db, "SELECT id, note, time, kind, length(data) FROM versions ORDER BY note, id");
            if (!select.ok()) return last_error();
            int step;
            while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
                rows.push_back({sqlite3_column_int64(select.stmt, 0), sqlite3_column_int64(select.stmt, 1),
                                sqlite3_column_int64(select.stmt, 2), static_cast<Kind>(sqlite3_column_int(select.stmt, 3)),
                                static_cast<std::uint64_t>(sqlite3_column_int64(select.stmt, 4))});
            }
            if (step != SQLITE_DONE) return last_error();
        }
        choose(rows, options.clock(), options.budget_bytes);
        if (std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.keep; })) return std::nullopt;

        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return last_error();
        Statement read(db, "SELECT data FROM versions WHERE id = ?");
        Statement drop(db, "DELETE FROM versions WHERE id = ?");
        Statement rewrite(db, "UPDATE versions SET kind = ?, data = ? WHERE id = ?");
        auto fail_with = [&](StoreError error) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return error;
        };
        if (!read.ok() || !drop.ok() || !rewrite.ok()) return fail_with(last_error());
        auto data_of = [&](std::int64_t id, std::string& data) -> bool {
            sqlite3_reset(read.stmt);
            sqlite3_bind_int64(read.stmt, 1, id);
            if (sqlite3_step(read.stmt) != SQLITE_ROW) return false;
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(read.stmt, 0));
            data.assign(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(read.stmt, 0)));
            return true;
        };
        auto run = [](Statement& statement) {
            const int code = sqlite3_step(statement.stmt);
            sqlite3_reset(statement.stmt);
            return code == SQLITE_DONE;
        };
        const StoreError damaged{SQLITE_CORRUPT, "a version could not be read back"};

        // Walking each note's versions in order: `carry` turns the last kept version (or,
        // when `lost_base` holds one, a dropped whole text) into the current one.
        std::int64_t note = -1;
        std::vector<TextChange> carry;
        bool carrying = false;
        std::optional<std::string> lost_base;  // compressed
        std::string data;
        std::vector<TextChange> changes;
        for (const Row& row : rows) {
            if (row.note != note) {
                note = row.note;
                carry.clear();
                carrying = false;
                lost_base.reset();
            }
            if (row.kind == Kind::Checkpoint) {
                carry.clear();
                carrying = false;
                lost_base.reset();
                if (!row.keep) {
                    if (!data_of(row.id, data)) return fail_with(damaged);
                    lost_base = std::move(data);
                }
            } else if (row.keep && !carrying && !lost_base) {
                // Follows a kept version directly: nothing to do.
            } else {
                if (!data_of(row.id, data) || !decode_changes(data, changes)) return fail_with(damaged);
                std::optional<std::vector<TextChange>> composed =
                    carrying ? compose_changes(carry, changes) : std::optional(std::move(changes));
                if (!composed) return fail_with(damaged);
                carry = std::move(*composed);
                carrying = true;
                if (row.keep) {
                    sqlite3_bind_int64(rewrite.stmt, 3, row.id);
                    std::string stored;
                    if (lost_base) {
                        std::string text;
                        if (!decompress(*lost_base, text) || !apply_changes(text, carry)) return fail_with(damaged);
                        stored = compress(text);
                        sqlite3_bind_int(rewrite.stmt, 1, static_cast<int>(Kind::Checkpoint));
                    } else {
                        stored = encode_changes(carry);
                        sqlite3_bind_int(rewrite.stmt, 1, static_cast<int>(Kind::Changes));
                    }
                    sqlite3_bind_blob64(rewrite.stmt, 2, stored.data(), stored.size(), SQLITE_STATIC);
                    if (!run(rewrite)) return fail_with(last_error());
                    carry.clear();
                    carrying = false;
                    lost_base.reset();
                }
            }
            if (!row.keep) {
                sqlite3_bind_int64(drop.stmt, 1, row.id);
                if (!run(drop)) return fail_with(last_error());
            }
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail_with(last_error());
        return std::nullopt;
    }

    // Retention, then the space it freed handed back. On the writer thread, holding db_mutex.
    std::optional<StoreError> thin() {
        if (std::optional<StoreError> error = drop_old_versions()) return error;
        return shrink();
    }

    std::int64_t pragma(const char* name) {
        Statement read(db, name);
        return read.ok() && sqlite3_step(read.stmt) == SQLITE_ROW ? sqlite3_column_int64(read.stmt, 0) : -1;
    }

    // Deleted rows leave free pages behind, and the file keeps its size: once they add up
    // to a lot, they are handed back and the file truncated. Only after thinning, on the
    // writer, so no save waits for it.
    std::optional<StoreError> shrink() {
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

    void queue(Job job) {
        asio::post(writer, [this, job = std::move(job)]() mutable { write(job); });
    }
};

History::History(HistoryOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

History::~History() = default;

void History::on_failure(std::function<void(const std::string&)> report) {
    std::lock_guard lock(impl_->report_mutex);
    impl_->report = std::move(report);
}

void History::record_text(const std::string& note, const std::string& revision, std::string text) {
    record_text(note, revision, std::make_shared<const std::string>(std::move(text)));
}

void History::record_text(const std::string& note, const std::string& revision, std::shared_ptr<const std::string> text) {
    const std::int64_t now = impl_->options.clock();
    {
        std::lock_guard lock(impl_->chains_mutex);
        impl_->chains[note] = Chain{++impl_->chain_serial, revision, 0, now};
    }
    impl_->queue(CheckpointJob{note, std::move(text), now});
}

void History::record_loaded(const std::string& note, const std::string& revision, std::shared_ptr<const std::string> text) {
    const std::int64_t now = impl_->options.clock();
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(impl_->chains_mutex);
        serial = ++impl_->chain_serial;
        impl_->chains[note] = Chain{serial, revision, 0, now};
    }
    impl_->queue(CheckpointJob{note, std::move(text), now, true, serial});
}

void History::record_changes(const std::string& note, const std::string& base, const std::string& revision,
                             std::vector<TextChange> changes, std::uint64_t size,
                             const std::function<std::shared_ptr<const std::string>()>& whole) {
    const std::int64_t now = impl_->options.clock();
    const std::uint64_t changed = changed_bytes(changes);
    {
        std::lock_guard lock(impl_->chains_mutex);
        const auto found = impl_->chains.find(note);
        if (found != impl_->chains.end() && !base.empty() && found->second.revision == base &&
            found->second.bytes_since_checkpoint + changed < impl_->options.checkpoint_after_bytes &&
            now - found->second.checkpoint_time < impl_->options.checkpoint_after_ms) {
            found->second.revision = revision;
            found->second.bytes_since_checkpoint += changed;
            impl_->queue(ChangesJob{note, encode_changes(changes), size, now});
            return;
        }
    }
    record_text(note, revision, whole());
}

void History::flush() {
    std::promise<void> done;
    asio::post(impl_->writer, [&done] { done.set_value(); });
    done.get_future().wait();
}

Result<std::vector<HistoryVersion>> History::versions(const std::string& note) {
    std::lock_guard lock(impl_->db_mutex);
    if (std::optional<StoreError> error = impl_->open_or_recreate()) return Error{"History is unavailable: " + error->text};
    std::vector<HistoryVersion> list;
    const std::optional<std::int64_t> note_id = impl_->find_note(note);
    if (!note_id) return list;
    Statement select(impl_->db, "SELECT id, time, size FROM versions WHERE note = ? ORDER BY id DESC");
    if (!select.ok()) return Error{"History is unavailable: " + impl_->last_error().text};
    sqlite3_bind_int64(select.stmt, 1, *note_id);
    int step;
    while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        list.push_back({sqlite3_column_int64(select.stmt, 0), sqlite3_column_int64(select.stmt, 1),
                        static_cast<std::uint64_t>(sqlite3_column_int64(select.stmt, 2))});
    }
    if (step != SQLITE_DONE) return Error{"History is unavailable: " + impl_->last_error().text};
    return list;
}

Result<StoredVersion> History::version(const std::string& note, std::int64_t id) {
    std::lock_guard lock(impl_->db_mutex);
    if (std::optional<StoreError> error = impl_->open_or_recreate()) return Error{"History is unavailable: " + error->text};
    const std::optional<std::int64_t> note_id = impl_->find_note(note);
    if (!note_id) return Error{"This version is no longer in the history"};
    return impl_->version_locked(*note_id, id);
}

Result<std::string> History::rebuild(const std::string& note, std::int64_t id) {
    Result<StoredVersion> version = this->version(note, id);
    if (!version) return Error{version.error()};
    return version.value().text.str();
}

Status History::thin() {
    std::promise<std::optional<StoreError>> done;
    asio::post(impl_->writer, [this, &done] {
        std::lock_guard lock(impl_->db_mutex);
        std::optional<StoreError> error = impl_->open_or_recreate();
        if (!error) error = impl_->thin();
        done.set_value(std::move(error));
    });
    if (std::optional<StoreError> error = done.get_future().get()) return Error{"The history could not be thinned: " + error->text};
    return ok_status();
}

}  // namespace zent

/*
 * Thins the stored history and hands the freed space back. Both public entry points queue a job on
 * the single writer thread, which takes db_mutex, so thinning runs between writes. The job lists
 * the versions, lets choose_kept mark them, then deletes and rewrites rows inside one transaction
 * before shrinking the file. One entry point reports failure through the status, the other waits
 * and returns it.
 */
#include <asio/post.hpp>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "lib/history/compression.hpp"
#include "lib/history/history_impl.hpp"
#include "lib/text/change_codec.hpp"

namespace zent {

// Drops the versions retention lets go. Each kept version still rebuilds exactly: the
// change sets of dropped versions are composed into the next kept one, which becomes a
// whole text when the one it grew from is gone.
std::optional<StoreError> History::Impl::drop_old_versions() {
    std::vector<Row> rows;
    {
        // choose_kept and the walk below both rely on this order. length(data) counts bytes as
        // stored, so the budget is compared with stored data, not with the size of the texts.
        Statement select(db, "SELECT id, note, time, kind, length(data) FROM versions ORDER BY note, id");
        if (!select.ok()) return last_error();
        int step;
        while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int64(select.stmt, 0), sqlite3_column_int64(select.stmt, 1),
                            sqlite3_column_int64(select.stmt, 2), static_cast<Kind>(sqlite3_column_int(select.stmt, 3)),
                            static_cast<std::uint64_t>(sqlite3_column_int64(select.stmt, 4))});
        }
        // A list cut short by an error must not be used: the last row read of a note would pass
        // for its newest.
        if (step != SQLITE_DONE) return last_error();
    }
    choose_kept(rows, options.clock(), options.budget_bytes);
    if (std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.keep; })) return std::nullopt;

    // Deletes and rewrites land together or not at all, since a change set is useless once the
    // version it follows is gone.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return last_error();
    Statement read(db, "SELECT data FROM versions WHERE id = ?");
    Statement drop(db, "DELETE FROM versions WHERE id = ?");
    Statement rewrite(db, "UPDATE versions SET kind = ?, data = ? WHERE id = ?");
    // The error is passed by value, so it is read before ROLLBACK can replace the connection's
    // last error.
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
    // A text that fails to decode sets no SQLite error, so last_error() could not describe it.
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
        // A whole text depends on nothing before it, so changes carried from dropped versions end
        // here.
        if (row.kind == Kind::Checkpoint) {
            carry.clear();
            carrying = false;
            lost_base.reset();
            if (!row.keep) {
                if (!data_of(row.id, data)) return fail_with(damaged);
                // Kept compressed, and unpacked only if a later kept change set needs it.
                lost_base = std::move(data);
            }
        } else if (row.keep && !carrying && !lost_base) {
            // Follows a kept version directly: nothing to do.
        } else {
            if (!data_of(row.id, data) || !decode_changes(data, changes)) return fail_with(damaged);
            // With whole text 1 kept, changes 2 dropped and changes 3 kept, 3 is stored as 2 and 3
            // composed. With 1 dropped as well, they are applied to its text and 3 becomes a
            // checkpoint.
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
                // The rewritten row still yields the same text, so a kept change set right after
                // it fits unaltered.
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
std::optional<StoreError> History::Impl::thin() {
    // Shrinking waits for the commit, because VACUUM cannot run inside a transaction.
    if (std::optional<StoreError> error = drop_old_versions()) return error;
    return shrink();
}

// Returns at once; only a smaller budget thins right away, since a larger one makes nothing more
// to drop.
void History::set_budget(std::uint64_t bytes) {
    asio::post(impl_->writer, [this, bytes] {
        const bool smaller = bytes < impl_->options.budget_bytes;
        impl_->options.budget_bytes = bytes;
        std::lock_guard lock(impl_->db_mutex);
        // A store not opened yet is thinned after its first write anyway.
        if (!smaller || impl_->db == nullptr) return;
        impl_->last_thinned = impl_->options.clock();
        if (std::optional<StoreError> thinned = impl_->thin())
            impl_->tell_problem("The history could not be thinned: " + thinned->text);
    });
}

// Blocks until the writer has run the job, which keeps `done` alive for it. Called on the writer
// thread itself, it would wait forever.
Status History::thin() {
    std::promise<std::optional<StoreError>> done;
    asio::post(impl_->writer, [this, &done] {
        std::lock_guard lock(impl_->db_mutex);
        std::optional<StoreError> error = impl_->open_or_recreate();
        if (!error) error = impl_->thin();
        done.set_value(std::move(error));
    });
    if (std::optional<StoreError> error = done.get_future().get())
        return Error{"The history could not be thinned: " + error->text, ErrorCode::History};
    return ok_status();
}

}  // namespace zent

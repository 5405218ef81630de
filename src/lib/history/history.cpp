#include "lib/history/history.hpp"

#include <asio/post.hpp>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/paths.hpp"
#include "lib/history/compression.hpp"
#include "lib/history/history_impl.hpp"
#include "lib/text/change_codec.hpp"

namespace zent {

std::string default_history_path() {
    const std::string state = state_home();
    if (state.empty()) return {};
    return join_path(join_path(state, "app.zent.zent-2"), "history.sqlite");
}

// The next version of this note must be a whole text.
void History::Impl::break_chain(const std::string& note) {
    {
        std::lock_guard lock(chains_mutex);
        chains.erase(note);
    }
    written.erase(note);
}

// A write that failed: the next version is a whole text, and the user is told why.
void History::Impl::failed(const std::string& note, const StoreError& error) {
    break_chain(note);
    tell_problem(error.code == kHeldElsewhere
                     ? error.text
                     : "The history could not be saved: " + error.text + " (the note itself was saved)");
}

// On the writer thread.
void History::Impl::write(Job& job) {
    const bool is_checkpoint = std::holds_alternative<CheckpointJob>(job);
    const std::string& note = is_checkpoint ? std::get<CheckpointJob>(job).note : std::get<ChangesJob>(job).note;
    {
        // A store that cannot be had is known before a large text is compressed for it.
        std::lock_guard lock(db_mutex);
        if (std::optional<StoreError> error = open_or_recreate()) {
            failed(note, *error);
            return;
        }
        // Usually the newest version already: then there is nothing to compress or write.
        if (is_checkpoint && std::get<CheckpointJob>(job).loaded && continues_newest(std::get<CheckpointJob>(job))) {
            written.insert(note);
            clear_problem();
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
        failed(note, *error);
        return;
    }
    written.insert(note);
    clear_problem();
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
            tell_problem("The history could not be thinned: " + thinned->text + " (the note itself was saved)");
    }
}

// True when the loaded text is the note's newest version already: the chain then goes
// on from it, counting the changes stored since its last whole text.
bool History::Impl::continues_newest(const CheckpointJob& loaded) {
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
    if (id == checkpoint)
        base = Base{*note_id, id, loaded.text};
    else
        base.reset();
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

void History::Impl::queue(Job job) {
    asio::post(writer, [this, job = std::move(job)]() mutable { write(job); });
}

History::History(HistoryOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

History::~History() = default;

void History::on_status(std::function<void(const HistoryStatus&)> report) {
    std::lock_guard lock(impl_->status_mutex);
    impl_->report = std::move(report);
}

HistoryStatus History::status() {
    std::lock_guard lock(impl_->status_mutex);
    return impl_->status;
}

void History::record_text(const std::string& note, const std::string& revision, std::string text) {
    record_text(note, revision, std::make_shared<const std::string>(std::move(text)));
}

void History::record_text(const std::string& note, const std::string& revision,
                          std::shared_ptr<const std::string> text) {
    const std::int64_t now = impl_->options.clock();
    {
        std::lock_guard lock(impl_->chains_mutex);
        impl_->chains[note] = Chain{++impl_->chain_serial, revision, 0, now};
    }
    impl_->queue(CheckpointJob{note, std::move(text), now});
}

void History::record_loaded(const std::string& note, const std::string& revision,
                            std::shared_ptr<const std::string> text) {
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
                             const std::vector<TextChange>& changes, std::uint64_t size,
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

}  // namespace zent

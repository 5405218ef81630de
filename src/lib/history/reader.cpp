#include <optional>
#include <string>
#include <vector>

#include "lib/history/compression.hpp"
#include "lib/history/history_impl.hpp"
#include "lib/text/change_codec.hpp"

namespace zent {

// The whole text of one stored checkpoint, by its version id. Callers hold db_mutex.
Result<std::shared_ptr<const std::string>> History::Impl::checkpoint_text(std::int64_t note_id, std::int64_t id) {
    if (base && base->note == note_id && base->id == id) return base->text;
    Statement select(db, "SELECT kind, data FROM versions WHERE id = ?");
    if (!select.ok()) return unavailable();
    sqlite3_bind_int64(select.stmt, 1, id);
    if (sqlite3_step(select.stmt) != SQLITE_ROW) return unavailable();
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.stmt, 1));
    const std::string_view data(bytes == nullptr ? "" : bytes,
                                static_cast<std::size_t>(sqlite3_column_bytes(select.stmt, 1)));
    // The old one goes first: two whole texts of a large note are not held at once.
    base.reset();
    auto text = std::make_shared<std::string>();
    if (static_cast<Kind>(sqlite3_column_int(select.stmt, 0)) != Kind::Checkpoint || !decompress(data, *text))
        return Error{"This version cannot be rebuilt: the history is damaged", ErrorCode::History};
    base = Base{note_id, id, text};
    return std::shared_ptr<const std::string>(std::move(text));
}

// One version, read in place. Callers hold db_mutex with the store open.
Result<StoredVersion> History::Impl::version_locked(std::int64_t note_id, std::int64_t id) {
    const Error missing{"This version is no longer in the history", ErrorCode::History};
    const Error damaged{"This version cannot be rebuilt: the history is damaged", ErrorCode::History};
    // The last whole text at or before the version, then every change set up to it.
    // A whole text's data is not read here (it is often kept already): selected, SQLite
    // would copy its megabytes out with the row.
    Statement select(db,
                     "SELECT id, kind, size, CASE kind WHEN 1 THEN data END FROM versions WHERE note = ?1 AND "
                     "id <= ?2 AND id >= (SELECT max(id) FROM versions WHERE note = ?1 AND kind = 0 AND id <= ?2) "
                     "ORDER BY id");
    if (!select.ok()) return unavailable();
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
    if (step != SQLITE_DONE) return unavailable();
    if (checkpoint == 0 || last_id != id) return missing;
    Result<std::shared_ptr<const std::string>> start = checkpoint_text(note_id, checkpoint);
    if (!start) return start.failure();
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

namespace {

Error unavailable_store(const StoreError& error) {
    if (error.code == kHeldElsewhere) return Error{error.text, ErrorCode::History};
    return Error{"History is unavailable: " + error.text, ErrorCode::History};
}

}  // namespace

Result<std::vector<HistoryVersion>> History::versions(const std::string& note) {
    std::lock_guard lock(impl_->db_mutex);
    if (std::optional<StoreError> error = impl_->open_or_recreate()) return unavailable_store(*error);
    std::vector<HistoryVersion> list;
    const std::optional<std::int64_t> note_id = impl_->find_note(note);
    if (!note_id) return list;
    Statement select(impl_->db, "SELECT id, time, size FROM versions WHERE note = ? ORDER BY id DESC");
    if (!select.ok()) return impl_->unavailable();
    sqlite3_bind_int64(select.stmt, 1, *note_id);
    int step;
    while ((step = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        list.push_back({sqlite3_column_int64(select.stmt, 0), sqlite3_column_int64(select.stmt, 1),
                        static_cast<std::uint64_t>(sqlite3_column_int64(select.stmt, 2))});
    }
    if (step != SQLITE_DONE) return impl_->unavailable();
    return list;
}

Result<StoredVersion> History::version(const std::string& note, std::int64_t id) {
    std::lock_guard lock(impl_->db_mutex);
    if (std::optional<StoreError> error = impl_->open_or_recreate()) return unavailable_store(*error);
    const std::optional<std::int64_t> note_id = impl_->find_note(note);
    if (!note_id) return Error{"This version is no longer in the history", ErrorCode::History};
    return impl_->version_locked(*note_id, id);
}

Result<std::string> History::rebuild(const std::string& note, std::int64_t id) {
    Result<StoredVersion> version = this->version(note, id);
    if (!version) return version.failure();
    return version.value().text.str();
}

}  // namespace zent

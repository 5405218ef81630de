#pragma once
// What a call answers, and the JSON form of every record the domain returns: JSON exists
// only here, at the bridge's edge.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/base/result.hpp"
#include "lib/history/history.hpp"
#include "lib/outside/follow.hpp"
#include "lib/outside/note_watch.hpp"
#include "lib/search/pages.hpp"
#include "lib/search/search.hpp"
#include "lib/store/media.hpp"
#include "lib/store/note_store.hpp"
#include "lib/text/text_changes.hpp"

namespace zent {

struct Reply {
    bool ok = false;
    // The success value, or a JSON string holding the error text. Ordered, because the
    // records keep their fields in a fixed order on the wire.
    nlohmann::ordered_json value;
    // A long text the host keeps as well, handed on shared instead of copied into `value`:
    // it is the value itself when `shared_field` is empty, else that field of the record,
    // which holds null meanwhile.
    std::shared_ptr<const std::string> shared_text = nullptr;
    std::string shared_field = {};
    // A failure's kind, sent beside its text under error_code_name.
    ErrorCode code = ErrorCode::Failed;
};

// Called exactly once per call.
using ReplyFn = std::function<void(Reply)>;

// Puts the shared text in its place in the value, for receivers that take the value whole.
void inline_shared_text(Reply& reply);

// The stable name a failure's kind goes by on the wire, e.g. "not_found".
std::string_view error_code_name(ErrorCode code);

inline Reply failure(std::string text, ErrorCode code) {
    return Reply{false, nlohmann::ordered_json(std::move(text)), nullptr, {}, code};
}
inline Reply failure(const Error& error) { return failure(error.text, error.code); }

// The records' fields, in their order on the wire.
void to_json(nlohmann::ordered_json& j, const MessageReply& reply);
void to_json(nlohmann::ordered_json& j, const IdentifiedText& text);
// Moves the text: a note read whole is not copied again for its reply.
void to_json(nlohmann::ordered_json& j, IdentifiedText&& text);
// [from, to, insert]
void to_json(nlohmann::ordered_json& j, const TextChange& change);
void to_json(nlohmann::ordered_json& j, const FollowedFile& followed);
void to_json(nlohmann::ordered_json& j, const SearchMatch& match);
void to_json(nlohmann::ordered_json& j, const SearchResult& result);
void to_json(nlohmann::ordered_json& j, const DatedHeading& heading);
void to_json(nlohmann::ordered_json& j, const HeadingList& list);
// The same list as columns: {"line_numbers": [...], "dates": [...], "times": [...],
// "total_headings": n}; an entry's date is empty.
struct HeadingColumns {
    HeadingList list;
};
void to_json(nlohmann::ordered_json& j, const HeadingColumns& columns);
void to_json(nlohmann::ordered_json& j, const MediaMatch& match);
void to_json(nlohmann::ordered_json& j, const ContentRange& range);
void to_json(nlohmann::ordered_json& j, const ScanResult& result);
void to_json(nlohmann::ordered_json& j, const HistoryVersion& version);
void to_json(nlohmann::ordered_json& j, const HistoryStatus& status);
// The payloads of the events "file-changed", "conflict-copies" and "history-status".
void to_json(nlohmann::json& j, const FileChange& change);
void to_json(nlohmann::json& j, const HistoryStatus& status);
void to_json(nlohmann::json& j, const CopiesChange& change);

template <typename T>
Reply to_reply(Result<T> result) {
    if (!result) return failure(result.failure());
    return Reply{true, nlohmann::ordered_json(std::move(result.value()))};
}

inline Reply to_reply(const Status& status) {
    if (!status) return failure(status.failure());
    return Reply{true, nlohmann::ordered_json(nullptr)};
}

}  // namespace zent

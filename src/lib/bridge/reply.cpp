/*
 * Turns replies, failure kinds and the domain's records into the JSON that crosses the bridge. The
 * JSON library picks a to_json overload by the record's type, so building a value from a record,
 * as to_reply does, ends up here, and lists inside a record go through the overload of their
 * elements. The ordered form keeps fields in the order they are written below, which makes that
 * order part of the wire format; the plain form, used for event payloads, sorts its keys by name.
 */
#include "lib/bridge/reply.hpp"

namespace zent {

using reply_json = nlohmann::ordered_json;

// Does nothing without a shared text, and so nothing on a second call, since the pointer is
// dropped once the text is copied in. A field that already holds null is filled where it stands:
// {"content": null, "identity": ...} keeps content first.
void inline_shared_text(Reply& reply) {
    if (!reply.shared_text) return;
    reply_json& place = reply.shared_field.empty() ? reply.value : reply.value[reply.shared_field];
    place = *reply.shared_text;
    reply.shared_text.reset();
}

std::string_view error_code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::Failed: return "failed";
        case ErrorCode::NotFound: return "not_found";
        case ErrorCode::OsError: return "os_error";
        case ErrorCode::NotRegularFile: return "not_regular_file";
        case ErrorCode::InvalidPath: return "invalid_path";
        case ErrorCode::InvalidUtf8: return "invalid_utf8";
        case ErrorCode::StaleBase: return "stale_base";
        case ErrorCode::ChangedOnDisk: return "changed_on_disk";
        case ErrorCode::Exists: return "exists";
        case ErrorCode::Refused: return "refused";
        case ErrorCode::InvalidArgs: return "invalid_args";
        case ErrorCode::UnknownCommand: return "unknown_command";
        case ErrorCode::NotAllowed: return "not_allowed";
        case ErrorCode::NoWindow: return "no_window";
        case ErrorCode::NoHistory: return "no_history";
        case ErrorCode::TooLarge: return "too_large";
        case ErrorCode::History: return "history";
        case ErrorCode::Cancelled: return "cancelled";
        case ErrorCode::MergeFailed: return "merge_failed";
        case ErrorCode::CommandFailed: return "command_failed";
    }
    // Reached only by a value outside the cases above. With no default case there, a compiler that
    // warns about switches can point out a new code that has no name yet.
    return "failed";
}

void to_json(reply_json& j, const MessageReply& reply) {
    j = reply_json{{"message", reply.message}};
    // Without an identity the key is left out altogether, not sent as null.
    if (reply.identity) j["identity"] = *reply.identity;
}

void to_json(reply_json& j, const IdentifiedText& text) {
    j = reply_json{{"content", text.content}, {"identity", text.identity}};
}

// Chosen when the record is passed as an rvalue, as to_reply does; the source's text must not be
// read afterwards.
void to_json(reply_json& j, IdentifiedText&& text) {
    j = reply_json::object();
    j["content"] = std::move(text.content);
    j["identity"] = std::move(text.identity);
}

void to_json(reply_json& j, const TextChange& change) {
    j = reply_json::array({change.from, change.to, change.insert});
}

// The disk's text is left out: merge_file_command has already moved it into the saved text and the
// history by the time the reply is built, so it could not be read here.
void to_json(reply_json& j, const FollowedFile& followed) {
    j = reply_json{{"changes", followed.changes},
                   {"conflicts", followed.conflicts},
                   {"identity", followed.identity},
                   {"merged", followed.merged}};
}

void to_json(reply_json& j, const SearchMatch& match) {
    j = reply_json{{"line_number", match.line_number},
                   {"start_char", match.start_char},
                   {"end_char", match.end_char},
                   {"line_content", match.line_content}};
}

void to_json(reply_json& j, const SearchResult& result) {
    j = reply_json{{"matches", result.matches}, {"total_matches", result.total_matches}};
}

void to_json(reply_json& j, const DatedHeading& heading) {
    j = reply_json{{"kind", heading.kind == HeadingKind::Page ? "page" : "entry"},
                   {"line_number", heading.line_number},
                   {"date", heading.date},
                   {"time", heading.time}};
}

void to_json(reply_json& j, const HeadingList& list) {
    j = reply_json{{"headings", list.headings}, {"total_headings", list.total}};
}

// The three arrays grow together, so the same index in each belongs to one heading, and the field
// names are sent once however long the list is. They start as arrays so that an empty list gives
// [] and not null.
void to_json(reply_json& j, const HeadingColumns& columns) {
    reply_json lines = reply_json::array();
    reply_json dates = reply_json::array();
    reply_json times = reply_json::array();
    for (const DatedHeading& heading : columns.list.headings) {
        lines.push_back(heading.line_number);
        dates.push_back(heading.date);
        times.push_back(heading.time);
    }
    j = reply_json{{"line_numbers", std::move(lines)},
                   {"dates", std::move(dates)},
                   {"times", std::move(times)},
                   {"total_headings", columns.list.total}};
}

void to_json(reply_json& j, const MediaMatch& match) {
    j = reply_json{{"filename", match.filename}, {"position", match.position}, {"length", match.length}};
}

void to_json(reply_json& j, const ContentRange& range) { j = reply_json{{"start", range.start}, {"end", range.end}}; }

void to_json(reply_json& j, const ScanResult& result) {
    j = reply_json{{"matches", result.matches}, {"scanned_range", result.scanned_range}};
}

void to_json(reply_json& j, const HistoryVersion& version) {
    j = reply_json{{"id", version.id}, {"time", version.time}, {"size", version.size}};
}

void to_json(reply_json& j, const HistoryStatus& status) {
    j = reply_json{{"serial", status.serial}, {"problem", status.problem}, {"setAside", status.set_aside}};
}

// The event's twin of the overload above: a field added to one has to be added to the other as
// well.
void to_json(nlohmann::json& j, const HistoryStatus& status) {
    j = nlohmann::json{{"serial", status.serial}, {"problem", status.problem}, {"setAside", status.set_aside}};
}

// The identity key is present even when there is none, and then holds null; both arms are spelled
// as JSON values because the conditional needs one common type.
void to_json(nlohmann::json& j, const FileChange& change) {
    j = nlohmann::json{{"filename", change.filename},
                       {"identity", change.identity ? nlohmann::json(*change.identity) : nlohmann::json(nullptr)}};
}

void to_json(nlohmann::json& j, const CopiesChange& change) {
    j = nlohmann::json{{"filename", change.filename}, {"copies", change.copies}};
}

}  // namespace zent

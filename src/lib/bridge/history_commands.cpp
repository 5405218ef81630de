// The note's history: its versions, and the change that takes the page's text to one.
#include <optional>
#include <string>

#include "lib/bridge/commands.hpp"

namespace zent {

namespace {

Reply no_history() { return failure("There is no history of this note", ErrorCode::NoHistory); }

}  // namespace

Reply list_versions_command(CommandContext& context, FilenameArgs& args) {
    if (!context.history) return no_history();
    return to_reply(context.history->versions(history_key(context.state, args.filename)));
}

Reply read_version_command(CommandContext& context, VersionArgs& args) {
    if (!context.history) return no_history();
    return to_reply(context.history->rebuild(history_key(context.state, args.filename), args.id));
}

// What the page shows about the history: asked once it listens to `history-status`, so
// that what happened before (a store set aside at start, say) is told too.
Reply history_status_command(CommandContext& context, NoArgs& /*args*/) {
    if (!context.history) return Reply{true, nlohmann::ordered_json(HistoryStatus{})};
    return Reply{true, nlohmann::ordered_json(context.history->status())};
}

// The one change that turns the text held under `base` into the version: whatever lies
// between their common start and end. An empty list when they are equal.
Reply version_changes_command(CommandContext& context, VersionChangesArgs& args) {
    if (!context.history) return no_history();
    // Read before the saved text is locked: a save waits at most for the comparison.
    Result<StoredVersion> version = context.history->version(history_key(context.state, args.filename), args.id);
    if (!version) return failure(version.failure());
    SavedText& saved = context.saved;
    const auto lock = saved.lock();
    if (!saved.holds(args.base)) return failure(std::string(kUnknownBaseText), ErrorCode::StaleBase);
    nlohmann::ordered_json edits = nlohmann::ordered_json::array();
    if (std::optional<TextChange> change = version.value().text.change_from(saved.view()))
        edits.push_back(std::move(*change));
    return Reply{true, std::move(edits)};
}

}  // namespace zent

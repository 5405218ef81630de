// Following other programs' changes to the note: merging them in, watching the folder,
// and the conflicting copies sync tools leave beside it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/bridge/commands.hpp"
#include "lib/bridge/shell_port.hpp"
#include "lib/outside/conflict_copies.hpp"
#include "lib/outside/follow.hpp"
#include "lib/text/merge.hpp"

namespace zent {

namespace {

Reply stale_base() { return failure(std::string(kUnknownBaseText), ErrorCode::StaleBase); }

// What another program wrote is a version of its own; when the page simply follows it under
// a name, the disk's text is the base of the next change form; when the page got a merge,
// it is kept as a merged disk, the base of the next merge. The host and the history share it.
void take_in(CommandContext& context, const std::string& filename, FollowedFile& followed, bool merged,
             std::optional<std::string> revision) {
    auto disk = std::make_shared<const std::string>(std::move(followed.disk_text));
    const bool follows = revision && !merged;
    if (follows) {
        context.saved.hold(std::move(*revision), disk);
    } else if (revision) {
        context.saved.keep_merged_disk(std::move(*revision), disk);
    }
    if (context.history)
        context.history->record_loaded(history_key(context.state, filename),
                                       follows ? context.saved.revision() : std::string(), std::move(disk));
}

// How far back the history is searched for the version two texts descend from.
constexpr std::size_t kAncestorCandidates = 48;
// How many of the newest versions are searched for a copy's exact text.
constexpr std::size_t kWrittenHereVersions = 500;

// The note's versions in the history, newest first, as candidate ancestors; each is
// rebuilt only when asked for, and a run of equal texts is offered once.
AncestorCandidates history_candidates(const std::shared_ptr<History>& history, const std::string& key) {
    if (!history) return [] { return std::shared_ptr<const std::string>(); };
    history->flush();
    auto versions = std::make_shared<std::vector<HistoryVersion>>();
    if (Result<std::vector<HistoryVersion>> listed = history->versions(key); listed)
        *versions = std::move(listed.value());
    if (versions->size() > kAncestorCandidates) versions->resize(kAncestorCandidates);
    return [history, key, versions, next = std::size_t{0},
            last = std::shared_ptr<const std::string>()]() mutable -> std::shared_ptr<const std::string> {
        while (next < versions->size()) {
            Result<std::string> text = history->rebuild(key, (*versions)[next++].id);
            if (!text || (last && *last == text.value())) continue;
            last = std::make_shared<const std::string>(std::move(text.value()));
            return last;
        }
        return nullptr;
    };
}

// Whether this device's history holds exactly this text: it wrote it.
bool history_holds(History& history, const std::string& key, std::string_view text) {
    history.flush();
    Result<std::vector<HistoryVersion>> versions = history.versions(key);
    if (!versions) return false;
    std::size_t looked = 0;
    for (const HistoryVersion& version : versions.value()) {
        if (++looked > kWrittenHereVersions) break;
        if (version.size != text.size()) continue;
        if (Result<std::string> held = history.rebuild(key, version.id); held && held.value() == text) return true;
    }
    return false;
}

// A sync tool that set our version aside as a conflicting copy put another device's in its
// place: a sibling, not a descendant. The two are then merged from the newest version both
// descend from, so that neither loses what the other never saw.
BaseFinder sibling_base_finder(CommandContext& context, const std::string& filename) {
    return [&context, filename](std::string_view base, std::string_view ours,
                                std::string_view theirs) -> std::shared_ptr<const std::string> {
        if (!context.history) return nullptr;
        Result<std::size_t> deleted = deleted_lines(base, theirs);
        if (!deleted || deleted.value() == 0 || !copy_beside_holds(context.state, filename, base)) return nullptr;
        Result<std::shared_ptr<const std::string>> found =
            choose_ancestor(history_candidates(context.history, history_key(context.state, filename)), ours, theirs);
        return found ? found.value() : nullptr;
    };
}

}  // namespace

// A page with nothing unsaved follows the disk, whose text the host then holds under
// `revision`; with unsaved edits it gets the merge of both sides.
Reply merge_file_command(CommandContext& context, MergeFileArgs& args) {
    SavedText& saved = context.saved;
    const BaseFinder better_base = sibling_base_finder(context, args.filename);
    const auto lock = saved.lock();
    if (args.ours) {
        const std::string& ours = *args.ours;
        const std::shared_ptr<const std::string> merged_disk =
            args.merge_base ? saved.merged_disk(*args.merge_base) : nullptr;
        const std::string_view ancestor = merged_disk ? std::string_view(*merged_disk) : args.base ? *args.base : ours;
        Result<FollowedFile> followed = merge_file(context.state, args.filename, ancestor, ours, better_base);
        if (followed)
            take_in(context, args.filename, followed.value(), args.base || followed.value().merged,
                    std::move(args.revision));
        return to_reply(std::move(followed));
    }
    // The change form: a long note does not cross the bridge.
    if (!saved.holds(*args.base)) return stale_base();
    const std::shared_ptr<const std::string> held = saved.whole();
    std::shared_ptr<const std::string> ancestor = held;
    if (args.merge_base && !(ancestor = saved.merged_disk(*args.merge_base))) return stale_base();
    std::optional<std::string> ours;
    if (!args.changes.empty() && !(ours = with_changes(*held, args.changes))) return stale_base();
    Result<FollowedFile> followed = merge_file(context.state, args.filename, *ancestor,
                                               ours ? std::string_view(*ours) : std::string_view(*held), better_base);
    if (followed)
        take_in(context, args.filename, followed.value(),
                ours.has_value() || args.merge_base || followed.value().merged, std::move(args.revision));
    return to_reply(std::move(followed));
}

// Tells the page (event "file-changed") whenever the file changes on disk through another
// program, and (event "conflict-copies") of sync tools' conflicting copies beside it; a
// change made since the page last read it, and copies already there, are told at once.
Reply watch_file_command(CommandContext& context, FilenameArgs& args) {
    Result<std::string> path = resolve_now(context.state, args.filename);
    if (!path) return failure(path.failure());
    ShellPort* shell = context.shell;
    if (shell == nullptr) return failure("There is no window to tell of outside changes", ErrorCode::NoWindow);
    context.watch.follow(context.state, path.value(), args.filename);
    const auto check = [&context, shell] {
        if (std::optional<FileChange> change = context.watch.check(context.state))
            shell->emit(kFileChangedEvent, *change);
        if (std::optional<CopiesChange> copies = context.watch.check_copies())
            shell->emit(kConflictCopiesEvent, *copies);
    };
    shell->watch_folder(context.watch.folder(), check);
    check();
    return to_reply(Result<MessageReply>(MessageReply{"Watching " + args.filename + " for outside changes"}));
}

Reply find_conflict_copies_command(CommandContext& context, FilenameArgs& args) {
    return to_reply(find_conflict_copies(context.state, args.filename));
}

// A copy this device did not write waits (`waiting`) until the page says its grace period
// is over (`force`): the device that wrote it merges it first.
Reply merge_conflict_copy_command(CommandContext& context, MergeConflictCopyArgs& args) {
    SavedText& saved = context.saved;
    const auto lock = saved.lock();
    std::optional<std::string> ours = std::move(args.ours);
    if (!ours) {
        if (!saved.holds(args.base) || !(ours = with_changes(*saved.whole(), args.changes))) return stale_base();
    }
    Result<CopyText> read = read_conflict_copy(context.state, args.filename, args.copy);
    if (!read) return failure(read.failure());
    const std::string key = history_key(context.state, args.filename);
    const bool written_here = context.history && history_holds(*context.history, key, read.value().text);
    if (!written_here && !args.force) return Reply{true, nlohmann::ordered_json{{"waiting", true}}};
    Result<std::shared_ptr<const std::string>> ancestor =
        choose_ancestor(history_candidates(context.history, key), *ours, read.value().text);
    if (!ancestor) return failure(ancestor.failure());
    Result<MergeEdits> merged = merge_copy_edits(ancestor.value().get(), *ours, read.value().text);
    if (!merged) return failure(merged.failure());
    // The copy's text is kept as a version before the merge that follows it is saved.
    if (!written_here && context.history)
        context.history->record_loaded(key, {}, std::make_shared<const std::string>(std::move(read.value().text)));
    return Reply{true, nlohmann::ordered_json{{"waiting", false},
                                              {"changes", merged.value().edits},
                                              {"conflicts", merged.value().conflicts},
                                              {"identity", read.value().identity.to_string()},
                                              {"writtenHere", written_here}}};
}

Reply remove_conflict_copy_command(CommandContext& context, RemoveConflictCopyArgs& args) {
    return to_reply(remove_conflict_copy(context.state, args.filename, args.copy, args.merged, args.note));
}

}  // namespace zent

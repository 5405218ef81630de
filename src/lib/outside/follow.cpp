/*
 * Reads the note from disk and merges it with the page's text, returning the edits along with the
 * identity and text of the version read, so they describe the same version.
 */
#include "lib/outside/follow.hpp"

#include <utility>

#include "lib/store/note_store.hpp"
#include "lib/text/merge.hpp"

namespace zent {

Result<FollowedFile> merge_file(AppState& state, std::string_view filename, std::string_view base,
                                std::string_view ours, const BaseFinder& better_base) {
    Result<IdentifiedText> theirs = read_file_with_identity(state, filename);
    if (!theirs) return theirs.failure();
    const std::string& disk = theirs.value().content;
    // A disk text equal to base needs no better one, so the finder is not called. found keeps its
    // text alive while merge_edits views it.
    const std::shared_ptr<const std::string> found =
        better_base && disk != base ? better_base(base, ours, disk) : nullptr;
    Result<MergeEdits> merged = merge_edits(found ? std::string_view(*found) : base, ours, disk);
    if (!merged) return merged.failure();
    return FollowedFile{std::move(merged.value().edits), merged.value().conflicts, std::move(theirs.value().identity),
                        std::move(theirs.value().content), found != nullptr};
}

}  // namespace zent

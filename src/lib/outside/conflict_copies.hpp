#pragma once
// Copies of the note that sync tools leave beside it when two machines changed it at the
// same time: Syncthing's "notes.sync-conflict-<date>-<device>.txt", Dropbox's
// "notes (<who>'s conflicted copy <date>).txt", Nextcloud's "notes (conflicted copy
// <date>).txt", ownCloud's "notes_conflict-<date>.txt" and the like. Each is merged into the
// note three ways, from the newest version both descend from, and then removed.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/store/app_state.hpp"
#include "lib/store/file_identity.hpp"
#include "lib/store/note_store.hpp"
#include "lib/text/merge.hpp"

namespace zent {

// A copy larger than this is left where it is, with a message, instead of merged.
inline constexpr std::uint64_t kMaxCopyBytes = 256ull << 20;

// A name in the note's folder that a sync tool gives a conflicting copy of note_name.
bool is_conflict_copy_name(std::string_view note_name, std::string_view candidate);

// The conflict copies beside the note at this path, by name, sorted. Takes no lock.
Result<std::vector<std::string>> conflict_copies_beside(const std::string& note);
// The conflict copies beside the note, by name, sorted.
Result<std::vector<std::string>> find_conflict_copies(AppState& state, std::string_view filename);

// A copy as read, with the version of the file it was read from.
struct CopyText {
    std::string text;
    FileIdentity identity;
};
// Reads a conflicting copy beside the note: valid UTF-8, at most kMaxCopyBytes.
Result<CopyText> read_conflict_copy(AppState& state, std::string_view filename, std::string_view copy);

// Whether a conflicting copy beside the note holds exactly `text`: a sync tool set our
// version aside and put another device's in its place.
bool copy_beside_holds(AppState& state, std::string_view filename, std::string_view text);

// Texts that may be the two sides' common ancestor, newest first; nothing once there are
// no more.
using AncestorCandidates = std::function<std::shared_ptr<const std::string>()>;

// The newest candidate that both texts descend from: the first one neither text deletes
// anything of (typing only adds, even to the line being typed); failing that, the one they
// delete the fewest characters of, the newest among equals.
// Null when there is no candidate.
Result<std::shared_ptr<const std::string>> choose_ancestor(const AncestorCandidates& next, std::string_view a,
                                                           std::string_view b);

// The edits that take `ours` to its merge with the copy: three ways from the ancestor when
// there is one; without one, only what the copy adds, nothing of ours removed. Offsets in
// UTF-16 units of ours.
Result<MergeEdits> merge_copy_edits(const std::string* ancestor, std::string_view ours, std::string_view copy);

// Removes a merged copy, unless the copy is no longer the version that was merged, or the
// note is no longer the version the merge was saved into (`note`): until the merge is on
// disk the copy may be the only place that holds its lines.
Result<MessageReply> remove_conflict_copy(AppState& state, std::string_view filename, std::string_view copy,
                                          const FileIdentity& merged, const FileIdentity& note);

}  // namespace zent

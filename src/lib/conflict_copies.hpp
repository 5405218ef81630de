#pragma once
// Copies of the note that sync tools leave beside it when two machines changed it at the
// same time: Syncthing's "notes.sync-conflict-<date>-<device>.txt", Dropbox's
// "notes (<who>'s conflicted copy <date>).txt", Nextcloud's "notes (conflicted copy
// <date>).txt", ownCloud's "notes_conflict-<date>.txt" and the like. The page offers to
// merge each into the note; a merged copy is set aside, never deleted.
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "merge.hpp"
#include "note_store.hpp"
#include "result.hpp"

namespace zent {

// What a merged copy's name gets appended.
inline constexpr std::string_view kMergedSuffix = ".merged";

// A name in the note's folder that a sync tool gives a conflicting copy of note_name.
bool is_conflict_copy_name(std::string_view note_name, std::string_view candidate);

// The conflict copies beside the note at this path, by name, sorted. Takes no lock.
Result<std::vector<std::string>> conflict_copies_beside(const std::string& note);
// The conflict copies beside the note, by name, sorted.
Result<std::vector<std::string>> find_conflict_copies(AppState& state, std::string_view filename);

// Edits that add to `ours` what only the copy holds, each at its place; nothing of ours is
// removed or changed. Offsets in UTF-16 units of ours.
Result<std::vector<TextEdit>> merge_conflict_copy(AppState& state, std::string_view filename, std::string_view copy,
                                                  std::string_view ours);

// Renames the copy to its name + ".merged", replacing nothing.
Result<MessageReply> set_conflict_copy_aside(AppState& state, std::string_view filename, std::string_view copy);

}  // namespace zent

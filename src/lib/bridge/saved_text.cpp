/*
 * Keeps at most one text under its name, where an empty name means there is none. An apply edits
 * that text in memory first, and settle then names the result or drops it, so each successful
 * apply needs a settle after the save.
 */
#include "lib/bridge/saved_text.hpp"

#include <utility>

namespace zent {

void SavedText::hold(std::string revision, std::shared_ptr<const std::string> text) {
    revision_ = std::move(revision);
    content_ = revision_.empty() ? EditedText() : EditedText(std::move(text));
    merged_disks_.clear();
}

bool SavedText::apply(std::string_view base, const std::vector<TextChange>& changes) {
    // The name is checked first, so changes meant for another text never reach the content.
    return holds(base) && content_.apply(changes);
}

void SavedText::settle(bool saved, std::optional<std::string> revision) {
    // Without a history asking for whole texts now and then, the changes held are folded
    // in once they add up.
    if (content_.changed_bytes() >= kFoldChangesAfterBytes) content_.whole();
    revision_ = saved && revision ? std::move(*revision) : std::string();
    if (revision_.empty()) content_ = EditedText();
    if (saved) merged_disks_.clear();
}

void SavedText::keep_merged_disk(std::string name, std::shared_ptr<const std::string> text) {
    // With A and B held, adding C drops A and leaves B and C.
    if (merged_disks_.size() == 2) merged_disks_.erase(merged_disks_.begin());
    merged_disks_.emplace_back(std::move(name), std::move(text));
}

std::shared_ptr<const std::string> SavedText::merged_disk(std::string_view name) const {
    for (const auto& [held, text] : merged_disks_)
        if (held == name) return text;
    return nullptr;
}

}  // namespace zent

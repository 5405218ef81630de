#pragma once
// What the host holds of the page's text. update_file and read_file may name the text
// they save or read (`revision`); a later update_file may then send only its changes
// against that text (`base`, `changes`) instead of the whole `content`, so an autosave of
// a large note carries a few bytes through the bridge instead of megabytes. The text is
// held as a whole text, shared with the history's newest checkpoint, plus the changes
// saved since.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/text/text_changes.hpp"

namespace zent {

// The reply when changes were made against a text the host does not hold; the page then
// sends the whole text instead.
inline constexpr std::string_view kUnknownBaseText =
    "The text these changes were made against is not the last one saved";

class SavedText {
public:
    // Changes held beside the whole text are folded into it past this many bytes.
    static constexpr std::uint64_t kFoldChangesAfterBytes = 16u << 20;

    // Held for a whole call that reads or changes the text, its file work included, so
    // that the text held and the file on disk move on together.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // Everything below: callers hold lock().

    // True when the text held goes by this name; never for an empty name.
    bool holds(std::string_view revision) const { return !revision_.empty() && revision_ == revision; }
    const std::string& revision() const { return revision_; }

    // From now on the text held is `text`, named `revision` (empty: nothing is held). The
    // page and the disk agree on it, so no merged disk text is kept any longer.
    void hold(std::string revision, std::shared_ptr<const std::string> text);
    // Applies changes made against the text named `base`. False, with nothing changed,
    // when that is not the text held or the changes do not fit it.
    bool apply(std::string_view base, const std::vector<TextChange>& changes);
    // After saving the text with the changes just applied: it goes by `revision` when the
    // save succeeded and named one; otherwise nothing is held, since the page and the
    // disk may no longer agree on it. A successful save also drops the merged disk texts.
    void settle(bool saved, std::optional<std::string> revision);

    // Disk texts the page took in by a merge, by name, newest last: the base of its next
    // merge, until a save puts the page's text on disk. Two are kept, so that a merge the
    // page dropped (it was typed into meanwhile) leaves the one before it.
    void keep_merged_disk(std::string name, std::shared_ptr<const std::string> text);
    // Null when no merged disk text goes by that name.
    std::shared_ptr<const std::string> merged_disk(std::string_view name) const;

    // The text held, read in place until the next change.
    const ChangedText& view() const { return content_.view(); }
    std::size_t size() const { return content_.size(); }
    // The text held in one piece (built once, then shared).
    std::shared_ptr<const std::string> whole() { return content_.whole(); }

private:
    std::mutex mutex_;
    std::string revision_;
    EditedText content_;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> merged_disks_;
};

}  // namespace zent

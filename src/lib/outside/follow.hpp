#pragma once
// Following a change another program made to the note: the edits that take the page's text
// to the three-way merge of it with the disk's.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/store/app_state.hpp"
#include "lib/text/text_changes.hpp"

namespace zent {

// What a page holding `ours` (last in step with the disk at `base`) must apply to take in
// the note as it is on disk now; the disk's version is remembered as read.
struct FollowedFile {
    std::vector<TextChange> changes;
    std::size_t conflicts = 0;
    // The version on disk that the merge took in; saves of the result carry it.
    std::string identity;
    // Its text, for the note's history; not sent to the page.
    std::string disk_text;
    // The result is not the disk's text even with nothing unsaved: it must be saved.
    bool merged = false;
};
// A better base than the one given, for a disk text that does not descend from it; null
// keeps the base.
using BaseFinder = std::function<std::shared_ptr<const std::string>(std::string_view base, std::string_view ours,
                                                                    std::string_view theirs)>;
Result<FollowedFile> merge_file(AppState& state, std::string_view filename, std::string_view base,
                                std::string_view ours, const BaseFinder& better_base = nullptr);

}  // namespace zent

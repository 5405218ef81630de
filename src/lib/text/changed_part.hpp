#pragma once
// Where two texts differ, in whole lines: what lies between the lines they share at the
// start and at the end. Diffs and merges compare only that part.
#include <cstddef>
#include <string_view>

namespace zent {

// The part of a text that one side changed: base[from, to) became the side's [from, side_to).
struct ChangedPart {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t side_to = 0;
};

// Found a block at a time, so that a large note with a small change costs little.
ChangedPart changed_part(std::string_view base, std::string_view side);

}  // namespace zent

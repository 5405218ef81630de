#pragma once
// Change sets as the page sends them: edits in UTF-16 offsets of the older text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zent {

// The text from `from` to `to` becomes `insert`.
struct TextChange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::string insert;
};

// Applies changes, given in UTF-16 offsets of `text`, ascending and not overlapping, to the
// UTF-8 text in place. False, with the text untouched, when an offset lies beyond the text,
// inside a surrogate pair, or out of order: the changes were not made against this text.
bool apply_changes(std::string& text, const std::vector<TextChange>& changes);

// One change set doing what `first` and then `second` do: offsets of `second` are in the
// text `first` gives. Empty when `second` would split a surrogate pair that `first` inserted.
std::optional<std::vector<TextChange>> compose_changes(const std::vector<TextChange>& first,
                                                       const std::vector<TextChange>& second);

}  // namespace zent

#pragma once
// Three-way merges of the note with git's own merge (libgit2), and the edits that take
// one text to another, so the page can apply a merge without replacing its whole text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/text/text_changes.hpp"

namespace zent {

// How each side of a conflicting part is labelled in the note, so a person can find and
// read both: a line "<<<<<<< " + kOursLabel, our lines, "=======", their lines, and a line
// ">>>>>>> " + kTheirsLabel.
inline constexpr std::string_view kOursLabel = "your edits in zent-2";
inline constexpr std::string_view kTheirsLabel = "the change made outside zent-2";

struct MergedText {
    std::string content;
    // Parts where both sides changed the same lines; each keeps both sides, marked.
    std::size_t conflicts = 0;
};

// base: the text both sides started from; ours: the editor's; theirs: the disk's. A last
// line without a line end never runs into a marker line.
Result<MergedText> merge_three_way(std::string_view base, std::string_view ours, std::string_view theirs);

// How many of `before`'s lines `after` no longer holds, as git's line diff finds them: zero
// when `after` keeps every line of `before`, in order.
Result<std::size_t> deleted_lines(std::string_view before, std::string_view after);
// How many bytes of `before` are in lines that `after` changed other than by adding
// characters: zero when `after` only added to it, as typing does, even inside a line.
Result<std::size_t> deleted_characters(std::string_view before, std::string_view after);

// Whole-line edits, ascending and apart, that turn `before` into `after`, as git's diff
// finds them. Both texts must be valid UTF-8.
Result<std::vector<TextChange>> line_edits(std::string_view before, std::string_view after);

// The edits that turn `ours` into the three-way merge of base, ours and theirs, in the
// page's offsets of `ours`.
struct MergeEdits {
    std::vector<TextChange> edits;
    std::size_t conflicts = 0;
};
Result<MergeEdits> merge_edits(std::string_view base, std::string_view ours, std::string_view theirs);

}  // namespace zent

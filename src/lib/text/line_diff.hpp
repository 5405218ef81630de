#pragma once
// How one text becomes another, line by line, as the text folder's diffs and merges share
// it: libgit2 started once, lines of a text, and the runs of lines a side changed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/text/text_changes.hpp"

namespace zent {

// libgit2 wants one initialisation per process; every caller asks first.
void start_libgit2();

// `what`, then git's own words for its last error.
std::string git_error_text(std::string_view what);

// Whether the text is empty or its last line has its line end.
bool ends_line(std::string_view text);

// The text's lines, each with its line end where it has one.
std::vector<std::string_view> lines_of(std::string_view text);

// Lines [from, to) in one text.
std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to);

// Lines [base_from, base_to) of base became lines [side_from, side_to) of a side.
struct Hunk {
    std::size_t base_from = 0;
    std::size_t base_to = 0;
    std::size_t side_from = 0;
    std::size_t side_to = 0;
};

// The changes that take lines `a` to lines `b`, when there are at most max_edits single
// line deletions and insertions (Myers' walk, traced back); git's diff otherwise.
std::optional<std::vector<Hunk>> myers_hunks(const std::vector<std::string_view>& a,
                                             const std::vector<std::string_view>& b, std::size_t max_edits = 1000);

// A side's changes of base as git's line diff finds them, in line numbers from 0.
std::optional<std::vector<Hunk>> line_hunks(std::string_view base, std::string_view side);

// The edits that turn before[from, to) into after_part, in UTF-16 offsets of all of before.
Result<std::vector<TextChange>> part_edits(std::string_view before, std::size_t from, std::size_t to,
                                           std::string_view after_part);

}  // namespace zent

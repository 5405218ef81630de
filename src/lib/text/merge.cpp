#include "lib/text/merge.hpp"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/text/changed_part.hpp"
#include "lib/text/line_diff.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

namespace {

std::string marker_line(std::string_view marker, std::string_view label) {
    std::string line(marker);
    line += ' ';
    line += label;
    return line;
}

// Lines that are exactly `line` (with "\n" or "\r\n" after them, or at the end).
std::size_t count_lines_equal(std::string_view text, std::string_view line) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view current = text.substr(at, end - at);
        if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
        if (current == line) ++count;
        at = end + 1;
    }
    return count;
}

git_merge_file_input input_of(std::string_view text) {
    git_merge_file_input input;
    git_merge_file_input_init(&input, GIT_MERGE_FILE_INPUT_VERSION);
    input.ptr = text.data();
    input.size = text.size();
    return input;
}

// git's merge of the three texts, whole.
Result<MergedText> git_merge_lines(std::string_view base, std::string_view ours, std::string_view theirs);

// git glues a marker line onto a last line that has no line end ("text<<<<<<< ..."): each
// such side gets one for the merge, and the result keeps one only where the merge of the
// three "ends with a line end" says so.
Result<MergedText> git_merge(std::string_view base, std::string_view ours, std::string_view theirs) {
    if (ends_line(base) && ends_line(ours) && ends_line(theirs)) return git_merge_lines(base, ours, theirs);
    const auto ended = [](std::string_view text) {
        return ends_line(text) ? std::string(text) : std::string(text) + '\n';
    };
    Result<MergedText> merged = git_merge_lines(ended(base), ended(ours), ended(theirs));
    if (!merged) return merged;
    const bool keeps_end = ends_line(ours) == ends_line(base) ? ends_line(theirs) : ends_line(ours);
    std::string& content = merged.value().content;
    if (!keeps_end && !content.empty() && content.back() == '\n') content.pop_back();
    return merged;
}

// Two runs of lines inserted at one place: the lines both start or end with once, and what
// is left of each in between, in an order that does not depend on which side is whose, so
// that two devices merging the same texts write the same note.
void append_both(std::string& out, std::string_view a, std::string_view b) {
    if (a.empty() || b.empty() || a == b) {
        out.append(a.empty() ? b : a);
        return;
    }
    const std::vector<std::string_view> x = lines_of(a);
    const std::vector<std::string_view> y = lines_of(b);
    std::size_t head = 0;
    while (head < x.size() && head < y.size() && x[head] == y[head]) ++head;
    std::size_t tail = 0;
    while (tail < x.size() - head && tail < y.size() - head && x[x.size() - 1 - tail] == y[y.size() - 1 - tail]) ++tail;
    std::string first = joined(x, head, x.size() - tail);
    std::string second = joined(y, head, y.size() - tail);
    if (second < first) std::swap(first, second);
    out.append(joined(x, 0, head)).append(first).append(second).append(joined(x, x.size() - tail, x.size()));
}

// Whether a change of base lines [c, d) touches the lines [a, b) taken into one part so
// far: a change of the lines beside them, or lines added right before or after them, does
// not.
bool touches(std::size_t a, std::size_t b, const Hunk& hunk) {
    const std::size_t c = hunk.base_from;
    const std::size_t d = hunk.base_to;
    if (a == b) return c == d ? c == a : c < a && a < d;
    if (c == d) return a < c && c < b;
    return c < b && a < d;
}

Result<MergedText> git_merge_file_of(std::string_view base, std::string_view ours, std::string_view theirs);

// The three-way merge, part by part: a part only one side changed is taken from it, lines
// both sides only added at one place are all kept, and only changes of the same lines go
// to git's merge, which keeps both sides, marked, where they differ. Changes of
// neighbouring lines, or lines added beside lines changed, are no conflict.
Result<MergedText> git_merge_lines(std::string_view base, std::string_view ours, std::string_view theirs) {
    const std::vector<std::string_view> b = lines_of(base);
    const std::vector<std::string_view> o = lines_of(ours);
    const std::vector<std::string_view> t = lines_of(theirs);
    std::optional<std::vector<Hunk>> mine = myers_hunks(b, o);
    if (!mine) mine = line_hunks(base, ours);
    std::optional<std::vector<Hunk>> other = myers_hunks(b, t);
    if (!other) other = line_hunks(base, theirs);
    if (!mine || !other) return git_merge_file_of(base, ours, theirs);
    MergedText merged;
    std::size_t at = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    // Where base's lines are in each side: base line x is side line x + shift.
    std::ptrdiff_t mine_shift = 0;
    std::ptrdiff_t other_shift = 0;
    const auto first = [](const Hunk& x, const Hunk& y) {
        // Lines added before a change that starts at the same line go first.
        return x.base_from < y.base_from || (x.base_from == y.base_from && x.base_from == x.base_to);
    };
    while (i < mine->size() || j < other->size()) {
        const bool mine_first = j == other->size() || (i < mine->size() && first((*mine)[i], (*other)[j]));
        const Hunk& start = mine_first ? (*mine)[i] : (*other)[j];
        std::size_t from = start.base_from;
        std::size_t to = start.base_to;
        std::size_t mine_end = i;
        std::size_t other_end = j;
        for (bool grew = true; grew;) {
            grew = false;
            for (auto [hunks, end] : {std::pair{&*mine, &mine_end}, std::pair{&*other, &other_end}}) {
                if (*end < hunks->size() && touches(from, to, (*hunks)[*end])) {
                    from = std::min(from, (*hunks)[*end].base_from);
                    to = std::max(to, (*hunks)[*end].base_to);
                    ++*end;
                    grew = true;
                }
            }
        }
        merged.content.append(joined(b, at, from));
        // The part's lines in a side, from the shift before it to the shift after it.
        const auto side_range = [from, to](const std::vector<Hunk>& hunks, std::size_t begin, std::size_t end,
                                           std::ptrdiff_t& shift) {
            const auto side_from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from) + shift);
            for (std::size_t k = begin; k < end; ++k)
                shift += static_cast<std::ptrdiff_t>(hunks[k].side_to - hunks[k].side_from) -
                         static_cast<std::ptrdiff_t>(hunks[k].base_to - hunks[k].base_from);
            return std::pair{side_from, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(to) + shift)};
        };
        const bool mine_changed = mine_end > i;
        const bool other_changed = other_end > j;
        const auto [o_from, o_to] = side_range(*mine, i, mine_end, mine_shift);
        const auto [t_from, t_to] = side_range(*other, j, other_end, other_shift);
        if (!other_changed) {
            merged.content.append(joined(o, o_from, o_to));
        } else if (!mine_changed) {
            merged.content.append(joined(t, t_from, t_to));
        } else {
            const std::string ours_part = joined(o, o_from, o_to);
            const std::string theirs_part = joined(t, t_from, t_to);
            if (ours_part == theirs_part) {
                merged.content.append(ours_part);
            } else if (from == to) {
                append_both(merged.content, ours_part, theirs_part);
            } else {
                Result<MergedText> part = git_merge_file_of(joined(b, from, to), ours_part, theirs_part);
                if (!part) return part;
                merged.content.append(part.value().content);
                merged.conflicts += part.value().conflicts;
            }
        }
        at = to;
        i = mine_end;
        j = other_end;
    }
    merged.content.append(joined(b, at, b.size()));
    return merged;
}

Result<MergedText> git_merge_file_of(std::string_view base, std::string_view ours, std::string_view theirs) {
    start_libgit2();
    const std::string ours_label(kOursLabel);
    const std::string theirs_label(kTheirsLabel);
    git_merge_file_options options;
    git_merge_file_options_init(&options, GIT_MERGE_FILE_OPTIONS_VERSION);
    options.our_label = ours_label.c_str();
    options.their_label = theirs_label.c_str();
    options.favor = GIT_MERGE_FILE_FAVOR_NORMAL;
    options.flags = GIT_MERGE_FILE_STYLE_MERGE;
    const git_merge_file_input base_input = input_of(base);
    const git_merge_file_input ours_input = input_of(ours);
    const git_merge_file_input theirs_input = input_of(theirs);
    git_merge_file_result result{};
    if (git_merge_file(&result, &base_input, &ours_input, &theirs_input, &options) != 0)
        return Error{git_error_text("The merge failed"), ErrorCode::MergeFailed};
    std::unique_ptr<git_merge_file_result, void (*)(git_merge_file_result*)> owned(&result, git_merge_file_result_free);
    MergedText merged;
    merged.content.assign(result.ptr != nullptr ? result.ptr : "", result.len);
    if (!result.automergeable) {
        // Marker lines the note already held are not new conflicts.
        const std::string opening = marker_line("<<<<<<<", kOursLabel);
        const std::size_t before = count_lines_equal(base, opening);
        const std::size_t after = count_lines_equal(merged.content, opening);
        merged.conflicts = after > before ? after - before : 1;
    }
    return merged;
}

}  // namespace

Result<MergedText> merge_three_way(std::string_view base, std::string_view ours, std::string_view theirs) {
    // Most outside changes touch a few lines of a long note: each side's changed part is
    // found by the lines it shares with the base at both ends (git's diff trims these
    // too, after hashing every line). Parts apart, with an unchanged line between them,
    // merge cleanly as both sides wrote them; otherwise git merges only the lines from the
    // first change to the last.
    if (ours == base) return MergedText{std::string(theirs), 0};
    if (theirs == base || theirs == ours) return MergedText{std::string(ours), 0};
    const ChangedPart mine = changed_part(base, ours);
    const ChangedPart other = changed_part(base, theirs);
    if (mine.to < other.from || other.to < mine.from) {
        const bool mine_first = mine.to < other.from;
        const ChangedPart& first = mine_first ? mine : other;
        const ChangedPart& second = mine_first ? other : mine;
        const std::string_view first_side = mine_first ? ours : theirs;
        const std::string_view second_side = mine_first ? theirs : ours;
        MergedText merged;
        merged.content.reserve(ours.size() + theirs.size() - base.size());
        merged.content.append(first_side.substr(0, first.side_to));
        merged.content.append(base.substr(first.to, second.from - first.to));
        merged.content.append(second_side.substr(second.from));
        return merged;
    }
    const std::size_t head = std::min(mine.from, other.from);
    const std::size_t tail = std::min(base.size() - mine.to, base.size() - other.to);
    const auto window = [&](std::string_view text) { return text.substr(head, text.size() - tail - head); };
    Result<MergedText> inner = git_merge(window(base), window(ours), window(theirs));
    if (!inner) return inner;
    MergedText merged;
    merged.content.reserve(head + inner.value().content.size() + tail);
    merged.content.append(base.substr(0, head));
    merged.content.append(inner.value().content);
    merged.content.append(base.substr(base.size() - tail));
    merged.conflicts = inner.value().conflicts;
    return merged;
}

Result<MergeEdits> merge_edits(std::string_view base, std::string_view ours, std::string_view theirs) {
    if (ours == base) {
        Result<std::vector<TextChange>> followed = line_edits(ours, theirs);
        if (!followed) return followed.failure();
        return MergeEdits{std::move(followed.value()), 0};
    }
    if (theirs == base || theirs == ours) return MergeEdits{};
    // Apart, the other side's changed part is its edit of our text, placed after ours
    // when it comes later; no merged copy of the note is built.
    const ChangedPart mine = changed_part(base, ours);
    const ChangedPart other = changed_part(base, theirs);
    if (mine.to < other.from || other.to < mine.from) {
        const std::size_t shift = mine.to < other.from ? mine.side_to - mine.to : 0;
        Result<std::vector<TextChange>> edits = part_edits(ours, other.from + shift, other.to + shift,
                                                           theirs.substr(other.from, other.side_to - other.from));
        if (!edits) return edits.failure();
        return MergeEdits{std::move(edits.value()), 0};
    }
    Result<MergedText> merged = merge_three_way(base, ours, theirs);
    if (!merged) return merged.failure();
    Result<std::vector<TextChange>> edits = line_edits(ours, merged.value().content);
    if (!edits) return edits.failure();
    return MergeEdits{std::move(edits.value()), merged.value().conflicts};
}

}  // namespace zent

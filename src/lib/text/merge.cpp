#include "lib/text/merge.hpp"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/text/changed_part.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

namespace {

void start_libgit2() {
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

std::string git_error_text(std::string_view what) {
    const git_error* error = git_error_last();
    std::string text(what);
    if (error != nullptr && error->message != nullptr) {
        text += ": ";
        text += error->message;
    }
    return text;
}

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

// Walks a text line by line from its start, keeping the byte offset and the UTF-16 offset.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    // Moves to the start of line `line` (1-based); a line past the end is the text's end.
    void seek_line(std::size_t line) {
        while (line_ < line && byte_ < text_.size()) {
            const void* found = std::memchr(text_.data() + byte_, '\n', text_.size() - byte_);
            const std::size_t end = found ? static_cast<const char*>(found) - text_.data() + 1 : text_.size();
            units_ += utf16_length(text_.substr(byte_, end - byte_));
            byte_ = end;
            ++line_;
        }
    }
    std::size_t byte() const { return byte_; }
    std::uint64_t units() const { return units_; }

private:
    std::string_view text_;
    std::size_t line_ = 1;
    std::size_t byte_ = 0;
    std::uint64_t units_ = 0;
};



bool ends_line(std::string_view text) { return text.empty() || text.back() == '\n'; }

// git's merge of the three texts, whole.
Result<MergedText> git_merge_lines(std::string_view base, std::string_view ours, std::string_view theirs);

// git glues a marker line onto a last line that has no line end ("text<<<<<<< ..."): each
// such side gets one for the merge, and the result keeps one only where the merge of the
// three "ends with a line end" says so.
Result<MergedText> git_merge(std::string_view base, std::string_view ours, std::string_view theirs) {
    if (ends_line(base) && ends_line(ours) && ends_line(theirs)) return git_merge_lines(base, ours, theirs);
    const auto ended = [](std::string_view text) { return ends_line(text) ? std::string(text) : std::string(text) + '\n'; };
    Result<MergedText> merged = git_merge_lines(ended(base), ended(ours), ended(theirs));
    if (!merged) return merged;
    const bool keeps_end = ends_line(ours) == ends_line(base) ? ends_line(theirs) : ends_line(ours);
    std::string& content = merged.value().content;
    if (!keeps_end && !content.empty() && content.back() == '\n') content.pop_back();
    return merged;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text.append(lines[i]);
    return text;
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
                                             const std::vector<std::string_view>& b, std::size_t max_edits = 1000) {
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    const auto max = static_cast<std::ptrdiff_t>(std::min<std::size_t>(max_edits, a.size() + b.size()));
    std::vector<std::ptrdiff_t> furthest(2 * static_cast<std::size_t>(max) + 3, 0);
    const auto at = [&](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t k) -> std::ptrdiff_t& {
        return v[static_cast<std::size_t>(k + max + 1)];
    };
    // The furthest points after each round, kept to walk the path back.
    std::vector<std::vector<std::ptrdiff_t>> rounds;
    std::ptrdiff_t found = -1;
    for (std::ptrdiff_t d = 0; d <= max && found < 0; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = (k == -d || (k != d && at(furthest, k - 1) < at(furthest, k + 1))) ? at(furthest, k + 1)
                                                                                             : at(furthest, k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
            at(furthest, k) = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        rounds.push_back(furthest);
    }
    if (found < 0) return std::nullopt;
    // Back from the end: each round took one step right (a line of a deleted) or down (a
    // line of b inserted) before its run of equal lines.
    std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> steps;  // the point each step started from
    std::vector<bool> deletions;
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = found; d > 0; --d) {
        std::vector<std::ptrdiff_t>& before = rounds[static_cast<std::size_t>(d - 1)];
        const std::ptrdiff_t k = x - y;
        const bool down = k == -d || (k != d && at(before, k - 1) < at(before, k + 1));
        const std::ptrdiff_t prev_k = down ? k + 1 : k - 1;
        const std::ptrdiff_t prev_x = at(before, prev_k);
        const std::ptrdiff_t prev_y = prev_x - prev_k;
        steps.emplace_back(prev_x, prev_y);
        deletions.push_back(!down);
        x = prev_x;
        y = prev_y;
    }
    std::vector<Hunk> hunks;
    for (std::size_t i = steps.size(); i-- > 0;) {
        const auto [sx, sy] = steps[i];
        const auto from = static_cast<std::size_t>(sx);
        const auto side = static_cast<std::size_t>(sy);
        if (hunks.empty() || hunks.back().base_to != from || hunks.back().side_to != side)
            hunks.push_back({from, from, side, side});
        if (deletions[i]) ++hunks.back().base_to;
        else ++hunks.back().side_to;
    }
    return hunks;
}

// A side's changes of base as git's line diff finds them, in line numbers from 0.
std::optional<std::vector<Hunk>> line_hunks(std::string_view base, std::string_view side) {
    start_libgit2();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 0;
    options.interhunk_lines = 0;
    options.flags = GIT_DIFF_FORCE_TEXT;
    git_patch* raw = nullptr;
    if (git_patch_from_buffers(&raw, base.data(), base.size(), nullptr, side.data(), side.size(), nullptr, &options) != 0)
        return std::nullopt;
    std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    std::vector<Hunk> hunks;
    for (std::size_t i = 0, count = git_patch_num_hunks(patch.get()); i < count; ++i) {
        const git_diff_hunk* hunk = nullptr;
        if (git_patch_get_hunk(&hunk, nullptr, patch.get(), i) != 0) return std::nullopt;
        // With no lines on a side, its start names the line after which the others go.
        const auto first = [](int start, int lines) { return static_cast<std::size_t>(lines == 0 ? start : start - 1); };
        const std::size_t base_from = first(hunk->old_start, hunk->old_lines);
        const std::size_t side_from = first(hunk->new_start, hunk->new_lines);
        hunks.push_back({base_from, base_from + static_cast<std::size_t>(hunk->old_lines), side_from,
                         side_from + static_cast<std::size_t>(hunk->new_lines)});
    }
    return hunks;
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
    std::unique_ptr<git_merge_file_result, void (*)(git_merge_file_result*)> owned(&result,
                                                                                  git_merge_file_result_free);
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

Result<std::vector<TextChange>> git_line_edits(std::string_view before, std::string_view after) {
    std::vector<TextChange> edits;
    start_libgit2();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 0;
    options.interhunk_lines = 0;
    options.flags = GIT_DIFF_FORCE_TEXT;
    git_patch* raw = nullptr;
    if (git_patch_from_buffers(&raw, before.data(), before.size(), nullptr, after.data(), after.size(), nullptr,
                               &options) != 0)
        return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
    std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    LineCursor old_side(before);
    LineCursor new_side(after);
    const std::size_t hunks = git_patch_num_hunks(patch.get());
    edits.reserve(hunks);
    for (std::size_t i = 0; i < hunks; ++i) {
        const git_diff_hunk* hunk = nullptr;
        if (git_patch_get_hunk(&hunk, nullptr, patch.get(), i) != 0) return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
        // With no lines on a side, its start names the line after which the others go.
        const std::size_t old_first = hunk->old_lines == 0 ? hunk->old_start + 1 : hunk->old_start;
        const std::size_t new_first = hunk->new_lines == 0 ? hunk->new_start + 1 : hunk->new_start;
        old_side.seek_line(old_first);
        new_side.seek_line(new_first);
        TextChange edit;
        edit.from = old_side.units();
        const std::size_t insert_from = new_side.byte();
        old_side.seek_line(old_first + hunk->old_lines);
        new_side.seek_line(new_first + hunk->new_lines);
        edit.to = old_side.units();
        edit.insert.assign(after.substr(insert_from, new_side.byte() - insert_from));
        edits.push_back(std::move(edit));
    }
    return edits;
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

namespace {

// The edits that turn before[from, to) into after_part, in UTF-16 offsets of all of before.
Result<std::vector<TextChange>> part_edits(std::string_view before, std::size_t from, std::size_t to,
                                         std::string_view after_part) {
    const std::uint64_t head_units = utf16_length(before.substr(0, from));
    const std::string_view old_part = before.substr(from, to - from);
    if (old_part.empty() || after_part.empty()) {
        std::vector<TextChange> edits;
        if (old_part != after_part)
            edits.push_back({head_units, head_units + utf16_length(old_part), std::string(after_part)});
        return edits;
    }
    Result<std::vector<TextChange>> inner = git_line_edits(old_part, after_part);
    if (!inner) return inner;
    for (TextChange& edit : inner.value()) {
        edit.from += head_units;
        edit.to += head_units;
    }
    return inner;
}


// The fewest elements (lines, or characters) to delete from `a` and insert to reach `b`
// (Myers' O(ND) walk, counting only), when that is at most max_edits: a few edits apart in
// a long note, it compares a few lines per line instead of hashing every one as git's
// diff does.
template <typename Sequence>
std::optional<std::size_t> edit_count(const Sequence& a, const Sequence& b, std::size_t max_edits) {
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    const auto max = static_cast<std::ptrdiff_t>(std::min<std::size_t>(max_edits, a.size() + b.size()));
    std::vector<std::ptrdiff_t> furthest(2 * static_cast<std::size_t>(max) + 3, 0);
    const auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return furthest[static_cast<std::size_t>(k + max + 1)]; };
    for (std::ptrdiff_t d = 0; d <= max; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) return static_cast<std::size_t>(d);
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::size_t> deleted_lines(std::string_view before, std::string_view after) {
    if (before == after) return std::size_t{0};
    const ChangedPart part = changed_part(before, after);
    const std::string_view old_part = before.substr(part.from, part.to - part.from);
    if (old_part.empty()) return std::size_t{0};
    const auto lines_in = [](std::string_view text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (ends_line(text) ? 0 : 1);
    };
    const std::string_view new_part = after.substr(part.from, part.side_to - part.from);
    if (new_part.empty()) return lines_in(old_part);
    const std::vector<std::string_view> old_lines = lines_of(old_part);
    const std::vector<std::string_view> new_lines = lines_of(new_part);
    if (const std::optional<std::size_t> edits = edit_count(old_lines, new_lines, 2000))
        return (*edits + old_lines.size() - new_lines.size()) / 2;
    start_libgit2();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.context_lines = 0;
    options.interhunk_lines = 0;
    options.flags = GIT_DIFF_FORCE_TEXT;
    git_patch* raw = nullptr;
    if (git_patch_from_buffers(&raw, old_part.data(), old_part.size(), nullptr, new_part.data(), new_part.size(),
                               nullptr, &options) != 0)
        return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
    std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    std::size_t deleted = 0;
    const std::size_t hunks = git_patch_num_hunks(patch.get());
    for (std::size_t i = 0; i < hunks; ++i) {
        const git_diff_hunk* hunk = nullptr;
        if (git_patch_get_hunk(&hunk, nullptr, patch.get(), i) != 0) return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
        deleted += static_cast<std::size_t>(hunk->old_lines);
    }
    return deleted;
}

Result<std::size_t> deleted_characters(std::string_view before, std::string_view after) {
    if (before == after) return std::size_t{0};
    const ChangedPart part = changed_part(before, after);
    const std::string_view old_part = before.substr(part.from, part.to - part.from);
    const std::string_view new_part = after.substr(part.from, part.side_to - part.from);
    if (old_part.empty() || new_part.empty()) return old_part.size();
    const std::vector<std::string_view> old_lines = lines_of(old_part);
    const std::vector<std::string_view> new_lines = lines_of(new_part);
    std::optional<std::vector<Hunk>> hunks = myers_hunks(old_lines, new_lines);
    if (!hunks) hunks = line_hunks(old_part, new_part);
    if (!hunks) return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
    std::size_t deleted = 0;
    for (const Hunk& hunk : *hunks) {
        if (hunk.base_from == hunk.base_to) continue;
        // Lines typed on keep every character they had; any other change loses them all.
        const std::string old_text = joined(old_lines, hunk.base_from, hunk.base_to);
        const std::string new_text = joined(new_lines, hunk.side_from, hunk.side_to);
        std::size_t kept = 0;
        for (const char c : new_text)
            if (kept < old_text.size() && old_text[kept] == c) ++kept;
        if (kept < old_text.size()) deleted += old_text.size();
    }
    return deleted;
}

Result<std::vector<TextChange>> line_edits(std::string_view before, std::string_view after) {
    if (before == after) return std::vector<TextChange>{};
    // The lines both share at the start and the end are left out of the comparison.
    const ChangedPart part = changed_part(before, after);
    return part_edits(before, part.from, part.to, after.substr(part.from, part.side_to - part.from));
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

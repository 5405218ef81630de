#include "lib/text/line_diff.hpp"

#include <git2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/text/changed_part.hpp"
#include "lib/text/merge.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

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

namespace {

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

}  // namespace

bool ends_line(std::string_view text) { return text.empty() || text.back() == '\n'; }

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

// The changes that take lines `a` to lines `b`, when there are at most max_edits single
// line deletions and insertions (Myers' walk, traced back); git's diff otherwise.
std::optional<std::vector<Hunk>> myers_hunks(const std::vector<std::string_view>& a,
                                             const std::vector<std::string_view>& b, std::size_t max_edits) {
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
            std::ptrdiff_t x = (k == -d || (k != d && at(furthest, k - 1) < at(furthest, k + 1)))
                                   ? at(furthest, k + 1)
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
        if (deletions[i])
            ++hunks.back().base_to;
        else
            ++hunks.back().side_to;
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
    if (git_patch_from_buffers(&raw, base.data(), base.size(), nullptr, side.data(), side.size(), nullptr, &options) !=
        0)
        return std::nullopt;
    std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    std::vector<Hunk> hunks;
    for (std::size_t i = 0, count = git_patch_num_hunks(patch.get()); i < count; ++i) {
        const git_diff_hunk* hunk = nullptr;
        if (git_patch_get_hunk(&hunk, nullptr, patch.get(), i) != 0) return std::nullopt;
        // With no lines on a side, its start names the line after which the others go.
        const auto first = [](int start, int lines) {
            return static_cast<std::size_t>(lines == 0 ? start : start - 1);
        };
        const std::size_t base_from = first(hunk->old_start, hunk->old_lines);
        const std::size_t side_from = first(hunk->new_start, hunk->new_lines);
        hunks.push_back({base_from, base_from + static_cast<std::size_t>(hunk->old_lines), side_from,
                         side_from + static_cast<std::size_t>(hunk->new_lines)});
    }
    return hunks;
}

namespace {

Result<std::vector<TextChange>> git_line_edits(std::string_view before, std::string_view after) {
    const std::optional<std::vector<Hunk>> hunks = line_hunks(before, after);
    if (!hunks) return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
    std::vector<TextChange> edits;
    LineCursor old_side(before);
    LineCursor new_side(after);
    edits.reserve(hunks->size());
    for (const Hunk& hunk : *hunks) {
        // LineCursor counts lines from 1.
        old_side.seek_line(hunk.base_from + 1);
        new_side.seek_line(hunk.side_from + 1);
        TextChange edit;
        edit.from = old_side.units();
        const std::size_t insert_from = new_side.byte();
        old_side.seek_line(hunk.base_to + 1);
        new_side.seek_line(hunk.side_to + 1);
        edit.to = old_side.units();
        edit.insert.assign(after.substr(insert_from, new_side.byte() - insert_from));
        edits.push_back(std::move(edit));
    }
    return edits;
}

}  // namespace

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

namespace {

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
    const auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& {
        return furthest[static_cast<std::size_t>(k + max + 1)];
    };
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
    const std::optional<std::vector<Hunk>> hunks = line_hunks(old_part, new_part);
    if (!hunks) return Error{git_error_text("Comparing the texts failed"), ErrorCode::MergeFailed};
    std::size_t deleted = 0;
    for (const Hunk& hunk : *hunks) deleted += hunk.base_to - hunk.base_from;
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

}  // namespace zent

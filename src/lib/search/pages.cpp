/*
 * Finds the dated headings of a note: a date line with a divider of underscores below it, or a
 * "---" line with a time. list_dated_headings streams the file through read_line_blocks into a
 * HeadingScanner, which examines only lines starting with "_" or "-" and has page_line and
 * entry_line parse the text. Headings found go to a callback that filters, counts and keeps the
 * requested range. The scanner carries its line number and one possible date line between blocks,
 * so blocks must arrive in file order and hold whole lines.
 */
#include "lib/search/pages.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "lib/search/line_blocks.hpp"
#include "lib/store/files.hpp"
#include "lib/text/byte_scan.hpp"

namespace zent {

namespace {

// A date line longer than this is not one New Dated Page wrote, however it is padded.
constexpr std::size_t longest_heading = 160;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Reads from..max digits at `at`, moving past them.
std::optional<int> number(std::string_view s, std::size_t& at, std::size_t from, std::size_t max) {
    // Callers ask for at most four digits, so value cannot overflow. Digits beyond max stay
    // unread: from "123" with max 2 it takes 12, and the "3" then fails the caller's next test.
    std::size_t n = 0;
    int value = 0;
    while (at + n < s.size() && n < max && is_digit(s[at + n])) value = value * 10 + (s[at + n++] - '0');
    // at has not moved yet, so a failed read leaves it where it was.
    if (n < from) return std::nullopt;
    at += n;
    return value;
}

// Spaces as the date and time formatting may write them: plain, no-break, narrow no-break.
std::size_t skip_spaces(std::string_view s, std::size_t at) {
    // at may equal s.size(), where substr is empty, but must not pass it, or substr throws.
    for (;;) {
        if (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
            ++at;
        else if (s.substr(at, 2) == "\u00A0")
            at += 2;
        else if (s.substr(at, 3) == "\u202F")
            at += 3;
        else
            return at;
    }
}

std::string two_digits(int n) { return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; }

// "3:07 PM" at `at`, as "15:07", moving past it.
std::optional<std::string> clock_time(std::string_view s, std::size_t& at) {
    const std::optional<int> hour = number(s, at, 1, 2);
    if (!hour || *hour < 1 || *hour > 12 || at >= s.size() || s[at] != ':') return std::nullopt;
    ++at;
    std::size_t minute_at = at;
    const std::optional<int> minute = number(s, at, 2, 2);
    if (!minute || at - minute_at != 2 || *minute > 59) return std::nullopt;
    at = skip_spaces(s, at);
    // Makes sure both letters of the half-day mark are there before they are read.
    if (at + 2 > s.size() || lower(s[at + 1]) != 'm') return std::nullopt;
    const char half = lower(s[at]);
    if (half != 'a' && half != 'p') return std::nullopt;
    at += 2;
    // The remainder turns 12 into 0 first: 12 AM is hour 0, 12 PM is 12 and 3 PM is 15.
    const int hours = *hour % 12 + (half == 'p' ? 12 : 0);
    return two_digits(hours) + ":" + two_digits(*minute);
}

bool only_spaces_after(std::string_view s, std::size_t at) { return skip_spaces(s, at) == s.size(); }

// month must be 1 to 12, since it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// "Mar 4, 2026", spaces, "3:07 PM": the date line of a page, without its line end.
std::optional<DatedHeading> page_line(std::string_view s) {
    // The lower bound lets the month letters be read without further checks.
    if (s.size() < 3 || s.size() > longest_heading) return std::nullopt;
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::array<char, 3> name = {lower(s[0]), lower(s[1]), lower(s[2])};
    const auto found = std::find(months.begin(), months.end(), std::string_view(name.data(), 3));
    if (found == months.end()) return std::nullopt;
    const int month = static_cast<int>(found - months.begin()) + 1;
    std::size_t at = 3;
    if (at >= s.size() || s[at] != ' ') return std::nullopt;
    ++at;
    const std::optional<int> day = number(s, at, 1, 2);
    if (!day || s.substr(at, 2) != ", ") return std::nullopt;
    at += 2;
    const std::size_t year_at = at;
    const std::optional<int> year = number(s, at, 4, 4);
    // The day is tested only here because the length of February depends on the year.
    if (!year || at - year_at != 4 || *day < 1 || *day > days_in_month(*year, month)) return std::nullopt;
    const std::size_t before_time = at;
    at = skip_spaces(s, at);
    // At least one space must part year and time, so "Mar 4, 20263:07 PM" is refused.
    if (at == before_time) return std::nullopt;
    std::optional<std::string> time = clock_time(s, at);
    if (!time || !only_spaces_after(s, at)) return std::nullopt;
    DatedHeading heading;
    heading.kind = HeadingKind::Page;
    heading.date = std::to_string(*year) + "-" + two_digits(month) + "-" + two_digits(*day);
    heading.time = std::move(*time);
    return heading;
}

// "---", a time, spaces: New Entry's line.
std::optional<DatedHeading> entry_line(std::string_view s) {
    if (s.size() > longest_heading || s.substr(0, 3) != "---") return std::nullopt;
    // The spaces are optional here: "---3:07 PM" is an entry too. A fourth dash is not, since the
    // hour must come next.
    std::size_t at = skip_spaces(s, 3);
    std::optional<std::string> time = clock_time(s, at);
    if (!time || !only_spaces_after(s, at)) return std::nullopt;
    DatedHeading heading;
    heading.kind = HeadingKind::Entry;
    heading.time = std::move(*time);
    return heading;
}

bool divider_line(std::string_view s) {
    return s.size() >= min_divider_length && s.find_first_not_of('_') == std::string_view::npos;
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Finds the headings over blocks of whole lines, in file order. A page's date line may end
// one block and its divider start the next, so the last line of each block is carried over.
class HeadingScanner {
public:
    explicit HeadingScanner(std::function<void(DatedHeading&&)> found) : found_(std::move(found)) {}

    // data is used only during this call. The counting position starts again at 0, while
    // line_number_ runs on from the block before.
    void scan_block(const char* data, std::size_t size) {
        data_ = data;
        size_ = size;
        counted_ = 0;
        // The loops below look for a line feed followed by a candidate, which the first line of a
        // block cannot show, so it is tested on its own.
        if (size > 0 && starts_candidate(data[0])) at_line_start(0);
        std::size_t i = 0;
#ifndef ZENT_NO_SIMD
        // Only lines that begin with "_" or "-" can end a page's heading or be an entry.
        const bytes::Vec feed = bytes::splat('\n');
        const bytes::Vec underscore = bytes::splat('_');
        const bytes::Vec dash = bytes::splat('-');
        // The second load reads one byte past the first, hence the extra 1 in the bound.
        for (; i + 1 + bytes::width <= size; i += bytes::width) {
            const bytes::Vec next = bytes::load(data + i + 1);
            // Bit k is set when byte i + k is a line feed and the byte after it starts a candidate
            // line.
            bytes::Mask m = bytes::mask(bytes::eq(bytes::load(data + i), feed) &
                                        (bytes::eq(next, underscore) | bytes::eq(next, dash)));
            while (m != 0) {
                at_line_start(i + static_cast<std::size_t>(__builtin_ctz(m)) + 1);
                // Clears the lowest set bit, so line starts are visited in rising order, as
                // advance_to needs.
                m &= m - 1;
            }
        }
#endif
        // Takes the bytes too few for a full vector, or the whole block when built without SIMD.
        for (; i + 1 < size; ++i)
            if (data[i] == '\n' && starts_candidate(data[i + 1])) at_line_start(i + 1);
        // Counts the remaining line feeds, so the next block begins with the right line number.
        advance_to(size);
        // Dropped after each block: an older date line must not pair with a divider further on.
        carried_.reset();
        if (size > 0 && data[size - 1] == '\n') carried_ = page_line(line_before(size));
    }

private:
    static bool starts_candidate(char c) { return c == '_' || c == '-'; }

    void advance_to(std::size_t at) {
        // at must not be below counted_, or the unsigned difference wraps. Counting from the last
        // position reads each stretch once.
        line_number_ += bytes::count_line_ends(data_ + counted_, at - counted_).line_feeds;
        counted_ = at;
    }

    // The line that ends with the line feed before `start`, a line start; empty when it
    // is longer than any date line.
    std::string_view line_before(std::size_t start) const {
        const std::size_t end = start - 1;
        std::size_t begin = end;
        while (begin > 0 && data_[begin - 1] != '\n') {
            // The extra 1 leaves room for a carriage return. Giving up here keeps a divider below
            // a very long line cheap, and page_line refuses the empty result.
            if (end - begin > longest_heading + 1) return {};
            --begin;
        }
        return without_cr(std::string_view(data_ + begin, end - begin));
    }

    void at_line_start(std::size_t start) {
        advance_to(start);
        const void* feed = std::memchr(data_ + start, '\n', size_ - start);
        const std::size_t end = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - data_) : size_;
        const std::string_view line = without_cr(std::string_view(data_ + start, end - start));
        // The line is not empty: callers have checked that it starts with "_" or "-", which
        // without_cr does not remove.
        if (line.front() == '_') {
            if (!divider_line(line) || line_number_ == 1) return;
            // At the start of a block the line above was in the previous one, whose bytes are
            // gone, so its parsed form is used.
            std::optional<DatedHeading> page = start == 0 ? carried_ : page_line(line_before(start));
            if (!page) return;
            page->line_number = line_number_ - 1;
            found_(std::move(*page));
        } else if (std::optional<DatedHeading> entry = entry_line(line)) {
            entry->line_number = line_number_;
            found_(std::move(*entry));
        }
    }

    std::function<void(DatedHeading&&)> found_;
    std::optional<DatedHeading> carried_;
    std::uint64_t line_number_ = 1;  // of the line that starts at counted_
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t counted_ = 0;
};

}  // namespace

std::vector<DatedHeading> dated_headings_in_text(std::string_view text) {
    std::vector<DatedHeading> out;
    HeadingScanner scanner([&](DatedHeading&& heading) { out.push_back(std::move(heading)); });
    // The whole text is one block, so nothing needs to be carried over.
    scanner.scan_block(text.data(), text.size());
    return out;
}

Result<HeadingList> list_dated_headings(AppState& state, std::string_view filename, std::uint64_t offset,
                                        std::uint64_t limit, HeadingFilter filter) {
    Result<Fd> opened = searching::open_for_scan(state, filename);
    if (!opened) return opened.failure();
    const Fd file = std::move(opened.value());

    HeadingList list;
    // Capped so the sum cannot wrap: offset 10 with limit 5 gives 15, and with the largest limit
    // it gives UINT64_MAX.
    const std::uint64_t until = offset + std::min(limit, UINT64_MAX - offset);
    HeadingScanner scanner([&](DatedHeading&& heading) {
        // Under Pages an entry is skipped, and under a filter that is neither All nor Pages a page
        // is.
        if (filter != HeadingFilter::All && (heading.kind == HeadingKind::Page) != (filter == HeadingFilter::Pages))
            return;
        // Headings outside the requested range are counted too, so the scan goes on to the end of
        // the file and total covers all that pass the filter.
        const std::uint64_t index = list.total++;
        if (index >= offset && index < until) list.headings.push_back(std::move(heading));
    });

    if (Status done = searching::read_line_blocks(file.get(), 0, searching::to_end_of_file,
                                                  [&](const char* data, std::size_t size, bool) {
                                                      scanner.scan_block(data, size);
                                                      return ok_status();
                                                  });
        !done)
        return done.failure();
    return list;
}

}  // namespace zent

#pragma once
// list_pages: the note's dated pages and entries, found in one pass over the file, so that
// the page can go to a day without the text crossing the bridge.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/store/app_state.hpp"

namespace zent {

enum class HeadingKind { Page, Entry };

// A page is a line "Mar 4, 2026", spaces, "3:07 PM", followed by a line of underscores; an
// entry is a line "---", a time and nothing else.
struct DatedHeading {
    HeadingKind kind = HeadingKind::Page;
    std::uint64_t line_number = 0;  // 1-based: the date line of a page, the line of an entry
    std::string date;               // "2026-03-04"; empty for an entry
    std::string time;               // 24-hour "15:07"
    bool operator==(const DatedHeading&) const = default;
};

struct HeadingList {
    std::vector<DatedHeading> headings;  // the page asked for, in file order
    std::uint64_t total = 0;             // every heading of the file
};

// A divider is at least this many underscores (New Dated Page writes 80).
constexpr std::size_t min_divider_length = 10;

// Every heading of a text held in memory; for tests and the benchmark.
std::vector<DatedHeading> dated_headings_in_text(std::string_view text);

// Which headings a list holds.
enum class HeadingFilter { All, Pages, Entries };

// Headings offset .. offset + limit - 1 of the file (of those the filter keeps), counting
// from 0 in file order. Reads the file once, in blocks, opened under the state lock only
// while it is opened.
Result<HeadingList> list_dated_headings(AppState& state, std::string_view filename, std::uint64_t offset,
                                        std::uint64_t limit, HeadingFilter filter = HeadingFilter::All);

}  // namespace zent

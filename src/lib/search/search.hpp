#pragma once
// search_text: every occurrence of a query in a file of the working directory, by line.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/store/app_state.hpp"
#include "lib/base/result.hpp"

namespace zent {

struct SearchMatch {
    std::uint64_t line_number = 0;  // 1-based
    std::uint64_t start_char = 0;   // UTF-8 bytes: line offset plus position in the searched form
    std::uint64_t end_char = 0;     // start_char plus the byte length of the query as received
    std::string line_content;       // the stored line, without its line end
};

struct SearchResult {
    std::vector<SearchMatch> matches;
    std::uint64_t total_matches = 0;
};

enum class CaseMode { Insensitive, Sensitive };

// The matches a paged call wants: those numbered offset to offset + limit - 1, counting
// from 0 in file order. total_matches still counts every match.
struct SearchPage {
    std::uint64_t offset = 0;
    std::uint64_t limit = UINT64_MAX;
};

// A reply that would carry more line text than this fails instead of exhausting memory:
// one 5 MB line holding a million matches would otherwise be terabytes of copies.
constexpr std::uint64_t default_reply_budget = std::uint64_t{512} << 20;
// In a page, a line longer than this many characters is cut to a window around its match.
constexpr std::size_t default_line_window = 500;
// Marks each end of a line where a window cut it.
constexpr std::string_view line_cut_marker = "\u2026";

struct SearchOptions {
    // Absent: every match, whole lines. Present: one page, long lines cut to a window.
    std::optional<SearchPage> page;
    // Bytes of line text (plus a fixed cost per match) a reply may hold.
    std::uint64_t reply_budget = default_reply_budget;
    std::size_t line_window = default_line_window;
    // Asked between blocks: true once a newer search has made this one pointless, which
    // then stops with search_cancelled_text.
    std::function<bool()> stale;
};

constexpr std::string_view search_cancelled_text = "search cancelled: a newer search has started";

// Reads the file under the state lock only while opening it; saves replace the note by
// renaming, so the search goes on over the version it opened while saves proceed.
Result<SearchResult> search_text(AppState& state, std::string_view filename, std::string_view query, CaseMode mode,
                                 const SearchOptions& options = {});

// The search itself over text already in memory (whole lines); for tests and the benchmark.
SearchResult search_in_text(std::string_view text, std::string_view query, CaseMode mode);

// The part of `line` shown for a match at byte `position` of `length` bytes: the whole
// line when it has at most `limit` characters, else at most `limit` whole characters
// around the match, with line_cut_marker at each end that was cut.
std::string line_window(std::string_view line, std::size_t position, std::size_t length, std::size_t limit);

}  // namespace zent

#include "lib/search/search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/base/os_error.hpp"
#include "lib/os/os.hpp"
#include "lib/search/line_blocks.hpp"
#include "lib/search/searcher.hpp"
#include "lib/store/files.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

using namespace searching;

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string line_window(std::string_view line, std::size_t position, std::size_t length, std::size_t limit) {
    if (line.size() <= limit) return std::string(line);  // bytes bound characters
    // In a case-insensitive search the position is in the lower-case form, which may be
    // longer than the stored line: the window is then near the match, not exactly on it.
    std::size_t match = std::min(position, line.size());
    while (match > 0 && match < line.size() && is_continuation(line[match])) --match;
    // A little of the window before the match (a fifth, at most 30 characters), the rest
    // from it on: a result row shows its first few dozen characters, the match among them.
    constexpr std::size_t most_before = 30;
    const std::size_t before = std::min({limit / 5, most_before, limit - std::min(limit, length)});
    std::size_t taken = 0;
    auto step_back = [&](std::size_t& at) {
        do --at;
        while (at > 0 && is_continuation(line[at]));
    };
    std::size_t start = match;
    while (start > 0 && taken < before) {
        step_back(start);
        ++taken;
    }
    std::size_t end = match;
    while (end < line.size() && taken < limit) {
        end += std::min(utf8_char_length(static_cast<unsigned char>(line[end])), line.size() - end);
        ++taken;
    }
    // Near the end of the line, the room left goes before the match.
    while (start > 0 && taken < limit) {
        step_back(start);
        ++taken;
    }
    if (start == 0 && end == line.size()) return std::string(line);
    std::string out;
    out.reserve(end - start + 2 * line_cut_marker.size());
    if (start > 0) out += line_cut_marker;
    out.append(line.substr(start, end - start));
    if (end < line.size()) out += line_cut_marker;
    return out;
}

SearchResult search_in_text(std::string_view text, std::string_view query, CaseMode mode) {
    SearchResult result;
    Searcher searcher(query, mode, result.matches);
    searcher.search_block(text.data(), text.size());
    result.total_matches = result.matches.size();
    return result;
}

namespace {

// Below this a second thread costs more than it saves.
constexpr std::uint64_t split_threshold = std::uint64_t{4} << 20;

// Reads [begin, end) of the file (end may be to_end_of_file) in blocks of whole lines and
// searches each while it is still in cache; begin is a line start. An invalid byte
// anywhere in the range fails it, also when the query cannot match. expected_end sizes
// the result.
Status search_range(int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t expected_end, Searcher& searcher,
                    std::vector<SearchMatch>& matches, const std::function<bool()>& stale) {
    bool first_block = true;
    return read_line_blocks(fd, begin, end, [&](const char* data, std::size_t size, bool last) -> Status {
        if (stale && stale()) return Error{std::string(search_cancelled_text), ErrorCode::Cancelled};
        if (!is_valid_utf8(std::string_view(data, size))) return utf8_error();
        if (searcher.searching()) searcher.search_block(data, size);
        // Size the result once from the first block, instead of regrowing it many times.
        if (first_block && !last && !matches.empty() && expected_end > begin && !searcher.over_budget()) {
            const double scale = static_cast<double>(expected_end - begin) / static_cast<double>(size);
            matches.reserve(static_cast<std::size_t>(static_cast<double>(matches.size()) * scale * 1.1) + 16);
        }
        first_block = false;
        return ok_status();
    });
}

// The first line start at or after the middle of the file, or 0 when there is none near.
std::uint64_t middle_line_start(int fd, std::uint64_t file_size) {
    const std::uint64_t middle = file_size / 2;
    char window[64 * 1024];
    const ssize_t got = ::pread(fd, window, sizeof window, static_cast<off_t>(middle));
    if (got <= 0) return 0;
    const void* feed = std::memchr(window, '\n', static_cast<std::size_t>(got));
    if (feed == nullptr) return 0;
    const std::uint64_t start = middle + static_cast<std::uint64_t>(static_cast<const char*>(feed) - window) + 1;
    return start < file_size ? start : 0;
}

}  // namespace

Result<SearchResult> search_text(AppState& state, std::string_view filename, std::string_view query, CaseMode mode,
                                 const SearchOptions& options) {
    Result<Fd> opened = open_for_scan(state, filename);
    if (!opened) return opened.failure();
    const Fd file = std::move(opened.value());
    const int fd = file.get();

    struct stat st;
    const std::uint64_t file_size =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    static const bool several_cores = std::thread::hardware_concurrency() > 1;  // reads sysfs: once
    // A page needs the running match count, which only one pass in file order gives.
    const bool paged = options.page.has_value();
    const std::uint64_t split =
        !paged && file_size >= split_threshold && several_cores ? middle_line_start(fd, file_size) : 0;

    std::atomic<std::uint64_t> budget_left = options.reply_budget;
    Keep keep{.budget_left = &budget_left};
    if (paged) {
        keep.from = options.page->offset;
        keep.until = options.page->offset + std::min(options.page->limit, UINT64_MAX - options.page->offset);
        keep.line_window = options.line_window;
    }
    auto too_large = [](std::uint64_t count) {
        return Error{"search result too large: " + std::to_string(count) + " matches"};
    };

    SearchResult result;
    Searcher searcher(query, mode, result.matches, keep);
    if (split == 0) {
        if (Status done = search_range(fd, 0, to_end_of_file, file_size, searcher, result.matches, options.stale);
            !done)
            return done.failure();
        if (searcher.over_budget()) return too_large(searcher.found());
        result.total_matches = searcher.found();
        return result;
    }

    // A large note is searched as two halves at once, split at a line start; the second
    // half's line numbers and offsets are then moved past the first half's.
    std::vector<SearchMatch> later;
    Status later_done = ok_status();
    std::uint64_t later_found = 0;
    bool later_over_budget = false;
    std::jthread helper([&] {  // joins on every way out, an exception here included
        try {
            Searcher second(query, mode, later, keep);
            later_done = search_range(fd, split, to_end_of_file, file_size, second, later, options.stale);
            later_found = second.found();
            later_over_budget = second.over_budget();
        } catch (const std::exception& e) {
            later_done = Error{std::string(e.what())};
        }
    });
    const Status done = search_range(fd, 0, split, split, searcher, result.matches, options.stale);
    helper.join();
    if (!done) return done.failure();
    if (!later_done) return later_done.failure();
    if (searcher.over_budget() || later_over_budget) return too_large(searcher.found() + later_found);
    const std::uint64_t lines = searcher.lines_passed();
    const std::uint64_t offset = searcher.offset_passed();
    result.matches.reserve(result.matches.size() + later.size());
    for (SearchMatch& match : later) {
        match.line_number += lines;
        match.start_char += offset;
        match.end_char += offset;
        result.matches.push_back(std::move(match));
    }
    result.total_matches = result.matches.size();
    return result;
}

}  // namespace zent

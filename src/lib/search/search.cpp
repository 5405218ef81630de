#include "lib/search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/byte_scan.hpp"
#include "lib/note_store.hpp"
#include "lib/os/os.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace zent {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 20;  // stays in L2 while it is scanned
constexpr std::size_t kept_capacity = std::size_t{8} << 20;
// What a match costs in the reply besides its line text: keys, numbers, punctuation.
constexpr std::uint64_t per_match_cost = 96;

enum class Strategy {
    Nothing,    // the needle holds a line feed, so no line can contain it
    Exact,      // case-sensitive: bytes as stored
    AsciiFold,  // case-insensitive ASCII needle: fold ASCII on the fly, ICU only where needed
    Unicode,    // case-insensitive non-ASCII needle: only lines with non-ASCII bytes can match
};

bool is_ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// For an ASCII needle only U+0130 (lower-cases to "i" + U+0307) and U+212A KELVIN SIGN
// (to "k") produce ASCII from non-ASCII, so lines without candidates need ICU only then.
bool is_special_at(const char* p, std::size_t left) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xC4) return left >= 2 && u[1] == 0xB0;
    return left >= 3 && u[0] == 0xE2 && u[1] == 0x84 && u[2] == 0xAA;
}

// What a searcher keeps of the matches it finds. Every match is counted.
struct Keep {
    std::uint64_t from = 0;            // index of the first match kept
    std::uint64_t until = UINT64_MAX;  // index after the last match kept
    std::size_t line_window = 0;       // 0: whole lines; else longer lines are cut to a window
    // Shared by the searchers of one call; once spent, matches are only counted.
    std::atomic<std::uint64_t>* budget_left = nullptr;
};

class Searcher {
public:
    Searcher(std::string_view query, CaseMode mode, std::vector<SearchMatch>& out, Keep keep = {})
        : query_size_(query.size()), out_(out), keep_(keep) {
        if (mode == CaseMode::Sensitive) {
            needle_ = std::string(query);
            strategy_ = Strategy::Exact;
        } else {
            needle_ = unicode_lower(query);
            strategy_ = is_ascii(needle_) ? Strategy::AsciiFold : Strategy::Unicode;
            watch_special_ = strategy_ == Strategy::AsciiFold &&
                             needle_.find_first_of("ik") != std::string::npos;
        }
        if (needle_.empty() || needle_.find('\n') != std::string::npos) strategy_ = Strategy::Nothing;
    }

    bool searching() const { return strategy_ != Strategy::Nothing; }
    // Matches found so far, kept or not.
    std::uint64_t found() const { return found_; }
    // True once the reply budget ran out for this searcher.
    bool over_budget() const { return over_budget_; }

    // Line feeds and line-offset units consumed so far: what a search of the text that
    // follows must add to its own line numbers and offsets.
    std::uint64_t lines_passed() const { return line_number_ - 1; }
    std::uint64_t offset_passed() const { return line_offset_; }

    // A block holds whole lines: it starts at a line start and ends after a line feed or
    // at the end of the file.
    void search_block(const char* data, std::size_t size) {
        data_ = data;
        size_ = size;
        counted_ = 0;
        line_valid_ = false;
        switch (strategy_) {
            case Strategy::Nothing: return;
            case Strategy::Exact:
            case Strategy::AsciiFold: scan_candidates(); break;
            case Strategy::Unicode: scan_non_ascii_lines(); break;
        }
        advance_to(size_);
    }

private:
    struct Line {
        std::size_t start = 0;
        std::size_t end = 0;          // the line feed, or the end of the block
        std::size_t content_end = 0;  // end, less a carriage return right before the line feed
        int non_ascii = -1;           // unknown until asked
    };

    // Moves the running line number and line offset to `start`, a line start.
    void advance_to(std::size_t start) {
        const bytes::LineCounts counts = bytes::count_line_ends(data_ + counted_, start - counted_);
        line_number_ += counts.line_feeds;
        line_offset_ += (start - counted_) - counts.crlf;
        counted_ = start;
    }

    Line& line_at(std::size_t q) {
        if (line_valid_ && q >= line_.start && q <= line_.end) return line_;
        const void* before = q > counted_ ? os::find_last_byte(data_ + counted_, '\n', q - counted_) : nullptr;
        line_.start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - data_) + 1 : counted_;
        advance_to(line_.start);
        const void* after = std::memchr(data_ + q, '\n', size_ - q);
        line_.end = after ? static_cast<std::size_t>(static_cast<const char*>(after) - data_) : size_;
        line_.content_end = line_.end;
        if (after && line_.end > line_.start && data_[line_.end - 1] == '\r') --line_.content_end;
        line_.non_ascii = -1;
        line_valid_ = true;
        return line_;
    }

    void emit(const Line& line, std::size_t position) {
        const std::uint64_t index = found_++;
        if (index < keep_.from || index >= keep_.until || over_budget_) return;
        const std::string_view content(data_ + line.start, line.content_end - line.start);
        std::string shown = keep_.line_window == 0 ? std::string(content)
                                                   : line_window(content, position, query_size_, keep_.line_window);
        if (keep_.budget_left != nullptr) {
            const std::uint64_t cost = shown.size() + per_match_cost;
            std::uint64_t left = keep_.budget_left->load(std::memory_order_relaxed);
            do {
                if (left < cost) {
                    // Spent: count on, but hold nothing more.
                    over_budget_ = true;
                    std::vector<SearchMatch>().swap(out_);
                    return;
                }
            } while (!keep_.budget_left->compare_exchange_weak(left, left - cost, std::memory_order_relaxed));
        }
        SearchMatch& match = out_.emplace_back();
        match.line_number = line_number_;
        match.start_char = line_offset_ + position;
        match.end_char = match.start_char + query_size_;
        match.line_content = std::move(shown);
    }

    // The general rule: lower-case the whole line (final sigma needs its context), then
    // find every occurrence, stepping one character past each.
    void search_lowered_line(const Line& line) {
        unicode_lower(std::string_view(data_ + line.start, line.content_end - line.start), lowered_);
        std::size_t from = 0;
        for (;;) {
            const std::size_t p = lowered_.find(needle_, from);
            if (p == std::string::npos) break;
            emit(line, p);
            from = p + utf8_char_length(static_cast<unsigned char>(lowered_[p]));
        }
    }

    bool matches_at(std::size_t q) const {
        const std::size_t n = needle_.size();
        if (strategy_ == Strategy::Exact) return std::memcmp(data_ + q, needle_.data(), n) == 0;
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(data_[q + k]);
            const unsigned char folded = static_cast<unsigned char>(c + ((static_cast<unsigned>(c - 'A') < 26u) ? 32 : 0));
            if (folded != static_cast<unsigned char>(needle_[k])) return false;
        }
        return true;
    }

    // One position that the vector filter let through. Kept out of line so that the
    // vector loop keeps its registers.
    [[gnu::noinline]] void check(std::size_t q) {
        if (q < skip_until_) return;
        if (watch_special_) {
            const unsigned char c = static_cast<unsigned char>(data_[q]);
            if (c == 0xC4 || c == 0xE2) {
                if (is_special_at(data_ + q, size_ - q)) {
                    const Line& line = line_at(q);
                    search_lowered_line(line);
                    skip_until_ = line.end + 1;
                }
                return;
            }
        }
        if (q + needle_.size() > size_ || !matches_at(q)) return;
        Line& line = line_at(q);
        if (q + needle_.size() > line.content_end) return;
        if (strategy_ == Strategy::AsciiFold) {
            if (line.non_ascii < 0)
                line.non_ascii = bytes::find_non_ascii(data_, line.content_end, line.start) < line.content_end;
            if (line.non_ascii) {
                // Lower-casing may change byte lengths before q: positions come from ICU.
                search_lowered_line(line);
                skip_until_ = line.end + 1;
                return;
            }
        }
        emit(line, q - line.start);
    }

    // Candidates: positions whose first and last needle bytes both match (folded for
    // letters), checked a vector at a time; each candidate is then compared in full.
    void scan_candidates() {
        skip_until_ = 0;
        const std::size_t n = needle_.size();
        std::size_t i = 0;
#ifndef ZENT_NO_SIMD
        const bool fold = strategy_ == Strategy::AsciiFold;
        // Test the two needle bytes least common in everyday text: fewer false candidates.
        const std::size_t at_a = rarest_offset(SIZE_MAX);
        const std::size_t at_b = n > 1 ? rarest_offset(at_a) : at_a;
        const bytes::Vec byte_a = bytes::splat(needle_[at_a]);
        const bytes::Vec byte_b = bytes::splat(needle_[at_b]);
        const bytes::Vec fold_a = bytes::splat(fold && is_ascii_lower_letter(needle_[at_a]) ? 0x20 : 0);
        const bytes::Vec fold_b = bytes::splat(fold && is_ascii_lower_letter(needle_[at_b]) ? 0x20 : 0);
        const bytes::Vec special_a = bytes::splat(static_cast<char>(0xC4));
        const bytes::Vec special_b = bytes::splat(static_cast<char>(0xE2));
        const char* const pa = data_ + at_a;
        const char* const pb = data_ + at_b;
        for (; i + n - 1 + bytes::width <= size_; i += bytes::width) {
            bytes::Mask m = bytes::mask(bytes::eq(bytes::load(pa + i) | fold_a, byte_a) &
                                        bytes::eq(bytes::load(pb + i) | fold_b, byte_b));
            if (watch_special_) {
                const bytes::Vec a = bytes::load(data_ + i);
                m |= bytes::mask(bytes::eq(a, special_a) | bytes::eq(a, special_b));
            }
            while (m != 0) {
                check(i + static_cast<std::size_t>(__builtin_ctz(m)));
                m &= m - 1;
            }
        }
#endif
        for (; i < size_; ++i) check(i);
    }

    // Lower-casing a line through ICU costs far more than scanning it, so only lines that
    // hold a source of one needle character (the rarest, judged on the first block) are
    // lower-cased; without a usable anchor, every line with non-ASCII bytes is.
    void choose_anchor() {
        anchor_chosen_ = true;
        std::size_t best_count = SIZE_MAX;
        std::vector<char32_t> seen;
        for (char32_t c : code_points(needle_)) {
            if (c < 0x80 || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
            seen.push_back(c);
            std::vector<std::string> sources = lower_case_sources(c);
            if (sources.size() > 8) continue;
            std::size_t count = 0;
            bytes::for_each_position_of_any(data_, size_, sources, [&](std::size_t) { ++count; });
            if (count < best_count) {
                best_count = count;
                anchors_ = std::move(sources);
            }
        }
    }

    // The needle offset, other than `except`, whose byte is least common in everyday text.
    std::size_t rarest_offset(std::size_t except) const {
        // Most common first; bytes not listed (digits, punctuation, non-ASCII) count as rare.
        static constexpr std::string_view by_frequency = " etaoinsrhldcumfpgwybvkxjqz";
        auto commonness = [](char c) {
            const auto rank = by_frequency.find(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
            return rank == std::string_view::npos ? -1 : static_cast<int>(by_frequency.size() - rank);
        };
        std::size_t best = SIZE_MAX;
        for (std::size_t k = 0; k < needle_.size(); ++k) {
            if (k == except) continue;
            if (best == SIZE_MAX || commonness(needle_[k]) < commonness(needle_[best])) best = k;
        }
        return best;
    }

    void scan_non_ascii_lines() {
        if (!anchor_chosen_) choose_anchor();
        if (!anchors_.empty()) {
            std::size_t next = 0;
            bytes::for_each_position_of_any(data_, size_, anchors_, [&](std::size_t q) {
                if (q < next) return;
                const Line& line = line_at(q);
                search_lowered_line(line);
                next = line.end + 1;
            });
            return;
        }
        std::size_t i = 0;
        while (i < size_) {
            const std::size_t q = bytes::find_non_ascii(data_, size_, i);
            if (q >= size_) break;
            const Line& line = line_at(q);
            search_lowered_line(line);
            i = line.end + 1;
        }
    }

    std::string needle_;
    std::size_t query_size_;
    Strategy strategy_ = Strategy::Nothing;
    bool watch_special_ = false;
    std::vector<SearchMatch>& out_;
    Keep keep_;
    std::uint64_t found_ = 0;
    bool over_budget_ = false;
    std::string lowered_;
    bool anchor_chosen_ = false;
    std::vector<std::string> anchors_;

    std::uint64_t line_number_ = 1;  // of the line that starts at counted_
    std::uint64_t line_offset_ = 0;  // running line offset at counted_
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t counted_ = 0;
    std::size_t skip_until_ = 0;
    Line line_;
    bool line_valid_ = false;
};

// Read buffer reused between searches on the same worker thread.
struct BlockBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;

    void reserve(std::size_t wanted, std::size_t keep) {
        if (capacity >= wanted) return;
        auto bigger = std::make_unique<char[]>(wanted);
        if (keep > 0) std::memcpy(bigger.get(), data.get(), keep);
        data = std::move(bigger);
        capacity = wanted;
    }
};

}  // namespace

template <typename Json>
void write_record(Json& j, const SearchMatch& match) {
    j = Json{{"line_number", match.line_number},
                       {"start_char", match.start_char},
                       {"end_char", match.end_char},
                       {"line_content", match.line_content}};
}

void to_json(nlohmann::json& j, const SearchMatch& match) { write_record(j, match); }
void to_json(nlohmann::ordered_json& j, const SearchMatch& match) { write_record(j, match); }

template <typename Json>
void write_record(Json& j, const SearchResult& result) {
    j = Json{{"matches", result.matches}, {"total_matches", result.total_matches}};
}

void to_json(nlohmann::json& j, const SearchResult& result) { write_record(j, result); }
void to_json(nlohmann::ordered_json& j, const SearchResult& result) { write_record(j, result); }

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

constexpr std::uint64_t to_end_of_file = UINT64_MAX;
// Below this a second thread costs more than it saves.
constexpr std::uint64_t split_threshold = std::uint64_t{4} << 20;

// Reads [begin, end) of the file (end may be to_end_of_file) in blocks of whole lines and
// searches each while it is still in cache; begin is a line start. An invalid byte
// anywhere in the range fails it, also when the query cannot match. expected_end sizes
// the result.
Status search_range(int fd, std::uint64_t begin, std::uint64_t end, std::uint64_t expected_end, Searcher& searcher,
                    std::vector<SearchMatch>& matches, const std::function<bool()>& stale) {
    thread_local BlockBuffer buffer;
    buffer.reserve(block_size, 0);
    struct Release {
        ~Release() {
            if (buffer.capacity > kept_capacity) buffer = BlockBuffer{};
        }
    } release;

    std::uint64_t position = begin;
    bool first_block = true;
    std::size_t filled = 0;
    bool end_of_range = false;
    for (;;) {
        while (!end_of_range && filled < buffer.capacity) {
            const std::size_t wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.capacity - filled, end - position));
            if (wanted == 0) {
                end_of_range = true;
                break;
            }
            const ssize_t got = ::pread(fd, buffer.data.get() + filled, wanted, static_cast<off_t>(position));
            if (got < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            if (got == 0) end_of_range = true;
            filled += static_cast<std::size_t>(got);
            position += static_cast<std::uint64_t>(got);
        }
        if (filled == 0) return ok_status();
        if (stale && stale()) return Error{std::string(search_cancelled_text)};
        std::size_t usable = filled;
        if (!end_of_range) {
            const void* last_feed = os::find_last_byte(buffer.data.get(), '\n', filled);
            if (last_feed == nullptr) {  // one line longer than the buffer
                buffer.reserve(buffer.capacity * 2, filled);
                continue;
            }
            usable = static_cast<std::size_t>(static_cast<const char*>(last_feed) - buffer.data.get()) + 1;
        }
        if (!is_valid_utf8(std::string_view(buffer.data.get(), usable)))
            return Error{std::string(utf8_error_text)};
        if (searcher.searching()) searcher.search_block(buffer.data.get(), usable);
        // Size the result once from the first block, instead of regrowing it many times.
        if (first_block && !end_of_range && !matches.empty() && expected_end > begin && !searcher.over_budget()) {
            const double scale = static_cast<double>(expected_end - begin) / static_cast<double>(usable);
            matches.reserve(static_cast<std::size_t>(static_cast<double>(matches.size()) * scale * 1.1) + 16);
        }
        first_block = false;
        std::memmove(buffer.data.get(), buffer.data.get() + usable, filled - usable);
        filled -= usable;
    }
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
    Result<Fd> opened = Error{std::string()};
    {
        // Only resolving and opening need the working directory.
        std::lock_guard lock(state.mutex());
        Result<std::string> path = resolve_in_directory(state.directory(), filename);
        if (!path) return Error{path.error()};
        if (holds_nul(path.value())) return nul_error();
        opened = open_regular_file(path.value());
    }
    if (!opened) return Error{opened.error()};
    const Fd file = std::move(opened.value());
    const int fd = file.get();

    struct stat st;
    const std::uint64_t file_size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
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
        if (Status done = search_range(fd, 0, to_end_of_file, file_size, searcher, result.matches, options.stale); !done)
            return Error{done.error()};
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
    if (!done) return Error{done.error()};
    if (!later_done) return Error{later_done.error()};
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

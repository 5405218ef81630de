#pragma once
// The search over lines in memory that search_text runs over each block of the file: one
// searcher per pass, keeping the matches a call wants and counting every one.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/search/search.hpp"
#include "lib/text/byte_scan.hpp"
#include "lib/text/utf8.hpp"

namespace zent::searching {

inline constexpr std::size_t block_size = std::size_t{1} << 20;  // stays in L2 while it is scanned
inline constexpr std::size_t kept_capacity = std::size_t{8} << 20;
// What a match costs in the reply besides its line text: keys, numbers, punctuation.
inline constexpr std::uint64_t per_match_cost = 96;

enum class Strategy {
    Nothing,    // the needle holds a line feed, so no line can contain it
    Exact,      // case-sensitive: bytes as stored
    AsciiFold,  // case-insensitive ASCII needle: fold ASCII on the fly, ICU only where needed
    Unicode,    // case-insensitive non-ASCII needle: only lines with non-ASCII bytes can match
};

inline bool is_ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// For an ASCII needle only U+0130 (lower-cases to "i" + U+0307) and U+212A KELVIN SIGN
// (to "k") produce ASCII from non-ASCII, so lines without candidates need ICU only then.
inline bool is_special_at(const char* p, std::size_t left) {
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
            watch_special_ = strategy_ == Strategy::AsciiFold && needle_.find_first_of("ik") != std::string::npos;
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
            const unsigned char folded =
                static_cast<unsigned char>(c + ((static_cast<unsigned>(c - 'A') < 26u) ? 32 : 0));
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

}  // namespace zent::searching

#pragma once
// Vectorised byte scans shared by search and the UTF-8 helpers. AVX2 where the build
// allows it (the benchmark build uses -march=native), SSE2 otherwise, then plain loops.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#if defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zent::bytes {

#if defined(__AVX2__)
inline constexpr std::size_t width = 32;
using Mask = std::uint32_t;
struct Vec {
    __m256i v;
};
inline Vec load(const char* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline Vec splat(char c) { return {_mm256_set1_epi8(c)}; }
inline Vec operator|(Vec a, Vec b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Vec operator&(Vec a, Vec b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Vec eq(Vec a, Vec b) { return {_mm256_cmpeq_epi8(a.v, b.v)}; }
inline Mask mask(Vec a) { return static_cast<Mask>(_mm256_movemask_epi8(a.v)); }
inline Vec zero() { return {_mm256_setzero_si256()}; }
inline Vec operator-(Vec a, Vec b) { return {_mm256_sub_epi8(a.v, b.v)}; }
// Sum of all bytes of a, as unsigned.
inline std::size_t byte_sum(Vec a) {
    const __m256i sums = _mm256_sad_epu8(a.v, _mm256_setzero_si256());
    return static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}
#elif defined(__SSE2__)
inline constexpr std::size_t width = 16;
using Mask = std::uint32_t;
struct Vec {
    __m128i v;
};
inline Vec load(const char* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline Vec splat(char c) { return {_mm_set1_epi8(c)}; }
inline Vec operator|(Vec a, Vec b) { return {_mm_or_si128(a.v, b.v)}; }
inline Vec operator&(Vec a, Vec b) { return {_mm_and_si128(a.v, b.v)}; }
inline Vec eq(Vec a, Vec b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
inline Mask mask(Vec a) { return static_cast<Mask>(_mm_movemask_epi8(a.v)); }
inline Vec zero() { return {_mm_setzero_si128()}; }
inline Vec operator-(Vec a, Vec b) { return {_mm_sub_epi8(a.v, b.v)}; }
inline std::size_t byte_sum(Vec a) {
    const __m128i sums = _mm_sad_epu8(a.v, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}
#else
#define ZENT_NO_SIMD 1
inline constexpr std::size_t width = 1;
#endif

// Position of the first byte >= 0x80 at or after `from`, or size.
inline std::size_t find_non_ascii(const char* data, std::size_t size, std::size_t from) {
    std::size_t i = from;
#ifndef ZENT_NO_SIMD
    for (; i + 4 * width <= size; i += 4 * width) {
        const Vec any =
            load(data + i) | load(data + i + width) | load(data + i + 2 * width) | load(data + i + 3 * width);
        if (mask(any) != 0) break;
    }
    for (; i + width <= size; i += width) {
        if (const Mask m = mask(load(data + i)); m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
#endif
    // Short ranges (a line) are common: eight bytes at a time before single bytes.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if (const std::uint64_t high = word & 0x8080808080808080ULL; high != 0)
            return i + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    }
    for (; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80) return i;
    return size;
}

// 0x80 in every byte of word that equals the byte in `pattern`, zero elsewhere (exact).
inline std::uint64_t bytes_equal(std::uint64_t word, std::uint64_t pattern) {
    const std::uint64_t x = word ^ pattern;
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((x & low7) + low7) | x | low7);
}

struct LineCounts {
    std::size_t line_feeds = 0;
    std::size_t crlf = 0;  // line feeds preceded by a carriage return
};

inline LineCounts count_line_ends_exactly(const char* data, std::size_t size);

// Counts over [0, size); data[-1] is never looked at, so start the range at a line start.
inline LineCounts count_line_ends(const char* data, std::size_t size) {
#ifndef ZENT_NO_SIMD
    // Most notes have no carriage return at all: count line feeds alone, summing the
    // comparison bytes in a vector (at most 255 rounds before the bytes could wrap), and
    // fall back to the exact count when a carriage return shows up.
    if (size >= 4 * width) {
        const Vec lf = splat('\n');
        const Vec cr = splat('\r');
        Vec any_cr = zero();
        std::size_t feeds = 0;
        std::size_t i = 0;
        while (i + width <= size) {
            Vec sum = zero();
            const std::size_t rounds = std::min<std::size_t>((size - i) / width, 255);
            for (std::size_t r = 0; r < rounds; ++r, i += width) {
                const Vec chunk = load(data + i);
                sum = sum - eq(chunk, lf);
                any_cr = any_cr | eq(chunk, cr);
            }
            feeds += byte_sum(sum);
        }
        for (std::size_t k = i; k < size; ++k) {
            if (data[k] == '\n') ++feeds;
            if (data[k] == '\r') return count_line_ends_exactly(data, size);
        }
        if (mask(any_cr) == 0) return {feeds, 0};
    }
#endif
    return count_line_ends_exactly(data, size);
}

inline LineCounts count_line_ends_exactly(const char* data, std::size_t size) {
    LineCounts counts;
    std::size_t i = 0;
#ifndef ZENT_NO_SIMD
    const Vec lf = splat('\n');
    const Vec cr = splat('\r');
    bool carry_cr = false;
    for (; i + width <= size; i += width) {
        const Vec chunk = load(data + i);
        const std::uint64_t lf_mask = mask(eq(chunk, lf));
        const std::uint64_t cr_mask = mask(eq(chunk, cr));
        counts.line_feeds += static_cast<std::size_t>(__builtin_popcountll(lf_mask));
        if (cr_mask != 0 || carry_cr)
            counts.crlf +=
                static_cast<std::size_t>(__builtin_popcountll(lf_mask & ((cr_mask << 1) | (carry_cr ? 1u : 0u))));
        carry_cr = (cr_mask >> (width - 1)) & 1;
    }
#endif
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t lf = bytes_equal(word, 0x0A0A0A0A0A0A0A0AULL);
        if (lf == 0) continue;
        counts.line_feeds += static_cast<std::size_t>(__builtin_popcountll(lf));
        // A carriage return one byte before each line feed, the first one possibly in the
        // previous word.
        const std::uint64_t cr = bytes_equal(word, 0x0D0D0D0D0D0D0D0DULL);
        std::uint64_t before = cr << 8;
        if (i > 0 && data[i - 1] == '\r') before |= 0x80;
        counts.crlf += static_cast<std::size_t>(__builtin_popcountll(lf & before));
    }
    for (; i < size; ++i) {
        if (data[i] == '\n') {
            ++counts.line_feeds;
            if (i > 0 && data[i - 1] == '\r') ++counts.crlf;
        }
    }
    return counts;
}

#ifndef ZENT_NO_SIMD
// The vector part for exactly Count patterns, unrolled so the splats stay in registers.
// Returns where the scalar tail has to go on.
template <std::size_t Count, typename Candidate>
std::size_t any_of_vector_loop(const char* haystack, std::size_t size, const std::vector<std::string>& patterns,
                               std::size_t longest, Candidate&& candidate) {
    Vec first[Count];
    Vec last[Count];
    std::size_t last_at[Count];
    for (std::size_t k = 0; k < Count; ++k) {
        first[k] = splat(patterns[k].front());
        last[k] = splat(patterns[k].back());
        last_at[k] = patterns[k].size() - 1;
    }
    std::size_t i = 0;
    for (; i + longest - 1 + width <= size; i += width) {
        const Vec chunk = load(haystack + i);
        Mask m = 0;
        for (std::size_t k = 0; k < Count; ++k)
            m |= mask(eq(chunk, first[k]) & eq(load(haystack + i + last_at[k]), last[k]));
        if (m != 0) [[unlikely]]
            candidate(i, m);
    }
    return i;
}
#endif

// Calls found(p) once for every position p, in increasing order, where at least one of the
// patterns occurs. One pass over the haystack for all of them.
template <typename Found>
void for_each_position_of_any(const char* haystack, std::size_t size, const std::vector<std::string>& patterns,
                              Found&& found) {
    std::size_t longest = 0;
    for (const std::string& p : patterns) longest = std::max(longest, p.size());
    if (patterns.empty() || longest == 0) return;
    for (const std::string& p : patterns)
        if (p.empty()) return;
    // Patterns are short (one character each where the search uses them): compare bytes
    // directly rather than calling memcmp.
    auto matches_at = [&](std::size_t q) {
        for (const std::string& p : patterns) {
            if (q + p.size() > size) continue;
            std::size_t k = 0;
            while (k < p.size() && haystack[q + k] == p[k]) ++k;
            if (k == p.size()) return true;
        }
        return false;
    };
    std::size_t i = 0;
#ifndef ZENT_NO_SIMD
    auto candidate = [&](std::size_t base, Mask m) __attribute__((noinline)) {
        while (m != 0) {
            const std::size_t q = base + static_cast<std::size_t>(__builtin_ctz(m));
            if (matches_at(q)) found(q);
            m &= m - 1;
        }
    };
    switch (patterns.size()) {
        case 1: i = any_of_vector_loop<1>(haystack, size, patterns, longest, candidate); break;
        case 2: i = any_of_vector_loop<2>(haystack, size, patterns, longest, candidate); break;
        case 3: i = any_of_vector_loop<3>(haystack, size, patterns, longest, candidate); break;
        case 4: i = any_of_vector_loop<4>(haystack, size, patterns, longest, candidate); break;
        case 5: i = any_of_vector_loop<5>(haystack, size, patterns, longest, candidate); break;
        case 6: i = any_of_vector_loop<6>(haystack, size, patterns, longest, candidate); break;
        case 7: i = any_of_vector_loop<7>(haystack, size, patterns, longest, candidate); break;
        case 8: i = any_of_vector_loop<8>(haystack, size, patterns, longest, candidate); break;
        default: break;
    }
#endif
    for (; i < size; ++i)
        if (matches_at(i)) found(i);
}

}  // namespace zent::bytes

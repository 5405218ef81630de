#include "lib/text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include "lib/text/byte_scan.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zent {

bool is_ascii(std::string_view text) { return bytes::find_non_ascii(text.data(), text.size(), 0) == text.size(); }

std::uint64_t utf16_length(std::string_view text) {
    std::uint64_t units = 0;
    std::size_t i = 0;
    for (; i + 64 <= text.size(); i += 64) units += utf16_units_of_block(text.data() + i);
    for (; i < text.size(); ++i) units += utf16_weight(static_cast<unsigned char>(text[i]));
    return units;
}

bool is_valid_utf8_scalar(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Most notes are ASCII: skip it a vector at a time.
        i = bytes::find_non_ascii(text.data(), n, i);
        if (i >= n) break;
        // Decode the non-ASCII run, and short ASCII gaps inside it, byte by byte.
        std::size_t ascii_run = 0;
        while (i < n && ascii_run < 16) {
            const unsigned char c = p[i];
            if (c < 0x80) {
                ++i;
                ++ascii_run;
                continue;
            }
            ascii_run = 0;
            std::size_t len;
            std::uint32_t cp;
            if (c >= 0xC2 && c <= 0xDF) {
                len = 2;
                cp = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                len = 3;
                cp = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                len = 4;
                cp = c & 0x07;
            } else {
                return false;
            }
            if (n - i < len) return false;
            for (std::size_t k = 1; k < len; ++k) {
                const unsigned char t = p[i + k];
                if ((t & 0xC0) != 0x80) return false;
                cp = (cp << 6) | (t & 0x3F);
            }
            // Overlong forms, surrogates and values past U+10FFFF.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += len;
        }
    }
    return true;
}

#if defined(__x86_64__)
// Compiled for AVX2 whatever the build's baseline; chosen at run time when the CPU has it.
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {

// Validation 64 bytes at a time with the lookup-table method of Keiser and Lemire
// ("Validating UTF-8 in less than one instruction per byte", 2021): three table lookups
// classify every pair of adjacent bytes, and the continuation bytes two and three
// places after a lead byte are checked separately.
constexpr std::uint8_t too_short = 1 << 0;
constexpr std::uint8_t too_long = 1 << 1;
constexpr std::uint8_t overlong_3 = 1 << 2;
constexpr std::uint8_t too_large = 1 << 3;
constexpr std::uint8_t surrogate = 1 << 4;
constexpr std::uint8_t overlong_2 = 1 << 5;
constexpr std::uint8_t too_large_1000 = 1 << 6;
constexpr std::uint8_t overlong_4 = 1 << 6;
constexpr std::uint8_t two_conts = 1 << 7;
constexpr std::uint8_t carry = too_short | too_long | two_conts;

inline __m256i table16(std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, std::uint8_t a4,
                       std::uint8_t a5, std::uint8_t a6, std::uint8_t a7, std::uint8_t a8, std::uint8_t a9,
                       std::uint8_t a10, std::uint8_t a11, std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                       std::uint8_t a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2, a3, a4,
                            a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

inline __m256i high_nibbles(__m256i v) { return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F)); }

// The vector of bytes N places earlier, taking the first ones from `previous`.
template <int N>
inline __m256i earlier(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

struct Avx2Checker {
    __m256i error;
    __m256i previous;
    __m256i previous_incomplete;

    Avx2Checker()
        : error(_mm256_setzero_si256()),
          previous(_mm256_setzero_si256()),
          previous_incomplete(_mm256_setzero_si256()) {}

    void check(__m256i input) {
        const __m256i prev1 = earlier<1>(input, previous);
        const __m256i byte_1_high = _mm256_shuffle_epi8(
            table16(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_conts,
                    two_conts, two_conts, two_conts, too_short | overlong_2, too_short,
                    too_short | overlong_3 | surrogate, too_short | too_large | too_large_1000 | overlong_4),
            high_nibbles(prev1));
        const __m256i byte_1_low = _mm256_shuffle_epi8(
            table16(carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry, carry | too_large,
                    carry | too_large | too_large_1000, carry | too_large | too_large_1000,
                    carry | too_large | too_large_1000, carry | too_large | too_large_1000,
                    carry | too_large | too_large_1000, carry | too_large | too_large_1000,
                    carry | too_large | too_large_1000, carry | too_large | too_large_1000,
                    carry | too_large | too_large_1000 | surrogate, carry | too_large | too_large_1000,
                    carry | too_large | too_large_1000),
            _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
        const __m256i byte_2_high = _mm256_shuffle_epi8(
            table16(too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
                    too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 | overlong_4,
                    too_long | overlong_2 | two_conts | overlong_3 | too_large,
                    too_long | overlong_2 | two_conts | surrogate | too_large,
                    too_long | overlong_2 | two_conts | surrogate | too_large, too_short, too_short, too_short,
                    too_short),
            high_nibbles(input));
        const __m256i special = _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
        const __m256i prev2 = earlier<2>(input, previous);
        const __m256i prev3 = earlier<3>(input, previous);
        const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i must_be_continuation =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        error = _mm256_or_si256(error, _mm256_xor_si256(must_be_continuation, special));
    }

    // A block that ends inside a character: fine only if the next block finishes it.
    static __m256i incomplete(__m256i input) {
        const __m256i limits = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                                static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
        return _mm256_subs_epu8(input, limits);
    }

    void block(const char* p) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            error = _mm256_or_si256(error, previous_incomplete);
            return;
        }
        check(a);
        previous = a;
        check(b);
        previous = b;
        previous_incomplete = incomplete(b);
    }
};

bool is_valid_utf8_avx2(std::string_view text) {
    Avx2Checker checker;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (; i + 64 <= n; i += 64) {
        checker.block(text.data() + i);
        // Stop early on a bad file, checking now and then.
        if ((i & 0xFFFF) == 0 && !_mm256_testz_si256(checker.error, checker.error)) return false;
    }
    if (i < n) {
        char tail[64] = {};  // zero padding is ASCII
        std::memcpy(tail, text.data() + i, n - i);
        checker.block(tail);
    }
    checker.error = _mm256_or_si256(checker.error, checker.previous_incomplete);
    return _mm256_testz_si256(checker.error, checker.error);
}

}  // namespace
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

bool is_valid_utf8(std::string_view text) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return is_valid_utf8_avx2(text);
#endif
    return is_valid_utf8_scalar(text);
}

void ascii_lower(const char* in, std::size_t size, char* out) {
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        out[i] = static_cast<char>(c + ((static_cast<unsigned>(c - 'A') < 26u) ? 32 : 0));
    }
}

namespace {

// Appends the ICU lower-case form of text (valid UTF-8) to out.
void append_icu_lower(std::string_view text, std::string& out) {
    const std::size_t at = out.size();
    // Lower-casing may grow the text (at most three bytes per input byte).
    out.resize(at + text.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no Turkish or Lithuanian rules.
    const int32_t length =
        icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data() + at,
                                  static_cast<int32_t>(out.size() - at), nullptr, status);
    out.resize(at + (U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0));
}

// Space, tab, CR and LF are neither cased nor case-ignorable, so the final-sigma context
// never reaches across them and every other mapping is per character: lower-casing the
// runs between them one by one gives the same bytes as lower-casing the whole text.
inline bool breaks_case_context(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

void unicode_lower(std::string_view text, std::string& out) {
    // The default full lower-case mapping is the simple one (u_tolower) for every
    // character but two: U+0130 becomes "i" + U+0307, and capital sigma depends on its
    // context. A run holding a capital sigma goes to ICU's CaseMap whole; everything else
    // is mapped a character at a time, which avoids ICU's per-call cost on every line.
    const std::size_t n = text.size();
    // Lower-casing grows a text by at most three bytes per byte; write in place, trim after.
    out.resize(n * 3 + 16);
    std::size_t w = 0;
    std::size_t i = 0;
    // Where the current run (text between context breakers) starts, in text and in out.
    std::size_t run_in = 0;
    std::size_t run_out = 0;
    while (i < n) {
        const std::size_t q = bytes::find_non_ascii(text.data(), n, i);
        ascii_lower(text.data() + i, q - i, out.data() + w);
        for (std::size_t k = q; k > i; --k) {
            if (breaks_case_context(text[k - 1])) {
                run_in = k;
                run_out = w + (k - i);
                break;
            }
        }
        w += q - i;
        if (q >= n) break;
        int32_t next = static_cast<int32_t>(q);
        UChar32 c;
        U8_NEXT_UNSAFE(text.data(), next, c);
        if (c == 0x03A3) {
            std::size_t end = q;
            while (end < n && !breaks_case_context(text[end])) ++end;
            out.resize(run_out);
            append_icu_lower(text.substr(run_in, end - run_in), out);
            w = out.size();
            out.resize(w + (n - end) * 3 + 16);
            i = end;
            run_in = end;
            run_out = w;
            continue;
        }
        int32_t length = static_cast<int32_t>(w);
        if (c == 0x0130) {
            out[w] = 'i';
            length = static_cast<int32_t>(w + 1);
            U8_APPEND_UNSAFE(out.data(), length, 0x0307);
        } else {
            U8_APPEND_UNSAFE(out.data(), length, u_tolower(c));
        }
        w = static_cast<std::size_t>(length);
        i = static_cast<std::size_t>(next);
    }
    out.resize(w);
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    unicode_lower(text, out);
    return out;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0) out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::vector<std::string> lower_case_sources(char32_t c) {
    // Case closure covers every source but one: U+0130 lower-cases to "i" + U+0307.
    icu::UnicodeSet set(static_cast<UChar32>(c), static_cast<UChar32>(c));
    set.closeOver(USET_CASE_INSENSITIVE);
    if (c == U'i' || c == U'\u0307') set.add(0x0130);
    // The closure also holds characters that only fold to c (U+03D5 to U+03C6): keep just
    // those whose lower-case form holds c, alone or, for capital sigma, as a final sigma.
    char target[4];
    int32_t target_length = 0;
    U8_APPEND_UNSAFE(target, target_length, static_cast<UChar32>(c));
    const std::string_view wanted(target, static_cast<std::size_t>(target_length));
    std::vector<std::string> out;
    for (int32_t r = 0; r < set.getRangeCount(); ++r) {
        for (UChar32 x = set.getRangeStart(r); x <= set.getRangeEnd(r); ++x) {
            char bytes[4];
            int32_t n = 0;
            U8_APPEND_UNSAFE(bytes, n, x);
            std::string source(bytes, static_cast<std::size_t>(n));
            const bool final_sigma = x == 0x03A3 && c == 0x03C2;
            if (final_sigma || unicode_lower(source).find(wanted) != std::string::npos)
                out.push_back(std::move(source));
        }
    }
    return out;
}

}  // namespace zent

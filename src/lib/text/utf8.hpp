#pragma once
// UTF-8 checks and Unicode lower-casing (default full mapping, final sigma, no locale).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zent {

bool is_valid_utf8(std::string_view text);
// The same check a byte at a time, where no vector unit is available.
bool is_valid_utf8_scalar(std::string_view text);

// Byte length of the UTF-8 character whose lead byte is given (1 for stray bytes).
inline std::size_t utf8_char_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

bool is_ascii(std::string_view text);

// Units of UTF-16 (the page's offsets) per byte of UTF-8: a continuation byte counts 0, the
// lead of a four-byte sequence 2 (a surrogate pair), any other byte 1. Summing per byte
// allows counting whole blocks without regard to where sequences end.
inline unsigned utf16_weight(unsigned char byte) { return (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2u : 1u) : 0u; }

// The sum of utf16_weight over 64 bytes, eight at a time.
inline std::uint64_t utf16_units_of_block(const char* data) {
    constexpr std::uint64_t high = 0x8080808080808080ull;
    std::uint64_t units = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t w;
        std::memcpy(&w, data + 8 * i, 8);
        if ((w & high) == 0) {
            units += 8;
            continue;
        }
        const std::uint64_t continuation = w & ~(w << 1) & high;                         // 10xxxxxx
        const std::uint64_t four_byte_lead = w & (w << 1) & (w << 2) & (w << 3) & high;  // 1111xxxx
        // One bit per byte, summed by a multiplication into the top byte.
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        units += 8 - (((continuation >> 7) * ones) >> 56) + (((four_byte_lead >> 7) * ones) >> 56);
    }
    return units;
}

// The length in UTF-16 code units (the page's string length) of valid UTF-8.
std::uint64_t utf16_length(std::string_view text);

// ASCII letters only; other bytes are copied unchanged. Vectorises.
void ascii_lower(const char* in, std::size_t size, char* out);

// Lower-cases valid UTF-8 as one string, so that final sigma sees its whole context.
// `out` is reused between calls to avoid allocating per line.
void unicode_lower(std::string_view text, std::string& out);
std::string unicode_lower(std::string_view text);

// Every character (UTF-8) whose lower-case form contains the character c, c included,
// and nothing else.
// A line whose lower-case form holds c must hold one of these, which lets a search skip
// lower-casing lines that cannot match.
std::vector<std::string> lower_case_sources(char32_t c);

// The code points of valid UTF-8, in order.
std::vector<char32_t> code_points(std::string_view text);

}  // namespace zent

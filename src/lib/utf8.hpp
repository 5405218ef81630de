#pragma once
// UTF-8 checks and Unicode lower-casing (default full mapping, final sigma, no locale).
#include <cstddef>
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

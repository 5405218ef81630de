/*
 * Checks and lower-cases UTF-8 text. Validation alternates between a fast scan for the next
 * non-ASCII byte and a byte-wise decoder that takes over from there. Lower-casing sends pure ASCII
 * through a simple byte loop and leaves other text to ICU, without checking that it is valid.
 */
#include "lib/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include "lib/byte_scan.hpp"

namespace zent {

bool is_ascii(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    std::uint64_t acc = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        acc |= word;
    }
    // The last bytes land in the low byte of acc, whose top bit the mask also tests.
    for (; i < n; ++i) acc |= p[i];
    return (acc & 0x8080808080808080ULL) == 0;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Most notes are ASCII: skip it a vector at a time.
        i = bytes::find_non_ascii(text.data(), n, i);
        if (i >= n) break;
        // Decode the non-ASCII run, and short ASCII gaps inside it, byte by byte.
        std::size_t ascii_run = 0;
        // Sixteen ASCII bytes in a row send control back to the vector scan.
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
            // 0xC0 and 0xC1 could only start overlong forms, so they are refused, as are stray
            // continuation bytes and 0xF5 upwards.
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
                // The bytes ED A0 80 give 0xD, 0x360 and then 0xD800, a surrogate, which the range
                // test below refuses.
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

void ascii_lower(const char* in, std::size_t size, char* out) {
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // Below 'A' the difference wraps to a large unsigned value, so one comparison tests both
        // ends: 'Z' gives 25 and becomes 'z', '[' gives 26 and stays.
        out[i] = static_cast<char>(c + ((static_cast<unsigned>(c - 'A') < 26u) ? 32 : 0));
    }
}

void unicode_lower(std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        out.resize(text.size());
        ascii_lower(text.data(), text.size(), out.data());
        return;
    }
    // Lower-casing may grow the text (up to three bytes per input byte).
    if (out.size() < text.size() + 16) out.resize(text.size() + 16);
    for (;;) {
        // Reset on each pass, since ICU functions do nothing when handed a failed status.
        UErrorCode status = U_ZERO_ERROR;
        // "" is the root locale: no Turkish or Lithuanian rules.
        const int32_t length =
            icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                      static_cast<int32_t>(out.size()), nullptr, status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the full length needed, so the next pass fits.
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        // An exact fit with no room for a terminating NUL is only a warning and counts as success;
        // other errors leave out empty.
        out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        return;
    }
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    unicode_lower(text, out);
    return out;
}

}  // namespace zent

/*
 * Packs a text into one zstd frame and unpacks it again, relying on the text size the frame
 * records.
 */
#include "lib/history/compression.hpp"

#include <zstd.h>

namespace zent {

std::string compress(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    // Compressing into a buffer of the bound size cannot fail.
    out.resize(ZSTD_isError(size) ? 0 : size);
    return out;
}

bool decompress(std::string_view data, std::string& text) {
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    // Without a recorded size the output buffer cannot be sized up front.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    text.resize(size);
    const std::size_t got = ZSTD_decompress(text.data(), text.size(), data.data(), data.size());
    // A failure here leaves text already resized, so callers must ignore it.
    return !ZSTD_isError(got) && got == size;
}

}  // namespace zent

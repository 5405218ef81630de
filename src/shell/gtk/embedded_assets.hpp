#pragma once
// The built UI and the window icon, compiled into the program by cmake/embed_ui.cmake.
#include <cstddef>
#include <string_view>

namespace zent {

struct EmbeddedAsset {
    std::string_view path;  // relative to the UI's root, e.g. "assets/index.js"
    const unsigned char* data;
    std::size_t size;
};

// nullptr when there is no such file.
const EmbeddedAsset* find_embedded_asset(std::string_view path);
// The 32x32 window icon (PNG).
EmbeddedAsset window_icon();

}  // namespace zent

#pragma once
// The history's whole texts, compressed with zstd.
#include <string>
#include <string_view>

namespace zent {

std::string compress(std::string_view text);
// False when data is not one whole zstd frame of known size.
bool decompress(std::string_view data, std::string& text);

}  // namespace zent

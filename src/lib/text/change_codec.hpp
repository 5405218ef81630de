#pragma once
// Change sets as compact bytes, as the history stores them: per change, varints of from,
// to and the inserted text's length, then that text.
#include <string>
#include <string_view>
#include <vector>

#include "lib/text/text_changes.hpp"

namespace zent {

std::string encode_changes(const std::vector<TextChange>& changes);
// False when the bytes are not what encode_changes writes; `changes` is then unspecified.
bool decode_changes(std::string_view in, std::vector<TextChange>& changes);

}  // namespace zent

#pragma once
// Keyboard mnemonics for a menu's labels, so that Alt and a letter (or a letter, inside an
// open menu) chooses an item.
#include <string>
#include <string_view>
#include <vector>

namespace zent {

// The labels of one menu with a mnemonic each, in the toolkit's form: an underscore before
// the first letter or digit no earlier sibling took, and any underscore of the label
// itself doubled. A label whose characters are all taken gets none.
std::vector<std::string> with_mnemonics(const std::vector<std::string>& labels);

// The label as shown, without its mnemonic mark.
std::string without_mnemonic(std::string_view label);

}  // namespace zent

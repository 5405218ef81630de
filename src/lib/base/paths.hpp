#pragma once
// Paths as text: joining, and the per-user folders the XDG base directory rules name.
#include <string>
#include <string_view>
#include <vector>

namespace zent {

// The folder joined with one more name the way file-system paths join: a "/" between them
// unless the folder is empty or already ends with one; an absolute name starts afresh.
std::string join_path(std::string_view directory, std::string_view name);
// The parts joined one after another as above.
std::string join_path(const std::vector<std::string>& parts);

// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; empty when neither
// variable is set.
std::string state_home();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when neither
// variable is set.
std::string config_home();

}  // namespace zent

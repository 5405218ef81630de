#pragma once
// The rules of the shell's built-in services that need no platform.
#include <string>
#include <string_view>
#include <vector>

namespace zent {

// http, https, mailto and tel: the addresses the opener hands to the system.
bool is_external_url(std::string_view url);

bool is_absolute_path(std::string_view path);

// The folder an asset scope such as "ZENT/media/**" names below the documents folder.
std::string scope_folder(const std::string& document_dir, const std::string& scope);

}  // namespace zent

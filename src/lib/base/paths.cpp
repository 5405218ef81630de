/*
 * Joins paths purely as text, with no disk access, and builds the per-user folders from
 * environment variables read afresh on each call.
 */
#include "lib/base/paths.hpp"

#include <cstdlib>

namespace zent {

std::string join_path(std::string_view directory, std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::string(name);
    std::string path(directory);
    // An empty name still gets the slash, so "a" with "" gives "a/".
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string join_path(const std::vector<std::string>& parts) {
    std::string joined;
    // Starting from an empty text keeps the first part free of a leading "/"; {"a", "/b", "c"}
    // gives "/b/c", and no parts give "".
    for (const std::string& part : parts) joined = join_path(joined, part);
    return joined;
}

std::string state_home() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return join_path(home, ".local/state");
    return {};
}

std::string config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return join_path(home, ".config");
    return {};
}

}  // namespace zent

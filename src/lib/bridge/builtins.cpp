/*
 * Small text-only rules for addresses and folders, with no disk or system calls.
 */
#include "lib/bridge/builtins.hpp"

namespace zent {

bool is_external_url(std::string_view url) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        // Something must follow the scheme: "tel:" is refused, "tel:1" passes. This also keeps
        // url[i] in range below.
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        // Only the address is lowered, so listed schemes must be lower case.
        for (std::size_t i = 0; i < scheme.size() && same; ++i) same = lower(url[i]) == scheme[i];
        if (same) return true;
    }
    return false;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string scope_folder(const std::string& document_dir, const std::string& scope) {
    std::string folder = scope;
    if (auto stars = folder.find("/**"); stars != std::string::npos) folder.erase(stars);
    return document_dir + "/" + folder;
}

}  // namespace zent

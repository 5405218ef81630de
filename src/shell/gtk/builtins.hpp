#pragma once
// The shell's own services, callable from the page under "shell:" names: the path service
// and the opener.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"

namespace zent {

struct Paths {
    std::string document_dir;  // XDG documents directory, else $HOME/Documents
    std::string media_dir;     // the asset scope's folder below document_dir
};

// scope: "ZENT/media/**"-style pattern relative to the Documents folder.
Paths resolve_paths(const std::string& scope);

// Answers one built-in call. Unknown names get an error reply.
void run_builtin(const std::string& name, const nlohmann::json& args, const Paths& paths, ReplyFn reply);

// http, https, mailto and tel: the addresses the opener hands to the system.
bool is_external_url(std::string_view url);

// Opens url with the default application; replies when the launch is done (reply may be null).
void open_url(const std::string& url, ReplyFn* reply);

}  // namespace zent

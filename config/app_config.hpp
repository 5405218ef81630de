#pragma once
// The application's fixed configuration: identity, the one window, the content security
// policy, the asset scope and the built-in services the window may call. Built once at
// start-up. The user's settings file may change history_budget_bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace zent {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // the entry page, relative to the app's origin
    int width = 0;
    int height = 0;
    bool resizable = true;
    bool file_drop = true;
    bool private_storage = false;
    bool zoom_hotkeys = false;
};

struct Capability {
    std::string window;                 // window label the grant applies to
    std::vector<std::string> builtins;  // exact names of the shell's built-in services
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string summary;     // one line saying what the program is for
    std::string license;     // SPDX name
    std::string identifier;  // also names the folders of local storage and cache
    std::string app_origin;  // where the UI is served from
    WindowConfig window;
    std::string content_security_policy;
    std::string asset_scope;  // relative to the Documents folder, "**" meaning any depth
    std::vector<Capability> capabilities;
    bool dev_server = false;
    bool devtools = false;
    // The note's history: past this many bytes its oldest versions go first. The default of
    // the setting of the same name.
    std::uint64_t history_budget_bytes = 0;
};

AppConfig build_app_config();

}  // namespace zent

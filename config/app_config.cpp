#include "config/app_config.hpp"

#include "config/identity.hpp"

namespace zent {

AppConfig build_app_config() {
    AppConfig config;
    config.product_name = "zent-2";
    config.version = identity::kVersion;
    config.summary = identity::kSummary;
    config.license = identity::kLicense;
    config.identifier = identity::kAppId;
#ifdef ZENT_DEV_SERVER
    config.app_origin = "http://localhost:1420";
    config.dev_server = true;
    config.devtools = true;
#else
    config.app_origin = "zent://localhost";
#endif
    config.window = WindowConfig{
        .label = "main",
        .title = "zent-2",
        .url = "index.html",
        .width = 1050,
        .height = 750,
        .resizable = true,
        .file_drop = true,
        .private_storage = false,
        .zoom_hotkeys = false,
    };
    // The bridge is a script message handler, so no scheme is needed for it; the UI's own
    // scheme and the asset scheme are the only sources.
    config.content_security_policy = "default-src 'self' zent:; img-src 'self' zent: asset:";
    config.asset_scope = "ZENT/media/**";
    config.history_budget_bytes = 500ull << 20;
    config.capabilities = {Capability{
        .window = "main",
        .builtins = {"shell:path.document_dir", "shell:path.join", "shell:opener.open_url", "shell:opener.reveal",
                     "shell:font.choose"},
    }};
    return config;
}

}  // namespace zent

#pragma once
// The GTK 3 + WebKitGTK window shell: the one window, its web view, the command bridge,
// host-to-UI events, the native menu, file drops and the app:// and asset:// schemes.
// Nothing outside src/shell/gtk sees a GTK or WebKit type.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/shell_port.hpp"

namespace zent {

struct ShellOptions {
    bool automation = false;  // allow WebDriver control (--automation)
};

// Receives every named call from the page that is not a built-in. Must call reply exactly
// once, from any thread.
using CommandHandler = std::function<void(const std::string& name, nlohmann::json args, ReplyFn reply)>;
using MenuListener = std::function<void(const std::string& id)>;

class GtkShell final : public ShellPort {
public:
    explicit GtkShell(ShellOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    void set_command_handler(CommandHandler handler);
    void set_menu_listener(MenuListener listener);
    // Lets links to other origins open in the system's default application.
    void enable_external_links(bool on);

    // Opens the window described by config and runs the event loop until the window
    // closes. Returns the process exit status; prints the reason when it fails.
    int run(const AppConfig& config);

    Status install_menu(MenuModel model) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zent

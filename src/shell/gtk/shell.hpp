#pragma once
// The GTK 3 + WebKitGTK window shell: the one window, its web view, the command bridge,
// host-to-UI events, the native menu, file drops, the About dialog and the app:// and
// asset:// schemes.
// One file per concern (window.cpp, bridge.cpp, menu.cpp, schemes.cpp, drops.cpp,
// navigation.cpp, automation.cpp, opener.cpp, about.cpp, preferences.cpp), sharing the state in
// shell_impl.hpp.
// Nothing outside src/shell/gtk sees a GTK or WebKit type.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/bridge/shell_port.hpp"

namespace zent {

class GtkShell final : public ShellPort {
public:
    explicit GtkShell(ShellOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    void set_command_sink(CommandSink sink) override;
    void set_menu_listener(MenuListener listener) override;
    void enable_external_links(bool on) override;
    void set_launch_handler(LaunchHandler handler) override;
    int run(const AppConfig& config) override;

    Status install_menu(MenuModel model) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void watch_folder(const std::string& folder, std::function<void()> on_change) override;

    std::string document_dir() override;
    void open_external(const std::string& url, ReplyFn reply) override;
    void reveal(const std::string& path, ReplyFn reply) override;
    void quit() override;
    void present() override;
    void present_within(int ms) override;
    void show_about(const std::string& note_path) override;

    void apply_settings(const Settings& settings) override;
    void watch_settings_folder(const std::string& folder, std::function<void()> on_change) override;
    void choose_font(const std::string& current, ReplyFn reply) override;

    nlohmann::json installed_menu() override;
    nlohmann::json probe_asset(const std::string& url) override;
    nlohmann::json probe_about(const std::string& press) override;
    nlohmann::json probe_opened() override;
    void probe_close(std::function<void(nlohmann::json)> done) override;
    nlohmann::json probe_context_menu() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zent

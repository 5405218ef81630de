/*
 * Implements ShellPort without any user interface, so that a test can see what was asked and
 * decide what happens. Calls that carry data store it in public members; callbacks for folder
 * changes are stored too and run only when a test calls them. Menus, events, watches and settings
 * are recorded under `mutex`. A test takes that mutex to read them while commands may be running,
 * and releases it before it triggers a call that comes back in here.
 */
#pragma once
// A shell that opens no window: records what the core asks of it, for tests of the
// dispatcher and the bridge router.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/bridge/dispatcher.hpp"
#include "lib/bridge/shell_port.hpp"

namespace zent::testing {

class FakeShell : public ShellPort {
public:
    void set_command_sink(CommandSink) override {}
    void set_menu_listener(MenuListener) override {}
    void enable_external_links(bool) override {}
    void set_launch_handler(LaunchHandler) override {}
    int run(const AppConfig&) override { return 0; }

    // The model is recorded before `failure` is looked at, so a refused menu also adds to
    // `installed`.
    Status install_menu(MenuModel model) override {
        std::lock_guard lock(mutex);
        installed.push_back(std::move(model));
        if (failure) return Error{*failure};
        return ok_status();
    }
    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex);
        emitted.emplace_back(event, payload);
    }
    // Only the latest folder and callback are kept; a second call replaces the first.
    void watch_folder(const std::string& folder, std::function<void()> on_change) override {
        std::lock_guard lock(mutex);
        watched = folder;
        folder_changed = std::move(on_change);
    }

    void apply_settings(const Settings& settings) override {
        std::lock_guard lock(mutex);
        applied.push_back(settings);
    }
    void watch_settings_folder(const std::string& folder, std::function<void()> on_change) override {
        std::lock_guard lock(mutex);
        settings_watched = folder;
        settings_changed = std::move(on_change);
    }

    std::string document_dir() override { return "/home/someone/Documents"; }
    // The reply is sent before this returns, and it is a success for whatever address is given, so
    // a refusal seen by a test was decided before the shell was reached.
    void open_external(const std::string& url, ReplyFn reply) override {
        opened.push_back(url);
        reply(Reply{true, nullptr});
    }
    void reveal(const std::string& path, ReplyFn reply) override {
        revealed.push_back(path);
        reply(Reply{true, nullptr});
    }
    void quit() override {}
    void present() override {}
    void show_about(const std::string&) override {}

    nlohmann::json installed_menu() override { return nlohmann::json::array(); }
    nlohmann::json probe_asset(const std::string& url) override { return {{"url", url}}; }
    nlohmann::json probe_about(const std::string& press) override { return {{"press", press}}; }
    nlohmann::json probe_opened() override { return opened; }
    void probe_close(std::function<void(nlohmann::json)> done) override { done({{"visible", false}}); }

    std::mutex mutex;
    std::vector<MenuModel> installed;
    // While this holds a text, install_menu fails with it; empty means that menus are accepted.
    std::optional<std::string> failure;
    std::vector<std::string> opened;
    std::vector<std::string> revealed;
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
    std::string watched;
    std::function<void()> folder_changed;
    std::vector<Settings> applied;
    std::string settings_watched;
    std::function<void()> settings_changed;
};

}  // namespace zent::testing

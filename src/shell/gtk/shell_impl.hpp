#pragma once
// The state the GTK shell's files share. Each file adds one concern: window.cpp the
// window and web view, bridge.cpp the call transport and events, menu.cpp the native
// menu, schemes.cpp app:// and asset://, drops.cpp file drops, navigation.cpp what the
// view may load and show, automation.cpp WebDriver, opener.cpp the system's services,
// about.cpp the About dialog, folder_watch.cpp the note's folder on disk, preferences.cpp
// what the shell applies of the user's settings, instance.cpp the one instance and the
// launches it hears, global_shortcut.cpp the desktop's shortcut.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "lib/bridge/router.hpp"
#include "shell/gtk/folder_watch.hpp"
#include "shell/gtk/reply_bodies.hpp"
#include "shell/gtk/shell.hpp"

namespace zent {

// Runs fn on the main thread: at once when already there, else from the main loop.
void on_main_thread(std::function<void()> fn);

// bridge.cpp: calls from the page whose reply has not reached the page yet (main thread).
int unanswered_calls();

// opener.cpp: hands url to the system's default application; reply (may be empty) hears
// how the launch went.
void open_with_system(const std::string& url, ReplyFn reply);
// Shows the file at path in the file manager; reply hears whether that worked.
void reveal_in_file_manager(const std::string& path, ReplyFn reply);
// The XDG documents directory, else $HOME/Documents.
std::string user_documents_dir();

// A worker waiting for its menu to be installed on the main thread.
struct PendingInstall;

struct GtkShell::Impl {
    ShellOptions options;
    AppConfig config;
    CommandSink command_sink;
    MenuListener menu_listener;
    LaunchHandler launch_handler;
    bool external_links = false;

    GApplication* app = nullptr;  // while this process is the app's one instance
    bool displayed = false;       // GTK has opened the display

    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* accel_group = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    std::string token;
    std::optional<BridgeRouter> router;
    // Shared with replies answered on workers, which may outlive the window.
    std::shared_ptr<ReplyBodies> reply_bodies = std::make_shared<ReplyBodies>();
    // Where the page fetches a reply's long text: the app's own scheme; empty (the texts
    // travel in the reply) when the page comes from a development server.
    std::string reply_body_base;
    std::string document_dir;
    std::string media_dir;
    bool closing = false;
    bool hiding = false;              // the background window hides once the keys settle
    gint64 close_deadline = 0;        // closing waits for the page's calls and keys until then
    GtkWidget* about = nullptr;       // the About dialog while it is open
    std::vector<std::string> opened;  // addresses handed to the default application, for tests
    FolderWatch folder_watch;
    FolderWatch settings_watch;
    // The settings last applied, kept until the view exists to take them.
    std::optional<Settings> settings;
    // Whether the desktop asked for dark widgets before the settings said otherwise.
    std::optional<bool> system_prefers_dark;
    // The labels of the last context menu shown, for tests.
    std::vector<std::string> context_menu_labels;
    gint64 caret_rest_after = 0;  // the caret rests after this long without input; 0: never
    bool caret_blinks = false;    // resting then also stops its blink
    // When the window last saw input: a key pressed or released, a click, focus, a page
    // loaded. Closing waits for it to settle; the caret rests once it is old enough.
    gint64 last_input_time = 0;
    guint caret_timer = 0;
    bool caret_resting = false;

    // Shutdown wakes workers still waiting for a menu to be installed.
    std::mutex install_mutex;
    bool stopping = false;
    std::vector<std::shared_ptr<PendingInstall>> installs;

    struct Drag {
        GdkDragContext* context = nullptr;
        bool entered = false;
        bool dropped = false;
        bool have_paths = false;
        std::vector<std::string> paths;
        int x = 0, y = 0;
        guint leave_source = 0;
    } drag;

    bool is_own_origin(const char* uri) const { return uri && zent::is_own_origin(uri, config.app_origin); }

    // instance.cpp
    int run_instance();
    int run_primary(int argc, char** argv);

    // global_shortcut.cpp
    void offer_global_shortcut();

    // window.cpp
    void create_window();
    BridgeGate gate() const;
    void create_view();
    // Closing the window: it quits the app, unless the app runs in the background and
    // this is the window's own close, which saves and hides it.
    enum class Closing { Window, Quit };
    void request_close(Closing how);
    void present();
    // The deadline of a present_within still waiting; 0 when none.
    guint present_source = 0;

    // caret.cpp
    void connect_caret_rest();
    void wake_caret();

    // bridge.cpp
    void connect_bridge(WebKitUserContentManager* content);
    void emit_event(const std::string& event, const nlohmann::json& payload);

    // menu.cpp
    void install_standard_menu();
    Status build_and_install(const MenuModel& model);
    nlohmann::json read_menu() const;
    void release_pending_installs();

    // schemes.cpp
    void register_schemes();
    nlohmann::json test_asset(const std::string& url) const;

    // drops.cpp
    void connect_drops();

    // navigation.cpp
    void connect_navigation();

    // automation.cpp
    void allow_automation();

    // preferences.cpp
    void apply_settings();
    void connect_spelling_menu();

    // about.cpp
    void show_about(const std::string& note_path);
    nlohmann::json describe_about(const std::string& press) const;
};

}  // namespace zent

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "lib/bridge/builtins.hpp"
#include "shell/gtk/embedded_assets.hpp"
#include "shell/gtk/shell_impl.hpp"

// The one window and its web view: creating them, running the event loop, closing.
namespace zent {
namespace {

void set_icon() {
    EmbeddedAsset icon = window_icon();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader && gdk_pixbuf_loader_write(loader, icon.data, icon.size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    if (loader) g_object_unref(loader);
}

// Every call has its reply and no key has come for a moment, or the deadline has passed.
bool keys_settled(const GtkShell::Impl& self) {
    constexpr gint64 kKeySettle = gint64{300} * 1000;
    const gint64 now = g_get_monotonic_time();
    const bool settled = unanswered_calls() == 0 && now - self.last_input_time >= kKeySettle;
    return settled || now >= self.close_deadline;
}

}  // namespace

// The bridge's checks for this run: the page's token, the app's origin and this window's grants.
BridgeGate GtkShell::Impl::gate() const {
    BridgeGate gate{token, config.app_origin, config.window.label, {}, options.automation};
    for (const auto& cap : config.capabilities) {
        if (cap.window == config.window.label)
            gate.granted.insert(gate.granted.end(), cap.builtins.begin(), cap.builtins.end());
    }
    return gate;
}

// Closing asks the page first: its before-unload handlers run and may send a last
// save, which reaches the bridge before the view's "close" signal destroys the window
// (the workers finish that save before the process exits). The page keeps one save in
// flight and queues the next behind its reply, so a save still unanswered at unload
// would strand the newest text: closing waits until every call has its reply. Keys typed
// just before Ctrl+Q may still wait in WebKit's queue for the page, which takes them one
// at a time: closing also waits until no key has come for a moment. A page that does not
// get there, or does not close, within two seconds each is closed anyway.
//
// In the background the window's own close only hides it, once the keys have settled in
// the same way, and tells the page, which saves as when it unloads.
void GtkShell::Impl::request_close(Closing how) {
    if (!window) return;
    if (how == Closing::Window && options.presence == Presence::Background) {
        if (hiding || closing) return;
        hiding = true;
        close_deadline = g_get_monotonic_time() + gint64{2} * G_USEC_PER_SEC;
        g_timeout_add(
            10,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                if (!self->window || self->closing) return G_SOURCE_REMOVE;
                if (!keys_settled(*self)) return G_SOURCE_CONTINUE;
                self->hiding = false;
                gtk_widget_hide(self->window);
                self->emit_event("window-hidden", nullptr);
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    if (closing || !view) {
        gtk_widget_destroy(window);
        return;
    }
    closing = true;
    close_deadline = g_get_monotonic_time() + gint64{2} * G_USEC_PER_SEC;
    g_timeout_add(
        10,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            if (!self->view) return G_SOURCE_REMOVE;
            if (!keys_settled(*self)) return G_SOURCE_CONTINUE;
            webkit_web_view_try_close(self->view);
            g_timeout_add(
                2000,
                +[](gpointer d) -> gboolean {
                    auto* impl = static_cast<Impl*>(d);
                    if (impl->window) gtk_widget_destroy(impl->window);
                    return G_SOURCE_REMOVE;
                },
                self);
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::Impl::create_view() {
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config.identifier;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (!g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) webkit_web_context_set_sandbox_enabled(context, TRUE);

    register_schemes();
    if (options.automation) allow_automation();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    connect_bridge(content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Measured here: about 70 MB less memory and a sooner first paint, with screenshots
    // identical to the composited rendering.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    connect_navigation();
    connect_spelling_menu();
    apply_settings();
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    if (config.window.file_drop) connect_drops();
}

void GtkShell::Impl::create_window() {
    gchar* random = g_uuid_string_random();
    token = random;
    g_free(random);
    media_dir = scope_folder(document_dir, config.asset_scope);
    if (!config.dev_server) reply_body_base = config.app_origin + std::string(ReplyBodies::kPath);
    router.emplace(gate(), command_sink);

    g_set_application_name(config.product_name.c_str());
    set_icon();

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, config.window.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config.window.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.window.resizable);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<Impl*>(data)->request_close(Closing::Window);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         self->window = nullptr;
                         self->view = nullptr;
                         self->menubar = nullptr;
                         if (self->app) {
                             g_application_release(self->app);
                             g_application_quit(self->app);
                         }
                     }),
                     this);
    // The window keeps the app running, shown or hidden, until it is destroyed.
    if (app) {
        gtk_window_set_application(GTK_WINDOW(window), GTK_APPLICATION(app));
        g_application_hold(app);
    }

    for (const char* signal : {"key-press-event", "key-release-event"}) {
        g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<Impl*>(data)->last_input_time = g_get_monotonic_time();
                             return FALSE;
                         }),
                         this);
    }
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    create_view();
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    install_standard_menu();
    connect_caret_rest();

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            sig,
            +[](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->request_close(Closing::Quit);
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    std::string start = config.dev_server ? config.app_origin + "/" : config.app_origin + "/" + config.window.url;
    webkit_web_view_load_uri(view, start.c_str());
    // Shown by the first launch that asks for it (present); in the background, later.
    gtk_widget_show_all(box);
}

void GtkShell::Impl::present() {
    if (present_source != 0) {
        g_source_remove(present_source);
        present_source = 0;
    }
    if (!window || closing) return;
    gtk_window_present(GTK_WINDOW(window));
    if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
}

GtkShell::GtkShell(ShellOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

GtkShell::~GtkShell() = default;

void GtkShell::set_command_sink(CommandSink sink) { impl_->command_sink = std::move(sink); }
void GtkShell::set_menu_listener(MenuListener listener) { impl_->menu_listener = std::move(listener); }
void GtkShell::enable_external_links(bool on) { impl_->external_links = on; }
void GtkShell::probe_close(std::function<void(nlohmann::json)> done) {
    Impl* impl = impl_.get();
    if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
    // Answered once the close has hidden the window or is under way.
    struct Waiting {
        Impl* impl;
        std::function<void(nlohmann::json)> done;
    };
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
            auto* waiting = static_cast<Waiting*>(data);
            Impl* self = waiting->impl;
            if (self->hiding) return G_SOURCE_CONTINUE;
            waiting->done(nlohmann::json{{"visible", self->window && gtk_widget_get_visible(self->window)}});
            delete waiting;
            return G_SOURCE_REMOVE;
        },
        new Waiting{impl, std::move(done)});
}

void GtkShell::set_launch_handler(LaunchHandler handler) { impl_->launch_handler = std::move(handler); }
void GtkShell::quit() { impl_->request_close(Impl::Closing::Quit); }
void GtkShell::present() {
    on_main_thread([impl = impl_.get()] { impl->present(); });
}
// A hidden window mapped at once would paint the page as it was, and then again with the
// change: mapped once the page has made it, its first paint is the one the user waits for.
void GtkShell::present_within(int ms) {
    on_main_thread([impl = impl_.get(), ms] {
        if (impl->window && gtk_widget_get_visible(impl->window)) {
            impl->present();
            return;
        }
        if (impl->present_source != 0) return;  // the earlier deadline holds
        impl->present_source = g_timeout_add(
            static_cast<guint>(ms),
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                self->present_source = 0;
                self->present();
                return G_SOURCE_REMOVE;
            },
            impl);
    });
}

int GtkShell::run(const AppConfig& config) {
    impl_->config = config;
    // The program name is the Wayland app id and, with the class, the X11 WM_CLASS of every
    // window: both must be the desktop entry's name for launchers and docks to group the
    // window under it.
    g_set_prgname(config.identifier.c_str());
    impl_->document_dir = user_documents_dir();
    return impl_->run_instance();
}

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) { impl_->emit_event(event, payload); }

std::unique_ptr<ShellPort> make_shell(ShellOptions options) { return std::make_unique<GtkShell>(std::move(options)); }

}  // namespace zent

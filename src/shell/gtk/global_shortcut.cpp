#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/shell_impl.hpp"

// A global shortcut for New Entry, offered through the XDG desktop portal's GlobalShortcuts
// where the desktop has it: the desktop asks the user for the keys and tells us when they
// are pressed, whichever window has the focus. Where there is no such portal, nothing is
// offered and nothing is shown.
namespace zent {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kNewEntry = "new-entry";

// A launch made by the desktop's shortcut: it has no process waiting for it.
class ShortcutLaunch final : public Launch {
public:
    const std::vector<std::string>& arguments() const override { return arguments_; }
    void read_input(std::function<void(Result<std::string>)> done) override { done(std::string()); }
    void finish(int, const std::string&) override {}

private:
    std::vector<std::string> arguments_{"--new-entry"};
};

struct Portal {
    GtkShell::Impl* shell = nullptr;
    GDBusConnection* bus = nullptr;
    std::string session;
    unsigned counter = 0;

    ~Portal() {
        if (bus) g_object_unref(bus);
    }

    // The path of the Request object a call with this token answers on.
    std::string request_path(const std::string& token) const {
        std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the ':'
        for (char& c : sender)
            if (c == '.') c = '_';
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    std::string next_token() { return "zent" + std::to_string(++counter); }

    // Calls a method that answers through a Request's Response signal, subscribed first so
    // that no answer is missed; then is called with the results when it succeeded.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 std::function<void(GVariant* results)> then) {
        struct Pending {
            Portal* portal;
            std::function<void(GVariant*)> then;
            guint subscription = 0;
        };
        auto* pending = new Pending{this, std::move(then)};
        pending->subscription = g_dbus_connection_signal_subscribe(
            bus, kPortal, "org.freedesktop.portal.Request", "Response", request_path(token).c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
            +[](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                g_dbus_connection_signal_unsubscribe(connection, p->subscription);
                guint32 response = 1;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &response, &results);
                if (response == 0) p->then(results);
                if (results) g_variant_unref(results);
                delete p;
            },
            pending, nullptr);
        // A failed call (an old portal, a refusal) ends it quietly; the subscription stays
        // harmless, as no answer comes.
        g_dbus_connection_call(bus, kPortal, kPortalPath, kShortcuts, method, parameters, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    void create_session() {
        const std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
        request("CreateSession", g_variant_new("(a{sv})", &options), token, [this](GVariant* results) {
            const gchar* handle = nullptr;
            if (!g_variant_lookup(results, "session_handle", "&s", &handle) || handle == nullptr) return;
            session = handle;
            listen();
            bind();
        });
    }

    void bind() {
        const std::string token = next_token();
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string("New Entry in zent-2"));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string("CTRL+ALT+N"));
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&shortcuts, "(sa{sv})", kNewEntry, &shortcut);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token,
                [](GVariant*) {});
    }

    void listen() {
        g_dbus_connection_signal_subscribe(
            bus, kPortal, kShortcuts, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
                auto* portal = static_cast<Portal*>(data);
                const gchar* session = nullptr;
                const gchar* id = nullptr;
                g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
                if (portal->session != session || std::string(id) != kNewEntry) return;
                if (portal->shell->launch_handler) portal->shell->launch_handler(std::make_shared<ShortcutLaunch>());
            },
            this, nullptr);
    }
};

}  // namespace

void GtkShell::Impl::offer_global_shortcut() {
    auto portal = std::make_unique<Portal>();
    portal->shell = this;
    portal->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (portal->bus == nullptr) return;
    GDBusConnection* bus = portal->bus;
    // Asked without starting anything: a session without the portal answers at once.
    g_dbus_connection_call(
        bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Portal> portal(static_cast<Portal*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply == nullptr) return;
            g_variant_unref(reply);
            // Lives as long as the process: the desktop may press the shortcut at any time.
            portal.release()->create_session();
        },
        portal.release());
}

}  // namespace zent

/*
 * Runs each request as a chain of GIO callbacks that pass one heap-allocated Pending along as user
 * data. Opening an address takes one step, on_launched; revealing a file takes two, on_bus for the
 * session bus and on_revealed for the file manager's answer. Whichever callback ends the chain
 * sends the reply and deletes the Pending, so a new exit must do both.
 */
#include <gio/gio.h>
#include <glib.h>

#include <string>
#include <utility>

#include "lib/bridge/dispatcher.hpp"
#include "shell/gtk/shell_impl.hpp"

// The system's services the page may ask for: opening an address with the default
// application and showing a file in the file manager.
namespace zent {
namespace {

using json = nlohmann::json;

struct Pending {
    ReplyFn reply;
    std::string uri;
};

void reply_error(ReplyFn& reply, const std::string& text) { reply(failure(text, ErrorCode::OsError)); }

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        // The reply may be empty: a link clicked in the page is opened with a null one, and
        // calling an empty function would throw.
        if (pending->reply) pending->reply(Reply{true, nullptr});
    } else {
        if (pending->reply) reply_error(pending->reply, error->message);
        g_error_free(error);
    }
    delete pending;
}

void on_revealed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (ret) {
        g_variant_unref(ret);
        pending->reply(Reply{true, nullptr});
    } else {
        // The bus's own error name says nothing to a user; the message names the service.
        g_dbus_error_strip_remote_error(error);
        reply_error(pending->reply, error->message);
        g_error_free(error);
    }
    delete pending;
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    // The chain ends here without a bus, so the Pending is freed now; otherwise on_revealed takes
    // it over.
    if (!bus) {
        reply_error(pending->reply, error->message);
        g_error_free(error);
        delete pending;
        return;
    }
    // The ^as format reads a null-terminated array, hence the closing nullptr. The strings are
    // copied into the variant.
    const gchar* uris[] = {pending->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_revealed, pending);
    // The call in progress keeps its own reference to the connection.
    g_object_unref(bus);
}

}  // namespace

std::string user_documents_dir() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    // With no documents folder configured, a home of /home/user gives /home/user/Documents.
    return documents && *documents ? documents : std::string(g_get_home_dir()) + "/Documents";
}

void open_with_system(const std::string& url, ReplyFn reply) {
    auto* pending = new Pending{std::move(reply), url};
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched, pending);
}

std::string GtkShell::document_dir() { return impl_->document_dir; }

void GtkShell::open_external(const std::string& url, ReplyFn reply) {
    // Recorded before the launch, so the probe also lists addresses that failed to open. Links
    // opened by the policy handler bypass this list.
    impl_->opened.push_back(url);
    open_with_system(url, std::move(reply));
}

nlohmann::json GtkShell::probe_opened() { return impl_->opened; }

void reveal_in_file_manager(const std::string& path, ReplyFn reply) {
    // The conversion fails for a path that is not absolute, and the caller is answered at once,
    // before any Pending exists.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
        reply_error(reply, "invalid args `path` for command `shell:opener.reveal`: not a valid file name");
        return;
    }
    auto* pending = new Pending{std::move(reply), uri};
    g_free(uri);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
}

void GtkShell::reveal(const std::string& path, ReplyFn reply) { reveal_in_file_manager(path, std::move(reply)); }

}  // namespace zent

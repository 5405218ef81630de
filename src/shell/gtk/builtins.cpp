/*
 * Runs the page's "shell:" commands and works out the folders they use. run_builtin picks the
 * command by name and checks its arguments before acting. Path commands reply at once; opening and
 * revealing start an asynchronous GIO call and reply from its callback. A heap-allocated Pending
 * carries the reply through those callbacks, and the callback that ends the chain deletes it.
 */
#include "shell/gtk/builtins.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>

namespace zent {
namespace {

using json = nlohmann::json;

// Owned by the asynchronous chain it is passed to. The uri is kept here because on_bus needs it
// after run_builtin has returned.
struct Pending {
    ReplyFn reply;
    std::string uri;
};

void reply_error(ReplyFn& reply, const std::string& text) { reply(Reply{false, text}); }

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        // The reply is empty when open_url was called without one, and calling an empty
        // std::function would throw.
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
        reply_error(pending->reply, error->message);
        g_error_free(error);
    }
    delete pending;
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        reply_error(pending->reply, error->message);
        g_error_free(error);
        // The chain ends here, so on_revealed will not run to free this. On success ownership
        // passes on to it instead.
        delete pending;
        return;
    }
    const gchar* uris[] = {pending->uri.c_str(), nullptr};
    // Waits at most 5000 ms, after which on_revealed gets an error and the page still has its
    // answer. The call consumes the floating variant, so it is not released here.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_revealed, pending);
    g_object_unref(bus);
}

}  // namespace

Paths resolve_paths(const std::string& scope) {
    Paths paths;
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    paths.document_dir = documents && *documents ? documents : std::string(g_get_home_dir()) + "/Documents";
    std::string folder = scope;
    if (auto stars = folder.find("/**"); stars != std::string::npos) folder.erase(stars);
    paths.media_dir = paths.document_dir + "/" + folder;
    return paths;
}

bool is_external_url(std::string_view url) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0)
            return true;
    }
    return false;
}

void open_url(const std::string& url, ReplyFn* reply) {
    // Copies the caller's reply, since the launch finishes after this function has returned.
    auto* pending = new Pending{reply ? *reply : ReplyFn{}, url};
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched, pending);
}

void run_builtin(const std::string& name, const json& args, const Paths& paths, ReplyFn reply) {
    if (name == "shell:path.document_dir") {
        reply(Reply{true, paths.document_dir});
        return;
    }
    if (name == "shell:path.join") {
        auto parts = args.find("parts");
        if (parts == args.end() || !parts->is_array() ||
            !std::all_of(parts->begin(), parts->end(), [](const json& part) { return part.is_string(); })) {
            reply_error(reply, "invalid args `parts` for command `" + name + "`: expected an array of strings");
            return;
        }
        std::filesystem::path joined;
        // An absolute part replaces what was joined before it: "/a" and "b" give "/a/b", but "/a"
        // and "/b" give "/b". An empty array gives an empty path.
        for (const auto& part : *parts) joined /= part.get<std::string>();
        reply(Reply{true, joined.string()});
        return;
    }
    if (name == "shell:opener.open_url") {
        auto url = args.find("url");
        if (url == args.end() || !url->is_string()) {
            reply_error(reply, "invalid args `url` for command `" + name + "`: expected a string");
            return;
        }
        if (!is_external_url(url->get<std::string>())) {
            reply_error(reply, "only http, https, mailto and tel addresses can be opened");
            return;
        }
        open_url(url->get<std::string>(), &reply);
        return;
    }
    if (name == "shell:opener.reveal") {
        auto path = args.find("path");
        if (path == args.end() || !path->is_string() || !g_path_is_absolute(path->get<std::string>().c_str())) {
            reply_error(reply, "invalid args `path` for command `" + name + "`: expected an absolute path");
            return;
        }
        gchar* uri = g_filename_to_uri(path->get<std::string>().c_str(), nullptr, nullptr);
        if (!uri) {
            reply_error(reply, "invalid args `path` for command `" + name + "`: not a valid file name");
            return;
        }
        // The reply is moved away here, so failures that use it must be answered above this line.
        auto* pending = new Pending{std::move(reply), uri};
        g_free(uri);
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
        return;
    }
    reply_error(reply, "command " + name + " not found");
}

}  // namespace zent

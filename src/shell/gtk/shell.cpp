/*
 * Runs the application's single GTK window with its web view, menu bar, file drops and URL
 * schemes, and carries calls between the page and the program. GtkShell::run starts GTK, then
 * Impl::run creates the token, window, view and standard menu in that order and stays in the main
 * loop until the window is destroyed. A page call arrives as a script message, is checked for
 * token and origin, goes to a builtin or the command handler, and is answered through a ReplySink.
 * Widgets are touched on the main thread, so replies, events and menu installs from workers pass
 * through on_main_thread.
 */
#include "shell/gtk/shell.hpp"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/identity.hpp"
#include "shell/gtk/asset_path.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/builtins.hpp"
#include "shell/gtk/embedded_assets.hpp"
#include "shell/gtk/paint_trace.hpp"

namespace zent {
namespace {

// The registration, the signal's detail and the injected script must agree on this name, so they
// all take it from here.
constexpr const char* kHandlerName = "zent";
using json = nlohmann::json;

// Text that is not valid UTF-8 gets replacement characters instead of making dump throw, so one
// bad byte cannot lose a whole reply or event.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A separate overload because ordered_json is a type of its own; converting it to json would sort
// its keys.
std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ZENT_TRACE_BRIDGE=1: main-thread time per call and per reply on stderr (benchmark).
bool trace_bridge() {
    // Read once, at the first call; changing the variable later has no effect.
    static const bool on = g_getenv("ZENT_TRACE_BRIDGE") != nullptr;
    return on;
}

// Runs fn on the main thread: at once when already there, else from the main loop.
void on_main_thread(std::function<void()> fn) {
    // The C callback carries one pointer, so the function moves to the heap. The destroy notify
    // frees it after the run.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removes the source after one run; otherwise the main loop would call fn again and
            // again.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Copies a script value into JSON by recursion, one level per array or object. Undefined, null and
// whatever has no JSON form become null.
json from_jsc(JSCValue* value, int depth) {
    // Bounds the recursion, so an object that contains itself ends in null after 100 levels
    // instead of exhausting the stack.
    if (depth > 100) return nullptr;
    if (jsc_value_is_string(value)) {
        // Read as bytes with a length, since a C string would end at the first NUL character
        // inside the text.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        json out = std::string(data ? data : "", size);
        g_bytes_unref(bytes);
        return out;
    }
    if (jsc_value_is_boolean(value)) return static_cast<bool>(jsc_value_to_boolean(value));
    if (jsc_value_is_number(value)) {
        double d = jsc_value_to_double(value);
        // JSON has no NaN or infinity.
        if (!std::isfinite(d)) return nullptr;
        // Script numbers are doubles. Whole ones below 9.0e15, where a double still holds each
        // integer exactly, become integers: 3.0 turns into 3, while 3.5 and 1e16 stay doubles.
        if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
        return d;
    }
    if (jsc_value_is_array(value)) {
        json out = json::array();
        JSCValue* length = jsc_value_object_get_property(value, "length");
        int n = jsc_value_to_int32(length);
        g_object_unref(length);
        for (int i = 0; i < n; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
            // A hole or undefined element becomes null so that later elements keep their index:
            // [1,,3] gives [1,null,3].
            out.push_back(from_jsc(item, depth + 1));
            g_object_unref(item);
        }
        return out;
    }
    if (jsc_value_is_object(value)) {
        json out = json::object();
        gchar** names = jsc_value_object_enumerate_properties(value);
        for (gchar** name = names; name && *name; ++name) {
            JSCValue* item = jsc_value_object_get_property(value, *name);
            // Undefined properties are left out, as JSON.stringify does, so a handler sees them as
            // missing and not as null.
            if (!jsc_value_is_undefined(item)) out[*name] = from_jsc(item, depth + 1);
            g_object_unref(item);
        }
        g_strfreev(names);
        return out;
    }
    return nullptr;
}

// The property's text; none when it is missing or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    // A missing property comes back as an undefined value, which fails the string test below, so
    // absence and a wrong type give the same result.
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    g_object_unref(value);
    return out;
}

// One pending reply to the page. Whoever drops the last reference without answering
// (a handler that lost its reply) still settles the page's promise, so no call hangs.
class ReplySink {
public:
    // Takes its own references, because the answer may come long after the signal handler that
    // supplied both objects has returned. The closure in post releases them.
    ReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~ReplySink() {
        // The exchange is atomic, so of answer and the destructor exactly one posts.
        if (!answered_.exchange(true)) post(false, false, "The command ended without a reply");
    }

    // Any thread. Serialises off the main thread; the main thread only wraps the text.
    void answer(Reply reply) {
        // The first answer wins; later ones, from whichever thread, are dropped silently.
        if (answered_.exchange(true)) return;
        if (reply.ok) {
            // A string travels as raw text, moved and not copied, and skips JSON quoting and
            // parsing. Other values travel as JSON text: the string abc is posted as abc, an
            // object as {"a":1} for the main thread to parse.
            if (reply.value.is_string()) {
                post(true, true, std::move(reply.value.get_ref<std::string&>()));
            } else {
                post(true, false, dump(reply.value));
            }
        } else {
            // An error reaches the page as a string, so a structured one is sent as its JSON text.
            post(false, false,
                 reply.value.is_string() ? reply.value.get<std::string>() : dump(reply.value));
        }
    }

private:
    void post(bool ok, bool is_string, std::string text) {
        // Both references move into the closure, which releases them after replying. The members
        // are left null, so a second post would return without doing anything.
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* context = std::exchange(context_, nullptr);
        if (!reply) return;
        on_main_thread([reply, context, ok, is_string, text = std::move(text)]() {
            // Zero doubles as the mark for tracing being off, so the clock is not read for
            // nothing.
            gint64 started = trace_bridge() ? g_get_monotonic_time() : 0;
            JSCValue* result = jsc_value_new_object(context, nullptr, nullptr);
            JSCValue* flag = jsc_value_new_boolean(context, ok);
            jsc_value_object_set_property(result, "ok", flag);
            g_object_unref(flag);
            JSCValue* value = nullptr;
            if (!ok || is_string) {
                // The bytes only borrow text, which stays alive because the closure owns it until
                // this function ends.
                GBytes* bytes = g_bytes_new_static(text.data(), text.size());
                value = jsc_value_new_string_from_bytes(context, bytes);
                g_bytes_unref(bytes);
            } else {
                value = jsc_value_new_from_json(context, text.c_str());
                // Text that yields no value still has to settle the promise, so the page gets
                // null.
                if (!value) value = jsc_value_new_null(context);
            }
            // The page receives {ok: true, value: …} or {ok: false, error: …}, never both keys.
            jsc_value_object_set_property(result, ok ? "value" : "error", value);
            g_object_unref(value);
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            if (started)
                std::fprintf(stderr, "zent-trace bridge-reply %zu %lld\n", text.size(),
                             static_cast<long long>(g_get_monotonic_time() - started));
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

struct KeyBinding {
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// Translates the menu model's shortcut into the key value and modifier mask GTK wants. A key name
// GDK does not know gives nullopt, and the caller then leaves the item without a shortcut.
std::optional<KeyBinding> key_binding(const Accelerator& accel) {
    guint keyval = 0;
    if (accel.key.size() == 1) {
        // A single character is looked up by its code, a longer name by GDK's spelling: "S" takes
        // this branch, "PageUp" becomes "Page_Up" below.
        keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(accel.key[0]));
    } else {
        // The model's key names, spelled as GDK spells them; the rest (Tab, Home, F1 …) agree.
        static const std::map<std::string, std::string, std::less<>> gdk_names = {
            {"Space", "space"},       {"Enter", "Return"},        {"Backspace", "BackSpace"},
            {"PageUp", "Page_Up"},    {"PageDown", "Page_Down"},  {"Plus", "plus"},
        };
        const auto gdk_name = gdk_names.find(accel.key);
        keyval = gdk_keyval_from_name(gdk_name != gdk_names.end() ? gdk_name->second.c_str() : accel.key.c_str());
    }
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return std::nullopt;
    // GTK matches shortcuts on the lower-case key with Shift as a modifier, so S with shift set
    // must become s plus the Shift mask.
    keyval = gdk_keyval_to_lower(keyval);
    int mods = 0;
    // The model's primary modifier is Ctrl on this platform.
    if (accel.primary) mods |= GDK_CONTROL_MASK;
    if (accel.shift) mods |= GDK_SHIFT_MASK;
    if (accel.alt) mods |= GDK_MOD1_MASK;
    return KeyBinding{keyval, GdkModifierType(mods)};
}

// One worker's wait for a menu, shared by that worker, the queued closure and the shutdown code.
// The mutex guards done and status; whoever sets done first decides the status, and the worker
// reads it only afterwards.
struct PendingInstall {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Status status = ok_status();
};

}  // namespace

// State of the one window. Widget pointers, drag state and the closing flag belong to the main
// thread and have no lock; installs and stopping are shared with workers and need install_mutex.
struct GtkShell::Impl {
    ShellOptions options;
    AppConfig config;
    CommandHandler command_handler;
    MenuListener menu_listener;
    bool external_links = false;

    // GTK owns the widgets below. The window's destroy handler sets window, view and menubar to
    // null, so code that may run after closing has to test them first.
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* accel_group = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    // Drawn afresh in each run and given to the page by the injected script; a message without it
    // is refused.
    std::string token;
    Paths paths;
    // Set by the first request to close, so that a second one no longer waits for the page.
    bool closing = false;

    // Shutdown wakes workers still waiting for a menu to be installed.
    std::mutex install_mutex;
    // Once true, no entry joins installs. Both change under the same lock, so no waiting worker
    // can be missed at shutdown.
    bool stopping = false;
    std::vector<std::shared_ptr<PendingInstall>> installs;

    // The file drag now over the view. Context is a held reference, leave_source is nonzero while
    // a leave waits to be confirmed, and have_paths records that the data came, even if it held no
    // file.
    struct Drag {
        GdkDragContext* context = nullptr;
        bool entered = false;
        bool dropped = false;
        bool have_paths = false;
        std::vector<std::string> paths;
        int x = 0, y = 0;
        guint leave_source = 0;
    } drag;

    // Whether an address lies in the app's origin; null does not.
    bool is_own_origin(const char* uri) const {
        if (!uri) return false;
        std::string_view u(uri);
        const std::string& o = config.app_origin;
        return u.size() >= o.size() && u.compare(0, o.size(), o) == 0 &&
               (u.size() == o.size() || u[o.size()] == '/');
    }

    // ---- bridge -------------------------------------------------------------------

    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
        gint64 started = trace_bridge() ? g_get_monotonic_time() : 0;
        // The measured time covers reading and dispatching on the main thread; a handler that
        // answers later is not counted in full.
        std::string cmd = read_and_dispatch(message, reply);
        if (started)
            std::fprintf(stderr, "zent-trace bridge-call %s %lld\n", cmd.c_str(),
                         static_cast<long long>(g_get_monotonic_time() - started));
    }

    // Returns the command's name, for the trace.
    std::string read_and_dispatch(JSCValue* message, WebKitScriptMessageReply* reply) {
        // The answer function and its copies share one sink. When the last copy goes without a
        // call, the sink's destructor sends the error, so a handler may simply drop its reply.
        auto sink = std::make_shared<ReplySink>(reply, jsc_value_get_context(message));
        ReplyFn answer = [sink](Reply r) { sink->answer(std::move(r)); };

        // A message that is no object, or has no string under t, yields nullopt, which never
        // equals the token.
        const std::optional<std::string> sent_token =
            jsc_value_is_object(message) ? string_property(message, "t") : std::nullopt;
        // The token shows that the message comes from the injected script, and the address that
        // the view still shows the app's page. Both are checked before any argument is read.
        if (sent_token != token || !is_own_origin(webkit_web_view_get_uri(view))) {
            answer(Reply{false, "Calls are accepted only from the application's own page"});
            return {};
        }
        std::string cmd = string_property(message, "cmd").value_or("");
        JSCValue* args_value = jsc_value_object_get_property(message, "args");
        json args = from_jsc(args_value, 0);
        g_object_unref(args_value);
        // Missing or non-object arguments become {}, so handlers can look up keys without testing
        // the type first.
        if (!args.is_object()) args = json::object();

        // The prefix alone picks the route, so an application command named shell:… would never
        // reach command_handler.
        if (cmd.rfind("shell:", 0) == 0) {
            handle_builtin(cmd, std::move(args), std::move(answer));
        } else if (!command_handler) {
            answer(Reply{false, "command " + cmd + " not found"});
        } else {
            command_handler(cmd, std::move(args), std::move(answer));
        }
        return cmd;
    }


    // A builtin is allowed when a capability for this window's label lists its exact name; there
    // are no patterns, and no match means no.
    bool granted(const std::string& name) const {
        for (const auto& cap : config.capabilities) {
            if (cap.window != config.window.label) continue;
            for (const auto& b : cap.builtins)
                if (b == name) return true;
        }
        return false;
    }

    void handle_builtin(const std::string& name, json args, ReplyFn reply) {
        // The test commands are answered before the capability check, so automation needs no grant
        // for them. Without automation they fall through and are treated like any other name.
        if (options.automation && name == "shell:test.menu") {
            reply(Reply{true, read_menu()});
            return;
        }
        if (options.automation && name == "shell:test.asset") {
            reply(Reply{true, test_asset(args)});
            return;
        }
        if (!granted(name)) {
            reply(Reply{false, name + " not allowed on window " + config.window.label});
            return;
        }
        run_builtin(name, args, paths, std::move(reply));
    }

    // Callable from any thread: the script text is built by the caller and only its evaluation
    // moves to the main thread. Both parts are JSON, which reads as script literals, so quotes in
    // a payload need no extra escaping. The leading test drops the event quietly when the page has
    // no bridge object yet.
    void emit_event(const std::string& event, const json& payload) {
        std::string script = "window.__ZENT__&&window.__ZENT__._emit(" + dump(json(event)) + "," +
                             dump(payload) + ")";
        on_main_thread([this, script = std::move(script)]() {
            // Tested when the closure runs and not when it is queued, since the window may be
            // destroyed in between.
            if (!view) return;
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    // ---- menu ---------------------------------------------------------------------

    static void on_item_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // The id was attached by build_and_install; items without one are ignored. The listener
        // runs on the main thread, so a slow one freezes the window.
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zent-id"));
        if (id && self->menu_listener) self->menu_listener(id);
    }

    static void on_edit_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zent-edit"));
        if (command && self->view) webkit_web_view_execute_editing_command(self->view, command);
    }

    static void on_quit_activate(GtkMenuItem*, gpointer data) { static_cast<Impl*>(data)->request_close(); }

    // Closing asks the page first: its before-unload handlers run and may send a last
    // save, which reaches the bridge before the view's "close" signal destroys the window
    // (the workers finish that save before the process exits). A page that does not answer
    // within two seconds is closed anyway.
    void request_close() {
        if (!window) return;
        // A second request, such as another click on the close button while the page is still
        // saving, destroys the window at once.
        if (closing || !view) {
            gtk_widget_destroy(window);
            return;
        }
        closing = true;
        webkit_web_view_try_close(view);
        g_timeout_add(2000, +[](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            // A page that closed in time has already led to window being null, so the timer then
            // finds nothing to do.
            if (self->window) gtk_widget_destroy(self->window);
            return G_SOURCE_REMOVE;
        }, this);
    }

    // Cut, Copy or Paste: runs WebKit's editing command, on Ctrl and its key.
    GtkWidget* edit_item(MenuEntryKind kind, GtkAccelGroup* group) {
        struct Edit {
            const char* label;
            const char* command;
            guint key;
        };
        // Whatever is neither Cut nor Copy ends up as Paste, so callers must pass only these three
        // kinds.
        const Edit edit = kind == MenuEntryKind::Cut    ? Edit{"Cut", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x}
                          : kind == MenuEntryKind::Copy ? Edit{"Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c}
                                                        : Edit{"Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v};
        GtkWidget* item = gtk_menu_item_new_with_label(edit.label);
        // The command is a string literal that outlives the item, so it is attached without a free
        // function, unlike the copied zent-id.
        g_object_set_data(G_OBJECT(item), "zent-edit", const_cast<char*>(edit.command));
        g_signal_connect(item, "activate", G_CALLBACK(on_edit_activate), this);
        gtk_widget_add_accelerator(item, "activate", group, edit.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        return item;
    }

    // Replaces the menu bar and its shortcuts together, so an old shortcut cannot fire beside a
    // new one. It takes over the caller's reference to group and releases it at the next swap; the
    // box owns bar.
    void swap_menubar(GtkWidget* bar, GtkAccelGroup* group) {
        if (menubar) gtk_widget_destroy(menubar);
        if (accel_group) {
            // Detached from the window first, then released.
            gtk_window_remove_accel_group(GTK_WINDOW(window), accel_group);
            g_object_unref(accel_group);
        }
        menubar = bar;
        accel_group = group;
        gtk_window_add_accel_group(GTK_WINDOW(window), group);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        // Position 0 puts the bar at the top of the box whatever was packed before it.
        gtk_box_reorder_child(GTK_BOX(box), bar, 0);
        // New GTK 3 widgets start hidden, and a menu installed later is not covered by the
        // window's own show_all.
        gtk_widget_show_all(bar);
    }

    // The shell's own menu, standing until the UI sends its items.
    void install_standard_menu() {
        GtkAccelGroup* group = gtk_accel_group_new();
        GtkWidget* bar = gtk_menu_bar_new();

        GtkWidget* app = gtk_menu_item_new_with_label(config.product_name.c_str());
        GtkWidget* app_menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(app_menu), group);
        GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
        // Quit takes the same path as the close button, so the page can save first.
        g_signal_connect(quit, "activate", G_CALLBACK(on_quit_activate), this);
        gtk_widget_add_accelerator(quit, "activate", group, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), quit);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(app), app_menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), app);

        GtkWidget* edit = gtk_menu_item_new_with_label("Edit");
        GtkWidget* edit_menu = gtk_menu_new();
        for (MenuEntryKind kind : {MenuEntryKind::Cut, MenuEntryKind::Copy, MenuEntryKind::Paste})
            gtk_menu_shell_append(GTK_MENU_SHELL(edit_menu), edit_item(kind, group));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit), edit_menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), edit);

        swap_menubar(bar, group);
    }

    Status build_and_install(const MenuModel& model) {
        // True before run has created the window and again after it is destroyed; there is no box
        // to put a menu in.
        if (!window) return Error{"The window is not open"};
        GtkAccelGroup* group = gtk_accel_group_new();
        GtkWidget* bar = gtk_menu_bar_new();
        // The whole bar is built before the swap, so the previous menu stays usable until the new
        // one is complete.
        for (const Submenu& sub : model.submenus) {
            GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
            GtkWidget* menu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(menu), group);
            for (const MenuEntry& entry : sub.entries) {
                GtkWidget* item = nullptr;
                switch (entry.kind) {
                case MenuEntryKind::Separator: item = gtk_separator_menu_item_new(); break;
                case MenuEntryKind::Cut:
                case MenuEntryKind::Copy:
                case MenuEntryKind::Paste: item = edit_item(entry.kind, group); break;
                case MenuEntryKind::Item: {
                    item = gtk_menu_item_new_with_label(entry.label.c_str());
                    // Copied because the model may be gone when the item is clicked; GLib frees
                    // the copy together with the widget.
                    g_object_set_data_full(G_OBJECT(item), "zent-id", g_strdup(entry.id.c_str()), g_free);
                    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
                    if (entry.accelerator) {
                        // An unknown key costs only the shortcut; the item is still added and can
                        // be clicked.
                        if (auto binding = key_binding(*entry.accelerator)) {
                            gtk_widget_add_accelerator(item, "activate", group, binding->keyval, binding->mods,
                                                       GTK_ACCEL_VISIBLE);
                        }
                    }
                    break;
                }
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
            gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        }
        swap_menubar(bar, group);
        return ok_status();
    }

    // The installed menu as the widgets show it, for tests run with --automation.
    json read_menu() const {
        json out = json::array();
        // No menu bar yet, or the window has closed: the answer is an empty list.
        if (!menubar) return out;
        GList* tops = gtk_container_get_children(GTK_CONTAINER(menubar));
        for (GList* t = tops; t; t = t->next) {
            GtkMenuItem* top = GTK_MENU_ITEM(t->data);
            json sub{{"title", gtk_menu_item_get_label(top) ? gtk_menu_item_get_label(top) : ""},
                     {"entries", json::array()}};
            GtkWidget* menu = gtk_menu_item_get_submenu(top);
            GList* items = menu ? gtk_container_get_children(GTK_CONTAINER(menu)) : nullptr;
            for (GList* i = items; i; i = i->next) {
                GtkWidget* w = GTK_WIDGET(i->data);
                if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
                    sub["entries"].push_back({{"kind", "separator"}});
                    continue;
                }
                json e{{"kind", "item"}, {"label", gtk_menu_item_get_label(GTK_MENU_ITEM(w))}};
                // Ids and edit commands are read back from the data attached at build time. An
                // editing entry changes its kind, so the command Cut is reported as
                // "standard:Cut".
                if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zent-id"))) e["id"] = id;
                if (auto* cmd = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zent-edit")))
                    e["kind"] = std::string("standard:") + cmd;
                // GTK does not give a widget's shortcut directly. Each closure leads to its
                // accelerator group, and a search there for the same closure finds the key; with
                // several shortcuts the last one found is reported.
                GList* closures = gtk_widget_list_accel_closures(w);
                for (GList* c = closures; c; c = c->next) {
                    auto* closure = static_cast<GClosure*>(c->data);
                    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
                    GtkAccelKey* key = group ? gtk_accel_group_find(group, +[](GtkAccelKey*, GClosure* cl, gpointer d) -> gboolean {
                        return cl == d;
                    }, closure) : nullptr;
                    if (key && key->accel_key) {
                        gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
                        e["accelerator"] = name;
                        g_free(name);
                    }
                }
                // Frees the list alone; the closures still belong to the widget.
                g_list_free(closures);
                e["sensitive"] = static_cast<bool>(gtk_widget_is_sensitive(w));
                sub["entries"].push_back(e);
            }
            g_list_free(items);
            out.push_back(sub);
        }
        g_list_free(tops);
        return out;
    }

    // ---- drops --------------------------------------------------------------------

    static GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

    static bool offers_uris(GdkDragContext* ctx) {
        // The target list belongs to the drag context and must not be freed here.
        for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
            if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
        return false;
    }

    // Builds the body shared by the three drag events, for example
    // {"paths":["/tmp/a.txt"],"position":{"x":10,"y":20}}. A leave passes false and gets an empty
    // list.
    json drag_payload(bool with_paths) const {
        return json{{"paths", with_paths ? json(drag.paths) : json::array()},
                    {"position", {{"x", drag.x}, {"y", drag.y}}}};
    }

    void reset_drag() {
        // A waiting leave has to be removed before the state is cleared, or it would fire later
        // and end the next drag.
        if (drag.leave_source) g_source_remove(drag.leave_source);
        if (drag.context) g_object_unref(drag.context);
        drag = Drag{};
    }

    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                                   gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A drag of plain text or the like is left entirely to WebKit and never tracked, which is
        // why the other handlers compare contexts.
        if (!offers_uris(ctx)) return FALSE;
        // An unknown context means a new drag: old state goes, and the file list is requested
        // once, not at every motion. The held reference also keeps the address from being reused,
        // so comparing pointers is enough to recognise the drag.
        if (self->drag.context != ctx) {
            self->reset_drag();
            self->drag.context = GDK_DRAG_CONTEXT(g_object_ref(ctx));
            gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
        }
        // The pointer is over the view again, so the leave that was waiting did not end the drag.
        if (self->drag.leave_source) {
            g_source_remove(self->drag.leave_source);
            self->drag.leave_source = 0;
        }
        self->drag.x = x;
        self->drag.y = y;
        return FALSE;  // WebKit's own handler runs next.
    }

    static void on_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data,
                                      guint, guint, gpointer user) {
        auto* self = static_cast<Impl*>(user);
        // WebKit asks for drag data as well, so data of other types or of another drag can arrive
        // here and is passed over.
        if (ctx != self->drag.context || gtk_selection_data_get_target(data) != uri_list_atom()) return;
        gchar** uris = gtk_selection_data_get_uris(data);
        std::vector<std::string> paths;
        for (gchar** u = uris; u && *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
        // The first delivery is kept; a repeated one for the same drag does not replace it.
        if (!self->drag.have_paths) {
            self->drag.paths = std::move(paths);
            self->drag.have_paths = true;
        }
        // The data may come after the drop, in which case the drop is reported from here and no
        // enter precedes it. Otherwise the first delivery announces the drag, and the entered flag
        // prevents a second announcement.
        if (self->drag.dropped) {
            self->emit_event("drag-drop", self->drag_payload(true));
            self->reset_drag();
        } else if (!self->drag.entered) {
            self->drag.entered = true;
            self->emit_event("drag-enter", self->drag_payload(true));
        }
    }

    // GTK sends a leave right before every drop; only a leave with no drop after it is real.
    static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (ctx != self->drag.context || self->drag.leave_source) return;
        // Waits until the main loop is idle. A drop that follows at once removes this source in
        // on_drag_drop, and so does a further motion; only if neither comes does the callback run.
        self->drag.leave_source = g_idle_add(
            [](gpointer d) -> gboolean {
                auto* s = static_cast<Impl*>(d);
                // Zeroed first because reset_drag would otherwise try to remove the very source
                // that is running.
                s->drag.leave_source = 0;
                if (!s->drag.dropped) {
                    // The page hears of a leave only if it was told of the enter, which does not
                    // happen when the pointer left before the paths arrived.
                    if (s->drag.entered) s->emit_event("drag-leave", s->drag_payload(false));
                    s->reset_drag();
                }
                return G_SOURCE_REMOVE;
            },
            self);
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                                 gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (ctx != self->drag.context) return FALSE;
        if (self->drag.leave_source) {
            g_source_remove(self->drag.leave_source);
            self->drag.leave_source = 0;
        }
        self->drag.dropped = true;
        self->drag.x = x;
        self->drag.y = y;
        // With the paths at hand the drop is reported now. If they are still on their way, dropped
        // stays set, the data is requested again, and on_drag_data_received finishes the job.
        if (self->drag.have_paths) {
            self->emit_event("drag-drop", self->drag_payload(true));
            self->reset_drag();
        } else {
            gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
        }
        // As in the motion handler, FALSE lets WebKit's own handler run afterwards.
        return FALSE;
    }

    // ---- schemes ------------------------------------------------------------------

    static void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
        // The stream is empty, so the page learns only the status. WebKit keeps its own
        // references, and both local ones are dropped at the end.
        GInputStream* empty = g_memory_input_stream_new();
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(empty);
    }

    // A 200 with the stream as body. The header set replaces the content type given to the
    // response, so it repeats it: without it, nosniff drops the style sheet.
    static void finish_ok(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* content_type,
                          const char* policy) {
        // Takes over the caller's reference to stream and drops it at the end, so callers must not
        // release it themselves.
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_content_type(response, content_type);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", content_type);
        soup_message_headers_append(headers, "Content-Security-Policy", policy);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!self->is_own_origin(uri)) {
            finish_with_status(request, 404, "Not Found");
            return;
        }
        std::string path = webkit_uri_scheme_request_get_path(request);
        // The root stands for the start page. Embedded names carry no leading slash, so
        // "/css/a.css" is looked up as "css/a.css".
        if (path.empty() || path == "/") path = "/index.html";
        const EmbeddedAsset* asset = find_embedded_asset(std::string_view(path).substr(1));
        if (!asset) {
            finish_with_status(request, 404, "Not Found");
            return;
        }
        // The stream reads the embedded bytes in place; the null free function means nothing is
        // released when it closes.
        GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
        // The type comes from the path after its rewriting, so "/" is served as HTML.
        finish_ok(request, stream, static_cast<gint64>(asset->size), ui_content_type(path).c_str(),
                  self->config.content_security_policy.c_str());
    }

    static std::string ui_content_type(std::string_view path) {
        // Compares the end of the path, with case: "a.css" matches and "a.CSS" does not. Endings
        // not listed below go to image_content_type.
        auto ends = [&](std::string_view s) {
            return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
        };
        if (ends(".html")) return "text/html; charset=utf-8";
        if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
        if (ends(".css")) return "text/css; charset=utf-8";
        if (ends(".json")) return "application/json";
        if (ends(".woff2")) return "font/woff2";
        if (ends(".woff")) return "font/woff";
        if (ends(".ttf")) return "font/ttf";
        return image_content_type(path);
    }

    // Starts as a refusal, so each early return in serve_asset means 403. With status 200 the
    // file's descriptor is open and the receiver has to close it.
    struct AssetAnswer {
        int status = 403;
        AssetFile file;
        std::string content_type;
    };

    // One asset:// request, from the URL and its still-encoded path.
    AssetAnswer serve_asset(std::string_view uri, std::string_view path) const {
        AssetAnswer answer;
        if (uri.rfind("asset://localhost/", 0) != 0) return answer;
        answer.file = open_asset(path, paths.media_dir);
        // A file that cannot be opened gives the same 403 as a foreign address, so the page cannot
        // tell the two apart.
        if (answer.file.fd < 0) return answer;
        answer.status = 200;
        // Judged by the path of the file that was opened, not by the text of the URL.
        answer.content_type = image_content_type(answer.file.path);
        return answer;
    }

    static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        AssetAnswer answer =
            self->serve_asset(webkit_uri_scheme_request_get_uri(request), webkit_uri_scheme_request_get_path(request));
        if (answer.status != 200) {
            finish_with_status(request, 403, "Forbidden");
            return;
        }
        // TRUE hands the descriptor to the stream, which closes it; closing it here as well could
        // hit a descriptor reused elsewhere.
        GInputStream* stream = g_unix_input_stream_new(answer.file.fd, TRUE);
        // Script in an SVG or HTML file under media/ must never reach the bridge.
        finish_ok(request, stream, answer.file.size, answer.content_type.c_str(), "sandbox");
    }

    // The status asset:// gives a URL, for tests run with --automation: the page itself
    // cannot read it (fetch to asset: is outside the policy, images hide the status).
    json test_asset(const json& args) const {
        std::string url = args.value("url", "");
        gchar* path = nullptr;
        // The flag leaves percent escapes alone, since serve_asset expects the encoded path: a%20b
        // stays a%20b.
        if (!g_uri_split(url.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, nullptr, &path, nullptr,
                         nullptr, nullptr))
            return json{{"status", 403}};
        AssetAnswer answer = serve_asset(url, path ? path : "");
        g_free(path);
        json out{{"status", answer.status}};
        // Only a 200 carries an open descriptor. Its content is not read here, so it is closed
        // directly.
        if (answer.status == 200) {
            out["contentType"] = answer.content_type;
            out["size"] = answer.file.size;
            ::close(answer.file.fd);
        }
        return out;
    }

    // ---- navigation ---------------------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Only navigations and new windows are judged here; for a response, FALSE leaves the
        // choice to WebKit.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        // Frames with inline content load as about:srcdoc and empty ones as about:blank, so both
        // must pass beside the app's origin. A new window never gets through here, even for an own
        // address.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (self->is_own_origin(uri) || u == "about:blank" || u == "about:srcdoc")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // All four conditions must hold: the switch is on, a link was clicked, a person did it,
        // and the address counts as external. A script that changes the location fails the second.
        if (self->external_links && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action) && is_external_url(u)) {
            open_url(std::string(u), nullptr);
        }
        // Reached with or without a hand-over to the system, so the view itself keeps its page.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        // Denied at once, and TRUE tells WebKit that the request has been dealt with.
        webkit_permission_request_deny(request);
        return TRUE;
    }

    // Navigation entries make no sense in a one-page application.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
        // The walk needs a copy, since each removal alters the list that WebKit returned.
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* i = items; i; i = i->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
                webkit_context_menu_remove(menu, item);
                break;
            default: break;
            }
        }
        g_list_free(items);
        return FALSE;
    }

    static void on_zoom_changed(GObject* view, GParamSpec*, gpointer) {
        // The reset triggers this handler once more; that call sees exactly 1.0 and ends the
        // cycle.
        if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
            webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
    }

    static void on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
        // Both errors also arise in normal use: a load replaced by another one, or a navigation
        // that the policy handler turned down.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) return;
        std::fprintf(stderr, "zent-2: could not load %s: %s\n", uri, error->message);
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        std::fprintf(stderr, "zent-2: the web process ended (%s); reloading\n",
                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
        webkit_web_view_reload(view);
    }

    // ---- automation ---------------------------------------------------------------

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        // Automation drives the existing view; no second one is created for it.
        return static_cast<Impl*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->config.product_name.c_str());
        webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                            identity::kVersionPatch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    // ---- window -------------------------------------------------------------------

    void create_view() {
        // Storage and cache get folders named after the identifier, so they stay apart from those
        // of other WebKit programs.
        std::string data_dir = std::string(g_get_user_data_dir()) + "/" + config.identifier;
        std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + config.identifier;
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Has to happen before the view is created, since the setting cannot change once a web
        // process runs.
        if (!g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS")) webkit_web_context_set_sandbox_enabled(context, TRUE);

        // Registered on the context before the first load, which already needs zent. Only zent is
        // declared secure, which gives its pages the script features reserved for secure contexts;
        // asset stays without them.
        webkit_web_context_register_uri_scheme(context, "zent", on_app_scheme, this, nullptr);
        webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "zent");

        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
        // The signal's detail limits the handler to messages sent under this name. TRUE tells
        // WebKit that a reply will follow, perhaps after the handler has returned.
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                        gpointer data) -> gboolean {
                             static_cast<Impl*>(data)->handle_message(message, reply);
                             return TRUE;
                         }),
                         this);
        // Injected at document start so that the bridge exists before the page's own scripts run,
        // and into the top frame only, so embedded frames do not receive the token.
        WebKitUserScript* script = webkit_user_script_new(
            bridge_script(kHandlerName, token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, config.devtools);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        // Measured here: about 70 MB less memory and a sooner first paint, with screenshots
        // identical to the composited rendering.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        // The context, content manager and automation flag can be set only at construction, hence
        // g_object_new with properties.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        g_object_unref(settings);

        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(trace_first_paint), nullptr);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        // Swapped, so that gtk_widget_destroy receives the window and not the view. The window
        // must therefore exist before create_view runs.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
        // Without file_drop none of the drag handlers is connected, and the drag state stays
        // unused.
        if (config.window.file_drop) {
            g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
            g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
            g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
            g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
        }
    }

    void set_icon() {
        EmbeddedAsset icon = window_icon();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        // The image is complete only after a successful close. If a step fails, the window simply
        // keeps the default icon.
        if (loader && gdk_pixbuf_loader_write(loader, icon.data, icon.size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
        }
        if (loader) g_object_unref(loader);
    }

    int run() {
        // Must come before create_view, which writes the token into the injected script.
        gchar* random = g_uuid_string_random();
        token = random;
        g_free(random);
        paths = resolve_paths(config.asset_scope);

        g_set_application_name(config.product_name.c_str());
        set_icon();

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, config.window.label.c_str());
        gtk_window_set_role(GTK_WINDOW(window), config.window.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
        gtk_window_set_resizable(GTK_WINDOW(window), config.window.resizable);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<Impl*>(data)->request_close();
                             // TRUE keeps GTK from destroying the window itself, so request_close
                             // decides when that happens.
                             return TRUE;
                         }),
                         this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* self = static_cast<Impl*>(data);
                             // Nulled before the main loop ends, so timers and queued closures
                             // that still run find no window or view to touch.
                             self->window = nullptr;
                             self->view = nullptr;
                             self->menubar = nullptr;
                             gtk_main_quit();
                         }),
                         this);

        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        // The view is packed from the end and takes the remaining space. The standard menu comes
        // after it, as swap_menubar needs the window and box.
        create_view();
        gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        install_standard_menu();

        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            // GLib delivers these signals from the main loop, so the callback may use GTK, which a
            // plain signal handler must not. The source stays in place, so a second signal finds
            // closing set and ends the window at once.
            g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->request_close();
                return G_SOURCE_CONTINUE;
            }, this);
        }

        // A development server is opened at its root; otherwise the configured page is added, so
        // index.html becomes the origin followed by /index.html.
        std::string start = config.dev_server ? config.app_origin + "/" : config.app_origin + "/" + config.window.url;
        webkit_web_view_load_uri(view, start.c_str());
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
        gtk_main();

        // The loop no longer runs queued closures, so workers waiting in install_menu would hang
        // without this. Locks are taken in the order install_mutex, then the entry's mutex; other
        // code holds only one of them at a time.
        std::lock_guard lock(install_mutex);
        stopping = true;
        for (auto& pending : installs) {
            std::lock_guard plock(pending->mutex);
            // A result that is already in stays; only unfinished installs get the error.
            if (!pending->done) {
                pending->done = true;
                pending->status = Error{"The window has closed"};
            }
            pending->done_cv.notify_all();
        }
        installs.clear();
        return 0;
    }
};

GtkShell::GtkShell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
}

GtkShell::~GtkShell() = default;

// Handlers and the switch are stored without a lock and read on the main thread, so set them
// before run.
void GtkShell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void GtkShell::set_menu_listener(MenuListener listener) { impl_->menu_listener = std::move(listener); }
void GtkShell::enable_external_links(bool on) { impl_->external_links = on; }

int GtkShell::run(const AppConfig& config) {
    impl_->config = config;
    // The program name is the Wayland app id and, with the class, the X11 WM_CLASS of every
    // window: both must be the desktop entry's name for launchers and docks to group the
    // window under it.
    g_set_prgname(config.identifier.c_str());
    // Fails when no display can be reached. Nothing has been created by then, and the caller gets
    // 101 in place of the 0 of a normal end.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        std::fprintf(stderr, "zent-2: cannot open display: %s\n", display && *display ? display : "(DISPLAY is not set)");
        return 101;
    }
    gdk_set_program_class(config.identifier.c_str());  // GTK sets a capitalised one while it starts
    return impl_->run();
}

// Callable from any thread, and returns only when the menu stands or has failed. A worker queues
// the build and sleeps until the main thread or the shutdown code sets done.
Status GtkShell::install_menu(MenuModel model) {
    // The main thread builds directly; if it waited, the loop could never run the closure it was
    // waiting for.
    if (g_main_context_is_owner(g_main_context_default())) return impl_->build_and_install(model);
    auto pending = std::make_shared<PendingInstall>();
    {
        std::lock_guard lock(impl_->install_mutex);
        // Tested under the lock that also guards the list, so an install is either refused here or
        // seen by the shutdown code.
        if (impl_->stopping) return Error{"The window has closed"};
        impl_->installs.push_back(pending);
    }
    on_main_thread([this, pending, model = std::move(model)]() {
        Status status = ok_status();
        {
            std::lock_guard lock(pending->mutex);
            // Shutdown has already answered this worker, so no menu is built.
            if (pending->done) return;
        }
        // Built with no lock held, so GTK work does not block other workers or the shutdown code.
        status = impl_->build_and_install(model);
        {
            std::lock_guard lock(impl_->install_mutex);
            std::erase(impl_->installs, pending);
        }
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->status = status;
        pending->done_cv.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // The condition covers both a wake-up without cause and a result that arrived before the wait
    // began.
    pending->done_cv.wait(lock, [&] { return pending->done; });
    return pending->status;
}

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) { impl_->emit_event(event, payload); }

}  // namespace zent

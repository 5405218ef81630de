/*
 * Hooks signal handlers onto the one web view through connect_navigation, which needs the view to
 * exist already. Handlers that settle a question themselves return TRUE to end WebKit's own
 * handling; the menu handler edits the list and returns FALSE so that the menu still appears.
 * Shell state reaches the handlers as the signal's user data: the policy handler reads the origin
 * and the external-links switch, and the load-started handler empties the store of reply texts
 * nobody fetched.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "lib/bridge/builtins.hpp"
#include "shell/gtk/paint_trace.hpp"
#include "shell/gtk/shell_impl.hpp"

// What the view may load and show: only the app's own origin (links elsewhere go to the
// system's browser), no permissions, no navigation entries, no zoom; failures are logged
// and a crashed web process is reloaded.
namespace zent {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    // Decisions about responses are left to WebKit: FALSE lets its default handler run.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A string_view must not be built from a null pointer, so a missing address becomes an empty
    // one.
    std::string_view u = uri ? uri : "";
    // A request for a new window skips this branch even for the app's own address, so it ends in
    // the refusal below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (self->is_own_origin(uri) || u == "about:blank" || u == "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A redirect or a script's own navigation fails the link or gesture test and is dropped
    // without reaching the browser.
    if (self->external_links &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && is_external_url(u)) {
        open_with_system(std::string(u), nullptr);
    }
    // Runs after a hand-over to the system too, or the link would open both outside and in this
    // view.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// Navigation entries make no sense in a one-page application.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Removing an entry changes the menu's own list, so the loop walks a shallow copy.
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
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: webkit_context_menu_remove(menu, item); break;
            default: break;
        }
    }
    g_list_free(items);
    return FALSE;
}

void on_zoom_changed(GObject* view, GParamSpec*, gpointer) {
    // Setting the level raises this signal again. The test ends that: 1.1 is set to 1.0, the
    // second call finds 1.0 and stops.
    if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0)
        webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
}

void on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // Cancelled loads and those interrupted by a policy decision are expected outcomes, so neither
    // is logged.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return;
    std::fprintf(stderr, "zent-2: could not load %s: %s\n", uri, error->message);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "zent-2: the web process ended (%s); reloading\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
    webkit_web_view_reload(view);
}

}  // namespace

void GtkShell::Impl::connect_navigation() {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(trace_first_paint), nullptr);
    // Cleared as a new load starts, because the names of the stored texts were known only to the
    // page being left.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_STARTED) static_cast<Impl*>(data)->reply_bodies->clear();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

}  // namespace zent

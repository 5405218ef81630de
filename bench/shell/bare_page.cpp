// A bare WebKitGTK page: one window, one web view, a minimal HTML page and one script
// message handler that answers at once. The shell benchmark measures zent-2 beside it; the
// peer benchmark shows a page of its own in it (a file: URI, which may read other files).
//   zent-bare-page [--automation] [URI]
// ZENT_TRACE_PAINT=1 prints "zent-trace first-paint <µs since the epoch>" on stderr, the
// same way zent-2 does; ZENT_COMPOSITING_OFF=1 turns compositing off.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "shell/gtk/paint_trace.hpp"

namespace {

WebKitWebView* view = nullptr;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* result = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* flag = jsc_value_new_boolean(context, TRUE);
    JSCValue* value = jsc_value_new_null(context);
    jsc_value_object_set_property(result, "ok", flag);
    jsc_value_object_set_property(result, "value", value);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(value);
    g_object_unref(flag);
    g_object_unref(result);
    return TRUE;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "zent-bare-page");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool automation = false;
    const char* uri = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
        else
            uri = argv[i];
    }
    WebKitWebContext* context = webkit_web_context_new();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
    WebKitSettings* settings = webkit_settings_new();
    if (g_getenv("ZENT_COMPOSITING_OFF"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (uri) webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation", automation, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "zent-bare-page");
    gtk_window_set_default_size(GTK_WINDOW(window), 1050, 750);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(zent::trace_first_paint), nullptr);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    if (uri)
        webkit_web_view_load_uri(view, uri);
    else
        webkit_web_view_load_html(view, "<!doctype html><title>bare</title><p>A bare page.</p>", "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

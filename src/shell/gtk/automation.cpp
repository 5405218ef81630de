/*
 * Lets an automation session drive the shell's existing view. Once automation is allowed on the
 * web context, a session that starts is given the product's name and version, and its request for
 * a view is answered with the one the shell already holds.
 */
#include "config/identity.hpp"
#include "shell/gtk/shell_impl.hpp"

// WebDriver control, allowed only when the program is started with --automation.
namespace zent {
namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config.product_name.c_str());
    webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                        identity::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Connected on the session, since it is the session and not the context that asks for the
    // view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

}  // namespace

void GtkShell::Impl::allow_automation() {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace zent

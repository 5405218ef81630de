#include "shell/gtk/shell_impl.hpp"

// The caret rests like a GTK entry's: it stops blinking after gtk-cursor-blink-timeout
// seconds without input and blinks again at the next key or click. WebKit blinks it for
// as long as the page has focus, which repaints the window twice a second and keeps both
// processes awake while the user is away. WebKit follows this process's GtkSettings.
namespace zent {
namespace {

gboolean on_caret_timer(gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    self->caret_timer = 0;
    const gint64 left = self->last_input_time + self->caret_rest_after - g_get_monotonic_time();
    if (left > 0) {
        // Input came meanwhile: wait out the rest instead of re-arming on every key.
        self->caret_timer = g_timeout_add(static_cast<guint>(left / 1000) + 1, on_caret_timer, self);
    } else {
        self->caret_resting = true;
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
        // The blink may stop in its dark phase: placing the caret again where it is shows it.
        static constexpr char kShowCaret[] =
            "(() => { const e = document.activeElement;"
            " if (e && 'setSelectionRange' in e) e.setSelectionRange(e.selectionStart, e.selectionEnd, e.selectionDirection);"
            " else { const s = getSelection(); if (s && s.anchorNode) s.setBaseAndExtent(s.anchorNode, s.anchorOffset, s.focusNode, s.focusOffset); } })()";
        if (self->view)
            webkit_web_view_evaluate_javascript(self->view, kShowCaret, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::Impl::connect_caret_rest() {
    gboolean blinks = FALSE;
    gint timeout = 0;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout,
                 nullptr);
    if (!blinks || timeout <= 0) return;  // the user's own choice stands
    caret_rest_after = gint64{timeout} * G_USEC_PER_SEC;
    for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"}) {
        g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<Impl*>(data)->wake_caret();
                             return FALSE;
                         }),
                         this);
    }
    wake_caret();
}

void GtkShell::Impl::wake_caret() {
    if (caret_rest_after == 0) return;
    last_input_time = g_get_monotonic_time();
    if (caret_resting) {
        caret_resting = false;
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, nullptr);
    }
    if (!caret_timer) caret_timer = g_timeout_add(static_cast<guint>(caret_rest_after / 1000), on_caret_timer, this);
}

}  // namespace zent

#include "shell/gtk/shell_impl.hpp"

// The caret rests like a GTK entry's: it stops blinking after gtk-cursor-blink-timeout
// seconds without input and blinks again at the next key or click. WebKit blinks it for
// as long as the page has focus, which repaints the window twice a second and keeps both
// processes awake while the user is away. WebKit follows this process's GtkSettings.
//
// Blinking or not, WebKit also runs a frame every display refresh while an editable holds
// a caret, so at rest the page is told ("caret-rest") to draw its caret still and keep no
// selection; the next input tells it to take its caret back ("caret-wake").
namespace zent {
namespace {

// With the blink off the page's caret never changes, so it rests soon after the last input.
constexpr gint64 kStillCaretRest = gint64{2} * G_USEC_PER_SEC;

gboolean on_caret_timer(gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    self->caret_timer = 0;
    const gint64 left = self->last_input_time + self->caret_rest_after - g_get_monotonic_time();
    if (left > 0) {
        // Input came meanwhile: wait out the rest instead of re-arming on every key.
        self->caret_timer = g_timeout_add(static_cast<guint>(left / 1000) + 1, on_caret_timer, self);
        return G_SOURCE_REMOVE;
    }
    self->caret_resting = true;
    if (self->caret_blinks) {
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
        // The blink may stop in its dark phase: placing the caret again where it is shows it.
        // (A field other than the note's, which does not rest.)
        static constexpr char kShowCaret[] =
            "(() => { const e = document.activeElement;"
            " if (e && 'setSelectionRange' in e) e.setSelectionRange(e.selectionStart, e.selectionEnd, "
            "e.selectionDirection);"
            " else { const s = getSelection(); if (s && s.anchorNode) s.setBaseAndExtent(s.anchorNode, s.anchorOffset, "
            "s.focusNode, s.focusOffset); } })()";
        if (self->view)
            webkit_web_view_evaluate_javascript(self->view, kShowCaret, -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    }
    self->emit_event("caret-rest", nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::Impl::connect_caret_rest() {
    gboolean blinks = FALSE;
    gint timeout = 0;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout,
                 nullptr);
    // A caret that blinks for ever is the user's own choice.
    if (blinks && timeout <= 0) return;
    caret_blinks = blinks;
    caret_rest_after = blinks ? gint64{timeout} * G_USEC_PER_SEC : kStillCaretRest;
    for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"}) {
        g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<Impl*>(data)->wake_caret();
                             return FALSE;
                         }),
                         this);
    }
    // Counted again from a loaded page, which is there to hear that the caret rests.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->wake_caret();
                     }),
                     this);
    wake_caret();
}

void GtkShell::Impl::wake_caret() {
    if (caret_rest_after == 0) return;
    last_input_time = g_get_monotonic_time();
    if (caret_resting) {
        caret_resting = false;
        if (caret_blinks) g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, nullptr);
        // Sent before the key or click itself reaches the page, which then has its caret back.
        emit_event("caret-wake", nullptr);
    }
    if (!caret_timer) caret_timer = g_timeout_add(static_cast<guint>(caret_rest_after / 1000), on_caret_timer, this);
}

}  // namespace zent

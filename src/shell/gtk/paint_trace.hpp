#pragma once
// The start-up benchmark's first-paint mark, shared with the bare page it is compared to
// so that both are timed the same way.
#include <webkit2/webkit2.h>

#include <cstdio>

namespace zent {

// A "load-changed" handler. With ZENT_TRACE_PAINT set, prints
// "zent-trace first-paint <µs since the epoch>" on stderr at the second animation frame
// after the first load.
inline void trace_first_paint(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || !g_getenv("ZENT_TRACE_PAINT")) return;
    static bool traced = false;
    if (traced) return;
    traced = true;
    webkit_web_view_evaluate_javascript(
        view, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))", -1, nullptr, nullptr,
        nullptr,
        [](GObject*, GAsyncResult*, gpointer) {
            std::fprintf(stderr, "zent-trace first-paint %lld\n", static_cast<long long>(g_get_real_time()));
        },
        nullptr);
}

}  // namespace zent

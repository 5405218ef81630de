#pragma once
// What the zent-2 command and the window program share about finding the app's one
// instance on the session bus.
#include <gio/gio.h>

namespace zent {

// How long a launch waits for a headless instance (an --append without a window) to end.
inline constexpr int kTryAgainRounds = 200;
inline constexpr gulong kTryAgainPauseUs = gulong{50} * 1000;

// Whether an instance owns the app's id on the session bus now. No bus: none can.
inline bool instance_running(GDBusConnection* bus, const char* id) {
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", id),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

}  // namespace zent

#include "shell/gtk/folder_watch.hpp"

#include <gio/gio.h>

#include <cstdio>

#include "shell/gtk/shell_impl.hpp"

namespace zent {

namespace {
// Long enough to take a rename, or a delete and its recreate, as one change; short next
// to what a person notices.
constexpr guint kBurstMs = 60;
}  // namespace

struct FolderWatch::Impl {
    GFileMonitor* monitor = nullptr;
    guint timer = 0;
    std::function<void()> on_change;

    void stop() {
        if (timer != 0) g_source_remove(timer);
        timer = 0;
        if (monitor != nullptr) {
            g_signal_handlers_disconnect_by_data(monitor, this);
            g_file_monitor_cancel(monitor);
            g_object_unref(monitor);
        }
        monitor = nullptr;
    }

    static void changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->timer != 0) return;
        self->timer = g_timeout_add(kBurstMs, &Impl::fire, self);
    }

    static gboolean fire(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->timer = 0;
        if (self->on_change) self->on_change();
        return G_SOURCE_REMOVE;
    }
};

FolderWatch::FolderWatch() : impl_(std::make_unique<Impl>()) {}

FolderWatch::~FolderWatch() { impl_->stop(); }

Status FolderWatch::start(const std::string& folder, std::function<void()> on_change) {
    impl_->stop();
    GFile* file = g_file_new_for_path(folder.c_str());
    GError* error = nullptr;
    // Moves reported as renames: a temporary renamed over the note counts as a change of it.
    impl_->monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (impl_->monitor == nullptr) {
        std::string text = "Cannot watch " + folder + " for outside changes";
        if (error != nullptr) text += std::string(": ") + error->message;
        g_clear_error(&error);
        return Error{text};
    }
    // Every write of a growing file, not only the first in each 800 ms.
    g_file_monitor_set_rate_limit(impl_->monitor, kBurstMs);
    impl_->on_change = std::move(on_change);
    g_signal_connect(impl_->monitor, "changed", G_CALLBACK(&Impl::changed), impl_.get());
    return ok_status();
}

void GtkShell::watch_folder(const std::string& folder, std::function<void()> on_change) {
    on_main_thread([impl = impl_.get(), folder, on_change = std::move(on_change)]() mutable {
        if (Status started = impl->folder_watch.start(folder, std::move(on_change)); !started)
            std::fprintf(stderr, "zent-2: %s\n", started.error().c_str());
    });
}

}  // namespace zent

/*
 * Follows one drag at a time in the shell's drag state and turns GTK's signals into page events.
 * The first motion of a drag asks for its URI list, and the arriving data sends drag-enter. A drop
 * sends drag-drop at once if the paths are known, otherwise when they arrive. A leave is held back
 * until the main loop is idle, so that a drop or further motion can cancel it.
 */
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/shell_impl.hpp"

// Files dragged onto the window: their paths go to the page as drag-enter, drag-leave and
// drag-drop events, while WebKit's own drop handling runs as usual.
namespace zent {
namespace {

using json = nlohmann::json;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* ctx) {
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

// A leave passes false and sends an empty path list with the last known position.
json drag_payload(const GtkShell::Impl& self, bool with_paths) {
    return json{{"paths", with_paths ? json(self.drag.paths) : json::array()},
                {"position", {{"x", self.drag.x}, {"y", self.drag.y}}}};
}

void reset_drag(GtkShell::Impl& self) {
    // A leave still waiting would otherwise run against the next drag's state.
    if (self.drag.leave_source) g_source_remove(self.drag.leave_source);
    if (self.drag.context) g_object_unref(self.drag.context);
    self.drag = GtkShell::Impl::Drag{};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    if (!offers_uris(ctx)) return FALSE;
    // A different context means a new drag, so the data is requested once per drag and not on
    // every motion. The reference held keeps the address from being reused, which makes comparing
    // pointers reliable.
    if (self->drag.context != ctx) {
        reset_drag(*self);
        self->drag.context = GDK_DRAG_CONTEXT(g_object_ref(ctx));
        gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
    }
    if (self->drag.leave_source) {
        g_source_remove(self->drag.leave_source);
        self->drag.leave_source = 0;
    }
    self->drag.x = x;
    self->drag.y = y;
    return FALSE;  // WebKit's own handler runs next.
}

void on_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
    auto* self = static_cast<GtkShell::Impl*>(user);
    // Data of another drag or another target is ignored.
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
    // The first list received is kept; a repeated delivery does not replace it.
    if (!self->drag.have_paths) {
        self->drag.paths = std::move(paths);
        self->drag.have_paths = true;
    }
    // The drop came before its data, so it is completed here, without a drag-enter if none was
    // sent yet.
    if (self->drag.dropped) {
        self->emit_event("drag-drop", drag_payload(*self, true));
        reset_drag(*self);
    } else if (!self->drag.entered) {
        self->drag.entered = true;
        self->emit_event("drag-enter", drag_payload(*self, true));
    }
}

// GTK sends a leave right before every drop; only a leave with no drop after it is real.
void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    if (ctx != self->drag.context || self->drag.leave_source) return;
    self->drag.leave_source = g_idle_add(
        [](gpointer d) -> gboolean {
            auto* s = static_cast<GtkShell::Impl*>(d);
            // Cleared first: this source ends by returning G_SOURCE_REMOVE, and reset_drag must
            // not remove it a second time.
            s->drag.leave_source = 0;
            if (!s->drag.dropped) {
                // The page hears of a leave only if it was told of the enter.
                if (s->drag.entered) s->emit_event("drag-leave", drag_payload(*s, false));
                reset_drag(*s);
            }
            return G_SOURCE_REMOVE;
        },
        self);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    if (ctx != self->drag.context) return FALSE;
    if (self->drag.leave_source) {
        g_source_remove(self->drag.leave_source);
        self->drag.leave_source = 0;
    }
    // Set before the data is requested, so that on_drag_data_received finishes the drop and a
    // later leave does not discard the state.
    self->drag.dropped = true;
    self->drag.x = x;
    self->drag.y = y;
    if (self->drag.have_paths) {
        self->emit_event("drag-drop", drag_payload(*self, true));
        reset_drag(*self);
    } else {
        gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
    }
    return FALSE;
}

}  // namespace

void GtkShell::Impl::connect_drops() {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

}  // namespace zent

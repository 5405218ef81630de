/*
 * Builds GTK menu bars, either the fixed one or one from a MenuModel, and puts each into the
 * window together with its own accelerator group, replacing the bar before it. Items carry their
 * id or editing command as object data, which the activate handlers read to call menu_listener or
 * WebKit. Building happens on the main thread: a worker that calls install_menu queues the work
 * and blocks on a PendingInstall until the callback or release_pending_installs completes it.
 * read_menu goes the other way and turns the live widgets into JSON.
 */
#include <gdk/gdkkeysyms.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lib/bridge/mnemonics.hpp"
#include "shell/gtk/shell_impl.hpp"

// The native menu: the shell's standard menu, the one the page describes (installed on
// the main thread for a waiting worker), and what the widgets show, for tests.
namespace zent {

using json = nlohmann::json;

// One worker's wait for its menu. The worker, the queued callback and the `installs` list share
// it, so it lasts until the last of them lets go. `mutex` guards `done` and `status`, and `status`
// is the answer once `done` is true.
struct PendingInstall {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    Status status = ok_status();
};

namespace {

struct KeyBinding {
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
};

// Turns the model's accelerator into GDK's key and modifiers: "N" with primary and shift gives the
// key n with Control and Shift. Returns nullopt for a key name that GDK does not know.
std::optional<KeyBinding> key_binding(const Accelerator& accel) {
    guint keyval = 0;
    if (accel.key.size() == 1) {
        keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(accel.key[0]));
    } else {
        // The model's key names, spelled as GDK spells them; the rest (Tab, Home, F1 …) agree.
        static const std::map<std::string, std::string, std::less<>> gdk_names = {
            {"Space", "space"},    {"Enter", "Return"},       {"Backspace", "BackSpace"},
            {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}, {"Plus", "plus"},
        };
        const auto gdk_name = gdk_names.find(accel.key);
        keyval = gdk_keyval_from_name(gdk_name != gdk_names.end() ? gdk_name->second.c_str() : accel.key.c_str());
    }
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return std::nullopt;
    // Shift is expressed by the modifier and not by the letter's case, so "N" and "n" bind the
    // same key.
    keyval = gdk_keyval_to_lower(keyval);
    int mods = 0;
    if (accel.primary) mods |= GDK_CONTROL_MASK;
    if (accel.shift) mods |= GDK_SHIFT_MASK;
    if (accel.alt) mods |= GDK_MOD1_MASK;
    return KeyBinding{keyval, GdkModifierType(mods)};
}

// The id belongs to the item and is valid during the call. With no listener set, the click does
// nothing.
void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zent-id"));
    if (id && self->menu_listener) self->menu_listener(id);
}

// The command goes to the web view, so the edit acts on whatever is focused or selected in the
// page; without a view nothing happens.
void on_edit_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    const char* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zent-edit"));
    if (command && self->view) webkit_web_view_execute_editing_command(self->view, command);
}

void on_quit_activate(GtkMenuItem*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->request_close(GtkShell::Impl::Closing::Quit);
}

// What an entry's item says; a separator says nothing and takes no mnemonic.
std::string entry_label(const MenuEntry& entry) {
    // Cut, Copy and Paste get the same words here as in edit_item, so mnemonics are worked out for
    // the text that the items will show.
    switch (entry.kind) {
        case MenuEntryKind::Separator: return "";
        case MenuEntryKind::Cut: return "Cut";
        case MenuEntryKind::Copy: return "Copy";
        case MenuEntryKind::Paste: return "Paste";
        case MenuEntryKind::Item: return entry.label;
    }
    return entry.label;
}

// Cut, Copy or Paste: runs WebKit's editing command, on Ctrl and its key.
GtkWidget* edit_item(GtkShell::Impl& self, MenuEntryKind kind, GtkAccelGroup* group, const std::string& marked) {
    // `marked` is the label with its mnemonic already placed; when it is empty the plain label is
    // used. The item gets no "zent-id", so menu_listener does not hear of it.
    struct Edit {
        const char* label;
        const char* command;
        guint key;
    };
    const Edit edit = kind == MenuEntryKind::Cut    ? Edit{"Cut", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x}
                      : kind == MenuEntryKind::Copy ? Edit{"Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c}
                                                    : Edit{"Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v};
    GtkWidget* item =
        marked.empty() ? gtk_menu_item_new_with_label(edit.label) : gtk_menu_item_new_with_mnemonic(marked.c_str());
    // Stored without a copy or a free function, as the command is a string literal that lasts as
    // long as the program.
    g_object_set_data(G_OBJECT(item), "zent-edit", const_cast<char*>(edit.command));
    g_signal_connect(item, "activate", G_CALLBACK(on_edit_activate), &self);
    gtk_widget_add_accelerator(item, "activate", group, edit.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    return item;
}

// Takes over the caller's reference on `group` and gives `bar` to the box. The window and the box
// must exist. The old group has to leave the window along with the old bar, or its keys would stay
// attached beside the new ones.
void swap_menubar(GtkShell::Impl& self, GtkWidget* bar, GtkAccelGroup* group) {
    if (self.menubar) gtk_widget_destroy(self.menubar);
    if (self.accel_group) {
        gtk_window_remove_accel_group(GTK_WINDOW(self.window), self.accel_group);
        g_object_unref(self.accel_group);
    }
    self.menubar = bar;
    self.accel_group = group;
    gtk_window_add_accel_group(GTK_WINDOW(self.window), group);
    gtk_box_pack_start(GTK_BOX(self.box), bar, FALSE, FALSE, 0);
    // Packing adds the bar after the box's existing children; this moves it to the top.
    gtk_box_reorder_child(GTK_BOX(self.box), bar, 0);
    gtk_widget_show_all(bar);
}

}  // namespace

// The shell's own menu, standing until the UI sends its items. Its titles are those of
// the page's menu, so the window looks the same when that one replaces it.
void GtkShell::Impl::install_standard_menu() {
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();

    GtkWidget* app = gtk_menu_item_new_with_mnemonic("_App");
    GtkWidget* app_menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(app_menu), group);
    GtkWidget* quit = gtk_menu_item_new_with_mnemonic("_Quit");
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit_activate), this);
    gtk_widget_add_accelerator(quit, "activate", group, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), quit);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(app), app_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), app);

    GtkWidget* edit = gtk_menu_item_new_with_mnemonic("_Edit");
    GtkWidget* edit_menu = gtk_menu_new();
    // The labels are marked as one list, and `at` then walks the result in step with the kinds
    // below, so both lists must keep the same order.
    const std::vector<std::string> marked = with_mnemonics({"Cut", "Copy", "Paste"});
    std::size_t at = 0;
    for (MenuEntryKind kind : {MenuEntryKind::Cut, MenuEntryKind::Copy, MenuEntryKind::Paste})
        gtk_menu_shell_append(GTK_MENU_SHELL(edit_menu), edit_item(*this, kind, group, marked[at++]));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit), edit_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), edit);

    swap_menubar(*this, bar, group);
}

// Main thread only, as it creates widgets. The new bar is complete before the swap, so the old one
// stays up until then, and a missing window is reported before anything is created.
Status GtkShell::Impl::build_and_install(const MenuModel& model) {
    if (!window) return Error{"The window is not open"};
    GtkAccelGroup* group = gtk_accel_group_new();
    GtkWidget* bar = gtk_menu_bar_new();
    std::vector<std::string> titles;
    for (const Submenu& sub : model.submenus) titles.push_back(sub.title);
    const std::vector<std::string> marked_titles = with_mnemonics(titles);
    for (std::size_t s = 0; s < model.submenus.size(); ++s) {
        const Submenu& sub = model.submenus[s];
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(marked_titles[s].c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), group);
        std::vector<std::string> labels;
        // Separators add an empty label so that both lists keep the same indexes: Open, a
        // separator and Cut give {"Open", "", "Cut"}, and marked[2] belongs to Cut.
        for (const MenuEntry& entry : sub.entries) labels.push_back(entry_label(entry));
        const std::vector<std::string> marked = with_mnemonics(labels);
        for (std::size_t e = 0; e < sub.entries.size(); ++e) {
            const MenuEntry& entry = sub.entries[e];
            GtkWidget* item = nullptr;
            switch (entry.kind) {
                case MenuEntryKind::Separator: item = gtk_separator_menu_item_new(); break;
                case MenuEntryKind::Cut:
                case MenuEntryKind::Copy:
                case MenuEntryKind::Paste: item = edit_item(*this, entry.kind, group, marked[e]); break;
                case MenuEntryKind::Item: {
                    item = gtk_menu_item_new_with_mnemonic(marked[e].c_str());
                    // The model may be gone when the item is clicked, so the item owns a copy of
                    // the id, freed along with it.
                    g_object_set_data_full(G_OBJECT(item), "zent-id", g_strdup(entry.id.c_str()), g_free);
                    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
                    if (entry.accelerator) {
                        // An accelerator whose key is unknown is left out; the item itself still
                        // appears and can be clicked.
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
    swap_menubar(*this, bar, group);
    return ok_status();
}

// The installed menu as the widgets show it, for tests run with --automation.
json GtkShell::Impl::read_menu() const {
    // Without a menu bar the result is an empty array, not null.
    json out = json::array();
    if (!menubar) return out;
    // The list belongs to the caller but the widgets in it do not, so g_list_free releases just
    // the list.
    GList* tops = gtk_container_get_children(GTK_CONTAINER(menubar));
    for (GList* t = tops; t; t = t->next) {
        GtkMenuItem* top = GTK_MENU_ITEM(t->data);
        json sub{{"title", without_mnemonic(gtk_menu_item_get_label(top) ? gtk_menu_item_get_label(top) : "")},
                 {"entries", json::array()}};
        GtkWidget* menu = gtk_menu_item_get_submenu(top);
        GList* items = menu ? gtk_container_get_children(GTK_CONTAINER(menu)) : nullptr;
        for (GList* i = items; i; i = i->next) {
            GtkWidget* w = GTK_WIDGET(i->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
                sub["entries"].push_back({{"kind", "separator"}});
                continue;
            }
            const char* marked = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
            json e{{"kind", "item"}, {"label", without_mnemonic(marked)}, {"mnemonic", std::string(marked)}};
            if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zent-id"))) e["id"] = id;
            // Replaces the kind set above, so Cut reads "standard:Cut". The standard menu's Quit
            // has neither id nor command and stays a plain "item".
            if (auto* cmd = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zent-edit")))
                e["kind"] = std::string("standard:") + cmd;
            // The keys are looked up through the item's accelerator closures: each closure leads
            // to its group, and the group is searched for the entry holding that same closure.
            // This reports what GTK has really bound, not what the model asked for.
            GList* closures = gtk_widget_list_accel_closures(w);
            for (GList* c = closures; c; c = c->next) {
                auto* closure = static_cast<GClosure*>(c->data);
                GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
                GtkAccelKey* key =
                    group ? gtk_accel_group_find(
                                group, +[](GtkAccelKey*, GClosure* cl, gpointer d) -> gboolean { return cl == d; },
                                closure)
                          : nullptr;
                if (key && key->accel_key) {
                    gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
                    e["accelerator"] = name;
                    g_free(name);
                }
            }
            g_list_free(closures);
            // Takes the parents into account: an item inside an insensitive menu reads false.
            e["sensitive"] = static_cast<bool>(gtk_widget_is_sensitive(w));
            sub["entries"].push_back(e);
        }
        g_list_free(items);
        out.push_back(sub);
    }
    g_list_free(tops);
    return out;
}

// Called by run_primary once the main loop has ended. `stopping` is set under the same mutex that
// install_menu holds to test it and join the list, so a worker is either in the list and woken
// here or turned away. This is the one place that holds both locks, install_mutex first; code that
// takes them in the other order could deadlock.
void GtkShell::Impl::release_pending_installs() {
    std::lock_guard lock(install_mutex);
    stopping = true;
    for (auto& pending : installs) {
        std::lock_guard plock(pending->mutex);
        // An install that has already completed keeps its own status.
        if (!pending->done) {
            pending->done = true;
            pending->status = Error{"The window has closed"};
        }
        pending->done_cv.notify_all();
    }
    installs.clear();
}

// Blocks a worker until its menu is installed or the loop has ended. The thread that runs the main
// loop builds directly, since waiting would block the very thread that has to run the queued
// callback.
Status GtkShell::install_menu(MenuModel model) {
    if (g_main_context_is_owner(g_main_context_default())) return impl_->build_and_install(model);
    auto pending = std::make_shared<PendingInstall>();
    {
        std::lock_guard lock(impl_->install_mutex);
        if (impl_->stopping) return Error{"The window has closed"};
        impl_->installs.push_back(pending);
    }
    on_main_thread([this, pending, model = std::move(model)]() {
        Status status = ok_status();
        {
            std::lock_guard lock(pending->mutex);
            // Already answered by release_pending_installs: the worker has its error, so nothing
            // is built.
            if (pending->done) return;
        }
        // Runs with neither mutex held, so other workers can still join the list while the widgets
        // are built.
        status = impl_->build_and_install(model);
        {
            std::lock_guard lock(impl_->install_mutex);
            // Leaves the list before completing, so that a later release no longer visits this
            // install.
            std::erase(impl_->installs, pending);
        }
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->status = status;
        pending->done_cv.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // The predicate covers a callback that finished before the wait began, as well as spurious
    // wake-ups.
    pending->done_cv.wait(lock, [&] { return pending->done; });
    return pending->status;
}

// Reads the widgets directly, with no hand-over as in install_menu, so it belongs on the main
// thread.
json GtkShell::installed_menu() { return impl_->read_menu(); }

}  // namespace zent

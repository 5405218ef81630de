/*
 * Builds the About dialog, keeps at most one open, and can report its contents as JSON. The dialog
 * is filled from the configuration and gets an extra box with the note's path and a button. A
 * click asks the file manager to reveal the note; the answer travels back through on_main_thread
 * to a status label, held weakly because the dialog may be gone by then. The shared state is the
 * about pointer, which GTK clears when the dialog dies, so that the next request builds a new one
 * and a probe finds nothing.
 */
#include <memory>
#include <string>
#include <utility>

#include "lib/base/paths.hpp"
#include "lib/bridge/builtins.hpp"
#include "lib/bridge/dispatcher.hpp"
#include "shell/gtk/shell_impl.hpp"

// The About dialog: the toolkit's own, with the program's name, version, description and
// licence, plus where the note lives and a button that shows it in the file manager.
namespace zent {
namespace {

using json = nlohmann::json;

// Also the text a probe must pass to press this button, since describe_about matches buttons by
// label.
constexpr const char* kRevealLabel = "Show in File Manager";
// Widget name by which describe_about tells our box from the toolkit's own children of the content
// area.
constexpr const char* kNoteBox = "zent-note";

// Read in both directions: set_licence looks up the type by name, licence_of the name by type.
struct Licence {
    const char* spdx;
    GtkLicense type;
};
// The licences the toolkit knows by name; any other is shown as its name.
constexpr Licence kLicences[] = {
    {"MIT", GTK_LICENSE_MIT_X11},
    {"GPL-3.0-or-later", GTK_LICENSE_GPL_3_0},
    {"GPL-2.0-or-later", GTK_LICENSE_GPL_2_0},
    {"Apache-2.0", GTK_LICENSE_APACHE_2_0},
    {"BSD-3-Clause", GTK_LICENSE_BSD_3},
    {"MPL-2.0", GTK_LICENSE_MPL_2_0},
};

// An unlisted name is stored as the licence text, which makes GTK treat the type as custom;
// licence_of then finds no match in the table and returns that text, so the name survives the
// round trip.
void set_licence(GtkAboutDialog* dialog, const std::string& spdx) {
    for (const Licence& licence : kLicences) {
        if (spdx == licence.spdx) {
            gtk_about_dialog_set_license_type(dialog, licence.type);
            return;
        }
    }
    gtk_about_dialog_set_license(dialog, spdx.c_str());
}

std::string licence_of(GtkAboutDialog* dialog) {
    const GtkLicense type = gtk_about_dialog_get_license_type(dialog);
    for (const Licence& licence : kLicences)
        if (type == licence.type) return licence.spdx;
    const char* text = gtk_about_dialog_get_license(dialog);
    return text ? text : "";
}

// The installed icon by its name; from a build folder, the window's own icon.
void set_logo(GtkAboutDialog* dialog, const AppConfig& config) {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), config.identifier.c_str())) {
        gtk_about_dialog_set_logo_icon_name(dialog, config.identifier.c_str());
        return;
    }
    GList* icons = gtk_window_get_default_icon_list();
    if (icons) gtk_about_dialog_set_logo(dialog, GDK_PIXBUF(icons->data));
    // Frees only the list cells, which the caller owns; the pixbufs still belong to GTK. A null
    // list is fine here.
    g_list_free(icons);
}

// GTK getters return null for unset text, from which no string can be built.
const char* or_empty(const char* text) { return text ? text : ""; }

// Holds a widget without keeping it alive: the dialog may be closed before an answer comes.
class WeakWidget {
public:
    explicit WeakWidget(GtkWidget* widget) { g_weak_ref_init(&ref_, widget); }
    ~WeakWidget() { g_weak_ref_clear(&ref_); }
    // GLib keeps track of the address of a GWeakRef, so it must not be copied bytewise; holders
    // share one through a shared_ptr instead.
    WeakWidget(const WeakWidget&) = delete;
    WeakWidget& operator=(const WeakWidget&) = delete;
    // A new reference, or null once the widget is gone.
    GtkWidget* get() { return static_cast<GtkWidget*>(g_weak_ref_get(&ref_)); }

private:
    GWeakRef ref_;
};

// The reveal's answer, on the dialog's status line if the dialog is still there.
void show_reveal_result(const std::shared_ptr<WeakWidget>& status, const Reply& reply) {
    // Stays empty on success, which below clears and hides the message of an earlier failed
    // attempt.
    std::string text;
    if (!reply.ok)
        text = "Could not show the note: " +
               (reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump());
    // GTK may only be touched from the main thread. The weak reference is resolved inside the
    // function, not before it, so a dialog closed in the meantime is noticed.
    on_main_thread([status, text = std::move(text)] {
        GtkWidget* label = status->get();
        if (!label) return;
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
        gtk_widget_set_visible(label, !text.empty());
        // Gives back the strong reference that get() took; without this the label would never be
        // freed.
        g_object_unref(label);
    });
}

// What a click needs, owned by the signal connection and deleted with it.
struct RevealButton {
    std::string path;
    std::shared_ptr<WeakWidget> status;
};

// Packs caption, path, button and status in the order in which describe_about reports them. The
// path label shortens in the middle, so the start and the file name stay readable, while the
// tooltip holds the whole path.
GtkWidget* note_box(const std::string& note_path) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_name(box, kNoteBox);
    GtkWidget* caption = gtk_label_new("Your note");
    GtkWidget* path = gtk_label_new(note_path.c_str());
    gtk_label_set_selectable(GTK_LABEL(path), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(path), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(path), 48);
    gtk_widget_set_tooltip_text(path, note_path.c_str());
    GtkWidget* button = gtk_button_new_with_label(kRevealLabel);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    // Empty and hidden until the reveal fails.
    GtkWidget* status = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(status), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(status), 48);
    // show_about ends with gtk_widget_show_all, which would otherwise reveal this empty label.
    gtk_widget_set_no_show_all(status, TRUE);
    for (GtkWidget* child : {caption, path, button, status}) gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);

    auto* target = new RevealButton{note_path, std::make_shared<WeakWidget>(status)};
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* t = static_cast<RevealButton*>(data);
            // Captures its own copy of the shared status rather than t, because closing the dialog
            // deletes t and the reply may come later.
            reveal_in_file_manager(t->path,
                                   [status = t->status](const Reply& reply) { show_reveal_result(status, reply); });
        }),
        target, [](gpointer data, GClosure*) { delete static_cast<RevealButton*>(data); }, GConnectFlags(0));
    return box;
}

}  // namespace

// Does nothing without a main window. While a dialog is open it is only brought to the front, and
// the new note_path is ignored.
void GtkShell::Impl::show_about(const std::string& note_path) {
    if (!window) return;
    if (about) {
        gtk_window_present(GTK_WINDOW(about));
        return;
    }
    GtkWidget* widget = gtk_about_dialog_new();
    auto* dialog = GTK_ABOUT_DIALOG(widget);
    gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
    gtk_about_dialog_set_program_name(dialog, config.product_name.c_str());
    gtk_about_dialog_set_version(dialog, config.version.c_str());
    gtk_about_dialog_set_comments(dialog, config.summary.c_str());
    // GTK reads up to the null entry and copies the strings, so a local array will do.
    const char* authors[] = {"The zent-2 developers", nullptr};
    gtk_about_dialog_set_authors(dialog, authors);
    set_licence(dialog, config.license);
    set_logo(dialog, config);

    // With no path given, the note is taken to be ZENT/notes.txt under the documents folder.
    const std::string path = note_path.empty() ? join_path({document_dir, "ZENT", "notes.txt"}) : note_path;
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(widget))), note_box(path), FALSE, FALSE, 6);
    // The Close button answers with a response; the dialog is made again on the next About.
    g_signal_connect(widget, "response", G_CALLBACK(gtk_widget_destroy), nullptr);

    about = widget;
    // Sets about back to null when the dialog is destroyed, by its Close button or along with the
    // parent window. Without it the next call would present a dead widget.
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&about));
    gtk_widget_show_all(widget);
}

// Returns an empty object when no dialog is open. A non-empty press also clicks the button with
// exactly that label, so the call is not always a pure read.
json GtkShell::Impl::describe_about(const std::string& press) const {
    if (!about) return json::object();
    auto* dialog = GTK_ABOUT_DIALOG(about);
    json out{
        {"visible", static_cast<bool>(gtk_widget_is_visible(about))},
        {"title", or_empty(gtk_window_get_title(GTK_WINDOW(about)))},
        {"program", or_empty(gtk_about_dialog_get_program_name(dialog))},
        {"version", or_empty(gtk_about_dialog_get_version(dialog))},
        {"comments", or_empty(gtk_about_dialog_get_comments(dialog))},
        {"license", licence_of(dialog)},
        {"labels", json::array()},
        {"buttons", json::array()},
    };
    // Our own part of the dialog: its shown labels and its buttons, in order.
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(about));
    // The returned list is ours to free, here and for the inner one, but the widgets in it remain
    // the container's.
    GList* parts = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* p = parts; p; p = p->next) {
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(p->data)), kNoteBox) != 0) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(p->data));
        for (GList* i = items; i; i = i->next) {
            GtkWidget* item = GTK_WIDGET(i->data);
            if (GTK_IS_BUTTON(item)) {
                const char* label = or_empty(gtk_button_get_label(GTK_BUTTON(item)));
                // The click handler runs at once, but the reveal may answer later, so a failure
                // message may only show up in a later probe.
                if (!press.empty() && press == label) gtk_button_clicked(GTK_BUTTON(item));
                out["buttons"].push_back(label);
            } else if (GTK_IS_LABEL(item) && gtk_widget_get_visible(item)) {
                // The hidden status label is left out, so until a reveal fails the list is "Your
                // note" and the path. The text is the full path even where the screen shows it
                // shortened.
                out["labels"].push_back(gtk_label_get_text(GTK_LABEL(item)));
            }
        }
        g_list_free(items);
    }
    g_list_free(parts);
    return out;
}

void GtkShell::show_about(const std::string& note_path) { impl_->show_about(note_path); }

json GtkShell::probe_about(const std::string& press) { return impl_->describe_about(press); }

}  // namespace zent

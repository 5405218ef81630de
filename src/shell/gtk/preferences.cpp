#include <cstdio>
#include <string>
#include <vector>

#include "lib/bridge/reply.hpp"
#include "shell/gtk/shell_impl.hpp"

// What the shell applies of the user's settings: WebKit's spell checking and its context
// menu of suggestions, the colour scheme of the native widgets, the font chooser, and the
// watch of the settings' folder.
namespace zent {
namespace {

bool is_spelling_guess(WebKitContextMenuAction action) {
    return action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS || action == WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND;
}

bool is_spelling_action(WebKitContextMenuAction action) {
    return is_spelling_guess(action) || action == WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING ||
           action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING;
}

// Over a misspelt word the menu offers its suggestions and "Add to dictionary", nothing
// else; elsewhere WebKit's own spelling entries are left out.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool misspelt = false;
    for (GList* i = items; i; i = i->next)
        misspelt =
            misspelt || is_spelling_guess(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)));
    for (GList* i = items; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        const bool keep = misspelt ? is_spelling_guess(action) : !is_spelling_action(action);
        if (!keep) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    if (misspelt) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                             WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "Add to dictionary"));
    }
    self->context_menu_labels.clear();
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (webkit_context_menu_item_is_separator(item)) {
            self->context_menu_labels.emplace_back("-");
            continue;
        }
        // Only the deprecated GtkAction carries an item's label.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* gtk_action = webkit_context_menu_item_get_action(item);
        const char* label = gtk_action != nullptr ? gtk_action_get_label(gtk_action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        self->context_menu_labels.emplace_back(label != nullptr ? label : "");
    }
    return FALSE;
}

}  // namespace

void GtkShell::Impl::connect_spelling_menu() {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
}

// Main thread, once the web context exists and again after each change.
void GtkShell::Impl::apply_settings() {
    // Before the view exists, the settings wait for create_view.
    if (!settings || context == nullptr) return;
    {
        std::vector<const gchar*> languages;
        for (const std::string& language : settings->spell_languages) languages.push_back(language.c_str());
        languages.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context, languages.data());
        webkit_web_context_set_spell_checking_enabled(context, settings->spell_check ? TRUE : FALSE);
    }
    // The native widgets (menu bar, dialogs) follow the page's scheme.
    GtkSettings* gtk = gtk_settings_get_default();
    if (gtk == nullptr) return;
    if (!system_prefers_dark) {
        gboolean dark = FALSE;
        g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark, nullptr);
        system_prefers_dark = dark != FALSE;
    }
    const bool dark = settings->color_scheme == "dark"    ? true
                      : settings->color_scheme == "light" ? false
                                                          : *system_prefers_dark;
    g_object_set(gtk, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void GtkShell::apply_settings(const Settings& settings) {
    on_main_thread([impl = impl_.get(), settings] {
        impl->settings = settings;
        impl->apply_settings();
    });
}

void GtkShell::watch_settings_folder(const std::string& folder, std::function<void()> on_change) {
    on_main_thread([impl = impl_.get(), folder, on_change = std::move(on_change)]() mutable {
        // The folder is made first: a file a person creates later is then seen too.
        g_mkdir_with_parents(folder.c_str(), 0700);
        if (Status started = impl->settings_watch.start(folder, std::move(on_change)); !started)
            std::fprintf(stderr, "zent-2: %s\n", started.error().c_str());
    });
}

void GtkShell::choose_font(const std::string& current, ReplyFn reply) {
    GtkWidget* dialog =
        gtk_font_chooser_dialog_new("Editor Font", impl_->window != nullptr ? GTK_WINDOW(impl_->window) : nullptr);
    gtk_font_chooser_set_level(GTK_FONT_CHOOSER(dialog), GTK_FONT_CHOOSER_LEVEL_FAMILY);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (!current.empty()) gtk_font_chooser_set_font(GTK_FONT_CHOOSER(dialog), current.c_str());
    auto* pending = new ReplyFn(std::move(reply));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* answer = static_cast<ReplyFn*>(data);
                         nlohmann::ordered_json family = nullptr;
                         if (response == GTK_RESPONSE_OK) {
                             PangoFontFamily* chosen = gtk_font_chooser_get_font_family(GTK_FONT_CHOOSER(d));
                             if (chosen != nullptr) family = pango_font_family_get_name(chosen);
                         }
                         (*answer)(Reply{true, family});
                         delete answer;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

nlohmann::json GtkShell::probe_context_menu() { return impl_->context_menu_labels; }

}  // namespace zent

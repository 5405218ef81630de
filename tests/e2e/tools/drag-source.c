/* A tiny GTK 3 drag source for the end-to-end tests: a window at a given position that
 * offers the files named on the command line as text/uri-list, like a file manager would.
 *
 *   zent-drag-source X Y FILE...
 *
 * Prints "ready" on stdout once the window is mapped; exits after one drag ends. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar **uris;

static void on_data_get(GtkWidget *w, GdkDragContext *ctx, GtkSelectionData *data, guint info, guint time,
                        gpointer user) {
    (void)w; (void)ctx; (void)info; (void)time; (void)user;
    gtk_selection_data_set_uris(data, uris);
}

static void on_drag_end(GtkWidget *w, GdkDragContext *ctx, gpointer user) {
    (void)w; (void)ctx; (void)user;
    g_timeout_add(200, (GSourceFunc)gtk_main_quit, NULL);
}

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer user) {
    (void)w; (void)e; (void)user;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s X Y FILE...\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    int n = argc - 3;
    uris = g_new0(gchar *, n + 1);
    for (int i = 0; i < n; i++) {
        gchar *abs = g_canonicalize_filename(argv[3 + i], NULL);
        uris[i] = g_filename_to_uri(abs, NULL, NULL);
        g_free(abs);
    }
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "zent-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(win), 120, 80);
    gtk_window_move(GTK_WINDOW(win), atoi(argv[1]), atoi(argv[2]));
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(win), box);
    GtkTargetEntry target = {"text/uri-list", 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY | GDK_ACTION_MOVE);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
    g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

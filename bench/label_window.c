/* The toolkit's own start-up floor for the preview benchmark: a GTK 4 window showing a single
 * label, drawn once, then closed. It exits right after its first frame is painted, as
 * ruvel-quicklook --describe does after the first frame that shows the preview. */
#include <gtk/gtk.h>

static GMainLoop* loop;

static void painted(GdkFrameClock* clock, gpointer window) {
    (void)clock;
    gtk_window_destroy(GTK_WINDOW(window));
    g_main_loop_quit(loop);
}

static void mapped(GtkWidget* window, gpointer data) {
    (void)data;
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(painted), window);
}

int main(void) {
    if (!gtk_init_check()) return 1;
    loop = g_main_loop_new(NULL, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 560);
    gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Hello"));
    g_signal_connect(window, "map", G_CALLBACK(mapped), NULL);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

// A stand-in for a web browser in the capture key's tests: a WebKitGTK window with a page, its
// accessibility tree on the session's accessibility bus. Usage: velumo_browser_standin URL, or
// velumo_browser_standin --plain TITLE for a window of some other program.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
    const bool plain = argc > 2 && std::strcmp(argv[1], "--plain") == 0;
    // WM_CLASS, matched to the test's desktop entry
    g_set_prgname(plain ? "velumo-prueba" : "org.gnome.Epiphany");
    gtk_init(&argc, &argv);
    if (plain) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), argv[2]);
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(window);
        gtk_main();
        return 0;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Navegador de prueba");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argc > 1 ? argv[1] : "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
}

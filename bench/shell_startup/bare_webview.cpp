// The floor for the start-up benchmark: the least a WebKitGTK window needs
// to show the same page (420 x 420, no bridge, no tray, no embedding).
// Benchmark-only; not part of the program.
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    WebKitSettings* settings = webkit_settings_new();
    const char* gpu = std::getenv("BARE_GPU");
    if (!(gpu && std::string(gpu) == "1")) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The page's module script is refused from file:// otherwise, and the
    // window would show only the page's background.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_widget_set_size_request(view, 420, 420);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

/*
 * Hooks WebKit's download signals so the page's downloads land in the user's download folder.
 * download-started attaches a decide-destination handler to each new download, and that handler
 * picks a free name there.
 */
#include "shell/gtk/downloads.hpp"

#include <filesystem>
#include "shell/download_names.hpp"

#include <string>
#include <system_error>

namespace tallyfox_lib::shell::gtk {

namespace fs = std::filesystem;

fs::path download_dir() {
    // When this call answers null, ~/Downloads is used instead.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const fs::path dir = download_dir();
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    const fs::path target = unique_download_path(dir, suggested ? suggested : "");
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    // A path that cannot become a file URI cancels the download, so WebKit does not pick a place
    // itself.
    if (uri == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // Overwriting stays off, so a file that appears after the name check is not replaced.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    // TRUE tells WebKit that the destination has been decided here.
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
}

}  // namespace

void connect_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

}  // namespace tallyfox_lib::shell::gtk

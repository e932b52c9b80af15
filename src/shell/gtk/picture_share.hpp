#pragma once
// The picture on the clipboard and the system's file dialogs, for GTK.
#include <filesystem>

#include <gtk/gtk.h>

#include "lib/result.hpp"
#include "shell/shared_picture.hpp"
#include "shell/shell.hpp"

namespace tallyfox_lib::shell::gtk {

// Offers the picture as image/png and, when `file` is given, as a
// text/uri-list naming that file. The clipboard holds its own copy of the
// bytes for as long as this program owns the clipboard.
Result<void> put_picture_on_clipboard(const SharedPicture& picture, const std::filesystem::path& file);

// Modal to `parent`; answers through the dialog's response, so the event loop
// keeps running (and the page keeps its replies) meanwhile.
void show_file_dialog(GtkWindow* parent, FileDialogSpec spec, FileDialogDone done);

// The folder for the pictures handed to other programs: the user's runtime
// folder (their own, emptied when they log out) joined with the identifier.
std::filesystem::path picture_folder();

}  // namespace tallyfox_lib::shell::gtk

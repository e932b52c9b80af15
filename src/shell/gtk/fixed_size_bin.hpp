#pragma once
// A one-child container whose size is exactly its size request.
//
// The main window is not resizable, and GTK sizes such a window to its
// child's natural size. A web view's natural size is the size of the page it
// shows, and the page fills the view: a window that grew for a tall page
// could then never shrink again, whatever size request it was given. Between
// window and view this container answers with the size request alone and
// hands the whole of its allocation to the view.
#include <gtk/gtk.h>

namespace tallyfox_lib::shell::gtk {

GtkWidget* fixed_size_bin_new();

}  // namespace tallyfox_lib::shell::gtk

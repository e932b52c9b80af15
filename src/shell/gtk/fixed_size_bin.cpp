#include "shell/gtk/fixed_size_bin.hpp"

#include <algorithm>

namespace tallyfox_lib::shell::gtk {

namespace {

struct FixedSizeBin {
    GtkBin parent;
};

struct FixedSizeBinClass {
    GtkBinClass parent_class;
};

G_DEFINE_TYPE(FixedSizeBin, fixed_size_bin, GTK_TYPE_BIN)

// The size request, not the child's: GTK adds an explicit request on top of
// these answers, so both come out as exactly the request.
void preferred_width(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }
void preferred_height(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 1; }

void preferred_height_for_width(GtkWidget* widget, gint, gint* minimum, gint* natural) {
    preferred_height(widget, minimum, natural);
}
void preferred_width_for_height(GtkWidget* widget, gint, gint* minimum, gint* natural) {
    preferred_width(widget, minimum, natural);
}

void size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (child == nullptr || !gtk_widget_get_visible(child)) return;
    // The child's own minimum is not asked for: the view takes whatever it is given.
    GtkAllocation inner = *allocation;
    inner.width = std::max(1, inner.width);
    inner.height = std::max(1, inner.height);
    gtk_widget_size_allocate(child, &inner);
}

void fixed_size_bin_class_init(FixedSizeBinClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = preferred_width;
    widget->get_preferred_height = preferred_height;
    widget->get_preferred_height_for_width = preferred_height_for_width;
    widget->get_preferred_width_for_height = preferred_width_for_height;
    widget->size_allocate = size_allocate;
}

void fixed_size_bin_init(FixedSizeBin* self) { gtk_widget_set_has_window(GTK_WIDGET(self), FALSE); }

}  // namespace

GtkWidget* fixed_size_bin_new() { return GTK_WIDGET(g_object_new(fixed_size_bin_get_type(), nullptr)); }

}  // namespace tallyfox_lib::shell::gtk

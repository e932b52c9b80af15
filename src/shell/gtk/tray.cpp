// GtkStatusIcon and gtk_menu_popup are deprecated in GTK 3 but remain the
// only tray API on Linux that tells a left click from the menu.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/gtk/tray.hpp"

#include <string>

#ifdef GDK_WINDOWING_X11
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#endif

namespace tallyfox_lib::shell::gtk {

namespace {

struct ItemData {
    Tray* tray;
    std::string id;
};

// The icon's window class carries the tray's id. gtk_status_icon_set_name
// sets it by taking the docked icon window down and docking it again, and GDK
// then sees that window mapped once more than it was unmapped: a Gdk-CRITICAL
// about toplevel updates on the terminal at every start. On X11 the class is
// written on the icon's window as it is.
void name_icon(GtkStatusIcon* icon, const std::string& name) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        if (const guint32 xid = gtk_status_icon_get_x11_window_id(icon); xid != 0) {
            std::string res_name = name, res_class = name;
            XClassHint hint{res_name.data(), res_class.data()};
            XSetClassHint(GDK_DISPLAY_XDISPLAY(display), xid, &hint);
            return;
        }
    }
#endif
    gtk_status_icon_set_name(icon, name.c_str());
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(TraySpec spec, GdkPixbuf* icon) {
    std::unique_ptr<Tray> tray(new Tray(std::move(spec)));

    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) return fail(FailureKind::Internal, "无法创建托盘菜单");
    tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    for (const TrayMenuItem& item : tray->spec_.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_name(widget, item.id.c_str());
        auto* data = new ItemData{tray.get(), item.id};
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                auto* d = static_cast<ItemData*>(p);
                if (d->tray->spec_.on_menu) d->tray->spec_.on_menu(d->id);
            }),
            data, [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
    }
    gtk_widget_show_all(tray->menu_);

    tray->icon_ = icon != nullptr ? gtk_status_icon_new_from_pixbuf(icon)
                                  : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (tray->icon_ == nullptr) return fail(FailureKind::Internal, "无法创建托盘图标");
    name_icon(tray->icon_, tray->spec_.id);
    gtk_status_icon_set_title(tray->icon_, tray->spec_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(tray->icon_, tray->spec_.tooltip.c_str());
    g_signal_connect(tray->icon_, "button-release-event", G_CALLBACK(&Tray::on_release),
                     tray.get());
    g_signal_connect(tray->icon_, "popup-menu", G_CALLBACK(&Tray::on_popup), tray.get());
    gtk_status_icon_set_visible(tray->icon_, TRUE);
    return tray;
}

Tray::~Tray() {
    if (icon_ != nullptr) g_object_unref(icon_);
    if (menu_ != nullptr) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

gboolean Tray::on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    if (event->type == GDK_BUTTON_RELEASE && event->button == 1 && tray->spec_.on_left_click) {
        tray->spec_.on_left_click();
    }
    return FALSE;
}

void Tray::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    gtk_menu_popup(GTK_MENU(tray->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
}

}  // namespace tallyfox_lib::shell::gtk

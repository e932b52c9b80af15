#pragma once
// The notification-area icon: GtkStatusIcon, the one Linux tray API that
// reports a left click (button release) apart from the right-click menu.
#include <memory>

#include <gtk/gtk.h>

#include "lib/result.hpp"
#include "shell/shell.hpp"

namespace tallyfox_lib::shell::gtk {

class Tray {
public:
    // `icon` may be null (a stock icon is used then); the tray keeps its own
    // reference.
    static Result<std::unique_ptr<Tray>> create(TraySpec spec, GdkPixbuf* icon);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

private:
    explicit Tray(TraySpec spec) : spec_(std::move(spec)) {}
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self);

    TraySpec spec_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace tallyfox_lib::shell::gtk

/*
 * Adapts a GTK window to the layout code's window interface and carries its show, hide and focus
 * operations. Each layout query or change goes through on_ui, which posts it on the UI queue so it
 * runs on the GTK thread against window_ and content_. It converts between GTK's logical units and
 * physical pixels by the window's integer scale factor. Inner size is read from the content's size
 * request once one is set, so a size just set is seen at once. GtkShellWindow's show and hide call
 * the layout window first, so a hidden window keeps, and reappears at, the place held in
 * hidden_at_.
 */
#include "shell/gtk/gtk_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

namespace tallyfox_lib::shell::gtk {

using window_layout::Position;
using window_layout::Size;
using window_layout::WorkArea;

namespace {

// Failure text for outer_size when the window has no GdkWindow yet.
constexpr const char* not_realized_text = "窗口尚未显示";

// The monitor's work area in physical pixels; for example, a work area 1280 wide at scale 2
// becomes 2560. Negative products are clamped to 0 before the unsigned cast.
WorkArea physical_work_area(GdkMonitor* monitor) {
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    const int s = gdk_monitor_get_scale_factor(monitor);
    return WorkArea{r.x * s, r.y * s, static_cast<std::uint32_t>(std::max(0, r.width * s)),
                    static_cast<std::uint32_t>(std::max(0, r.height * s))};
}

// GTK sizes are in the window's own (logical) units; the scale is an integer.
int to_logical(std::int64_t physical, int scale) {
    // Rounds to the nearest logical unit; for example, 1001 physical pixels at scale 2 give 500.5,
    // which rounds to 501.
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

// The size GTK keeps the content at: its size request, which the window
// (not resizable) follows; until one is set, the window's own size.
std::pair<int, int> content_size(GtkWindow* window, GtkWidget* content) {
    int w = -1, h = -1;
    gtk_widget_get_size_request(content, &w, &h);
    // A request of -1 in either direction means that side was never set, so both sides must be
    // positive to use the request.
    if (w > 0 && h > 0) return {w, h};
    gtk_window_get_size(window, &w, &h);
    return {w, h};
}

// The frame's borders (left, right, top, bottom) in X pixels as the window
// manager announced them. GDK reports frame extents in its scaled units,
// which cannot express a one-pixel border at scale 2.
std::optional<std::array<int, 4>> net_frame_extents(GdkWindow* gdk) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::array<int, 4>> extents;
    // The trap keeps an X error, such as a window that has gone away, from aborting the program;
    // the error is dropped and the property simply reads as absent.
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    const int status = XGetWindowProperty(
        display, GDK_WINDOW_XID(gdk), gdk_x11_get_xatom_by_name_for_display(
                                          gdk_window_get_display(gdk), "_NET_FRAME_EXTENTS"),
        0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    // Format-32 properties arrive as an array of long.
    if (status == Success && data != nullptr && format == 32 && count == 4) {
        const auto* v = reinterpret_cast<const long*>(data);
        extents = std::array<int, 4>{static_cast<int>(v[0]), static_cast<int>(v[1]),
                                     static_cast<int>(v[2]), static_cast<int>(v[3])};
    }
    // The buffer is freed whatever its format, including when it was rejected above.
    if (data != nullptr) XFree(data);
    return extents;
#else
    return std::nullopt;
#endif
}

}  // namespace

bool frame_extents_known(GdkWindow* window) { return net_frame_extents(window).has_value(); }

void GdkLayoutWindow::attach(GtkWindow* window, GtkWidget* content) {
    window_ = window;
    content_ = content;
}

void GdkLayoutWindow::detach() {
    window_ = nullptr;
    content_ = nullptr;
}

template <class T>
Result<T> GdkLayoutWindow::on_ui(std::function<Result<T>(GtkWindow*, GtkWidget*)> fn) {
    return queue_->invoke<T>([this, fn = std::move(fn)]() -> Result<T> {
        // window_ is checked here on the GTK thread, where detach clears it, so a call made after
        // detach fails with window_gone_text. The lambda captures this, so the layout window must
        // still exist when the queue runs it.
        if (window_ == nullptr) return fail(FailureKind::Internal, window_gone_text);
        return fn(window_, content_);
    });
}

Result<std::optional<WorkArea>> GdkLayoutWindow::current_monitor_work_area() {
    return on_ui<std::optional<WorkArea>>(
        [](GtkWindow* w, GtkWidget*) -> Result<std::optional<WorkArea>> {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            // An unrealized window yields an empty result rather than a failure.
            if (gdk == nullptr) return std::optional<WorkArea>();
            GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
            if (m == nullptr) return std::optional<WorkArea>();
            return std::optional<WorkArea>(physical_work_area(m));
        });
}

Result<std::optional<WorkArea>> GdkLayoutWindow::primary_monitor_work_area() {
    return on_ui<std::optional<WorkArea>>(
        [](GtkWindow* w, GtkWidget*) -> Result<std::optional<WorkArea>> {
            GdkMonitor* m = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w)));
            if (m == nullptr) return std::optional<WorkArea>();
            return std::optional<WorkArea>(physical_work_area(m));
        });
}

Result<double> GdkLayoutWindow::scale_factor() {
    return on_ui<double>([](GtkWindow* w, GtkWidget*) -> Result<double> {
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    });
}

Result<Size> GdkLayoutWindow::inner_size() {
    return on_ui<Size>([](GtkWindow* w, GtkWidget* content) -> Result<Size> {
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        // For example, content kept at 400x300 at scale 2 reports 800x600.
        auto [cw, ch] = content_size(w, content);
        return Size{static_cast<std::uint32_t>(std::max(0, cw * s)),
                    static_cast<std::uint32_t>(std::max(0, ch * s))};
    });
}

Result<Size> GdkLayoutWindow::outer_size() {
    return on_ui<Size>([](GtkWindow* w, GtkWidget* content) -> Result<Size> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        if (gdk == nullptr) return fail(FailureKind::Internal, not_realized_text);
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        // The frame as it is now, around the content as it was last asked to
        // be: a resize just requested has not reached the X server yet, and
        // the layout code must see the size it set.
        int frame_w = 0, frame_h = 0;
        if (auto e = net_frame_extents(gdk)) {
            // The announced extents are already X pixels and are not scaled again. For example,
            // borders 1, 1, 30, 1 give frame_w 2 and frame_h 31, so 400x300 content at scale 1
            // yields 402x331.
            frame_w = (*e)[0] + (*e)[1];
            frame_h = (*e)[2] + (*e)[3];
        } else {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            // GDK's frame rectangle and window size are logical, so their difference is scaled to
            // physical pixels.
            frame_w = (frame.width - gdk_window_get_width(gdk)) * s;
            frame_h = (frame.height - gdk_window_get_height(gdk)) * s;
        }
        auto [cw, ch] = content_size(w, content);
        return Size{static_cast<std::uint32_t>(std::max(0, cw * s + std::max(0, frame_w))),
                    static_cast<std::uint32_t>(std::max(0, ch * s + std::max(0, frame_h)))};
    });
}

Result<Position> GdkLayoutWindow::outer_position() {
    return on_ui<Position>([this](GtkWindow* w, GtkWidget*) -> Result<Position> {
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        int x = 0, y = 0;
        if (hidden_at_) {
            // While hidden, the remembered or layout-set place is reported, so the layout code
            // reads back what it set.
            std::tie(x, y) = *hidden_at_;
        } else {
            // With the default north-west gravity this is the frame's corner.
            gtk_window_get_position(w, &x, &y);
        }
        // Both branches give logical units, scaled here to physical pixels.
        return Position{x * s, y * s};
    });
}

Result<void> GdkLayoutWindow::set_inner_size(Size physical) {
    return on_ui<void>([physical](GtkWindow* w, GtkWidget* content) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        // The clamp keeps the request at least 1: a width of 0 gives 1, and a width of 1 at scale
        // 2 rounds to 1.
        const int lw = std::max(1, to_logical(physical.width, s));
        const int lh = std::max(1, to_logical(physical.height, s));
        // Setting the size request first makes content_size return the new size immediately; the
        // resize moves the window to match.
        gtk_widget_set_size_request(content, lw, lh);
        gtk_window_resize(w, lw, lh);
        return {};
    });
}

Result<void> GdkLayoutWindow::set_inner_size_logical(Size logical) {
    return on_ui<void>([logical](GtkWindow* w, GtkWidget* content) -> Result<void> {
        // The clamp to 1..2^20 keeps the cast to int in range; for example, 0 becomes 1 and
        // 4000000000 becomes 1048576.
        const int lw = static_cast<int>(std::clamp<std::uint32_t>(logical.width, 1, 1 << 20));
        const int lh = static_cast<int>(std::clamp<std::uint32_t>(logical.height, 1, 1 << 20));
        gtk_widget_set_size_request(content, lw, lh);
        gtk_window_resize(w, lw, lh);
        return {};
    });
}

Result<void> GdkLayoutWindow::set_outer_position(Position physical) {
    return on_ui<void>([this, physical](GtkWindow* w, GtkWidget*) -> Result<void> {
        const int s = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        const int x = to_logical(physical.x, s), y = to_logical(physical.y, s);
        // A hidden window is moved when it is shown again.
        if (hidden_at_) {
            // The pending place is overwritten in logical units, and restore_place_before_show
            // applies it.
            hidden_at_ = std::make_pair(x, y);
        } else {
            gtk_window_move(w, x, y);
        }
        return {};
    });
}

void GdkLayoutWindow::remember_place_before_hide() {
    // Only a visible window's place is recorded. A second hide, or a place the layout code set
    // while hidden, is not overwritten. This runs directly on the GTK thread, not through on_ui.
    if (window_ == nullptr || hidden_at_ || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    hidden_at_ = std::make_pair(x, y);
}

void GdkLayoutWindow::restore_place_before_show() {
    if (window_ == nullptr || !hidden_at_) return;
    // Moving before the show lets the window map at this place. The reset makes outer_position
    // read the live position again.
    gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
    hidden_at_.reset();
}

Result<void> GtkShellWindow::show() {
    // The remembered place must be applied before the window is shown.
    layout_.restore_place_before_show();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Result<void> GtkShellWindow::hide() {
    // This must run while the window is still visible, because remember_place_before_hide records
    // nothing otherwise.
    layout_.remember_place_before_hide();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> GtkShellWindow::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

Result<void> GtkShellWindow::set_focus() {
    // Inside an input event this is that event's time; otherwise it is GDK_CURRENT_TIME.
    guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
    // Outside an input event (a page call) the window manager judges a
    // request without a time as focus stealing; the server's clock passes.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (time == GDK_CURRENT_TIME && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        time = gdk_x11_get_server_time(gdk);
    }
#endif
    gtk_window_present_with_time(window_, time);
    return {};
}

Result<bool> GtkShellWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0; }

Result<bool> GtkShellWindow::is_minimized() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // A window that is not yet realized counts as not minimized.
    if (gdk == nullptr) return false;
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkShellWindow::is_maximized() { return gtk_window_is_maximized(window_) != 0; }

Result<bool> GtkShellWindow::is_focused() { return gtk_window_is_active(window_) != 0; }

}  // namespace tallyfox_lib::shell::gtk

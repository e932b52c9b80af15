#pragma once
// The main window on GTK: its visibility operations (GTK thread) and its
// size-and-place handle for the layout code (any thread, answered by the GTK
// thread). Sizes and positions given to the layout code are physical pixels:
// GTK's own units times the window's scale factor.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>

#include "shell/gtk/ui_queue.hpp"
#include "shell/shell.hpp"
#include "window_layout/window_layout.hpp"

namespace tallyfox_lib::shell::gtk {

// True once the window manager has announced the frame around `window`.
bool frame_extents_known(GdkWindow* window);

class GdkLayoutWindow final : public window_layout::Window {
public:
    explicit GdkLayoutWindow(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

    // GTK thread. `content` is the widget whose size is the inner size.
    void attach(GtkWindow* window, GtkWidget* content);
    void detach();

    Result<std::optional<window_layout::WorkArea>> current_monitor_work_area() override;
    Result<std::optional<window_layout::WorkArea>> primary_monitor_work_area() override;
    Result<double> scale_factor() override;
    Result<window_layout::Size> outer_size() override;
    Result<window_layout::Size> inner_size() override;
    Result<window_layout::Position> outer_position() override;
    Result<void> set_inner_size(window_layout::Size physical) override;
    Result<void> set_inner_size_logical(window_layout::Size logical) override;
    Result<void> set_outer_position(window_layout::Position physical) override;

    // GTK thread. A hidden window is shown again where it was when it was
    // hidden, or where the layout code has placed it since: the window
    // manager would otherwise choose a place of its own.
    void remember_place_before_hide();
    void restore_place_before_show();

private:
    template <class T>
    Result<T> on_ui(std::function<Result<T>(GtkWindow*, GtkWidget*)> fn);

    std::shared_ptr<UiQueue> queue_;
    // Touched on the GTK thread only.
    GtkWindow* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    // GTK's own units; set while the window is hidden.
    std::optional<std::pair<int, int>> hidden_at_;
};

class GtkShellWindow final : public ShellWindow {
public:
    GtkShellWindow(std::string label, GtkWindow* window, GdkLayoutWindow& layout)
        : label_(std::move(label)), window_(window), layout_(layout) {}

    const std::string& label() const override { return label_; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<bool> is_focused() override;
    window_layout::Window& layout() override { return layout_; }

    GtkWindow* gtk_window() const { return window_; }

private:
    std::string label_;
    GtkWindow* window_;
    GdkLayoutWindow& layout_;
};

}  // namespace tallyfox_lib::shell::gtk

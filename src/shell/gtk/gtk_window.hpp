#pragma once
// The main window on GTK: its visibility operations (GTK thread) and its
// size-and-place handle for the layout code (any thread, answered by the GTK
// thread). Sizes and positions given to the layout code are physical pixels:
// GTK's own units times the window's scale factor.
#include <memory>
#include <optional>
#include <string>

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

private:
    template <class T>
    Result<T> on_ui(std::function<Result<T>(GtkWindow*, GtkWidget*)> fn);

    std::shared_ptr<UiQueue> queue_;
    // Touched on the GTK thread only.
    GtkWindow* window_ = nullptr;
    GtkWidget* content_ = nullptr;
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
    // Where the window was when it was hidden; a window shown again comes
    // back there rather than wherever the window manager would put it.
    std::optional<std::pair<int, int>> hidden_at_;
};

}  // namespace tallyfox_lib::shell::gtk

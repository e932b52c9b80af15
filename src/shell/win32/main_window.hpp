#pragma once
// The main window on Win32: a fixed-size captioned window (no resizing, no
// maximising), its visibility operations (window thread) and its size-and-place
// handle for the layout code (any thread, answered by the window thread). The
// process is per-monitor DPI aware, so every size and position here is in
// physical pixels.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/shell.hpp"
#include "shell/win32/ui_queue.hpp"
#include "window_layout/window_layout.hpp"

namespace tallyfox_lib::shell::win32 {

inline constexpr wchar_t main_window_class[] = L"TallyfoxMainWindow";
inline constexpr DWORD main_window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
inline constexpr DWORD main_window_ex_style = 0;

// What the main window reports to its owner; window thread.
struct MainWindowEvents {
    std::function<void()> on_close_request;
    std::function<void(RECT client)> on_client_resized;
};

// Registers the class and creates the window, `config`'s inner size in
// logical px at the primary monitor's scale, hidden until show().
Result<HWND> create_main_window(const WindowConfig& config, HICON large_icon, HICON small_icon,
                                MainWindowEvents* events);

class Win32LayoutWindow final : public window_layout::Window {
public:
    explicit Win32LayoutWindow(std::shared_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

    // Window thread.
    void attach(HWND hwnd) { hwnd_ = hwnd; }
    void detach() { hwnd_ = nullptr; }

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
    Result<T> on_ui(std::function<Result<T>(HWND)> fn);

    std::shared_ptr<UiQueue> queue_;
    HWND hwnd_ = nullptr;  // window thread only
};

class Win32ShellWindow final : public ShellWindow {
public:
    Win32ShellWindow(std::string label, HWND hwnd, Win32LayoutWindow& layout)
        : label_(std::move(label)), hwnd_(hwnd), layout_(layout) {}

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

    HWND hwnd() const { return hwnd_; }

private:
    std::string label_;
    HWND hwnd_;
    Win32LayoutWindow& layout_;
};

}  // namespace tallyfox_lib::shell::win32

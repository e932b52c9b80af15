/*
 * Creates the Win32 main window and answers the layout code's size and position queries.
 * create_main_window passes the MainWindowEvents pointer through CreateWindowExW, and
 * main_window_proc stores it in GWLP_USERDATA and reads it back for each later message. Each
 * Win32LayoutWindow query goes through on_ui, which runs it on the window thread through the queue
 * and fails once hwnd_ is detached. Positions and outer sizes are taken from the compositor's
 * visible frame rather than GetWindowRect. Win32ShellWindow calls ShowWindow and related functions
 * directly on its handle.
 */
#include "shell/win32/main_window.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <cmath>

#include "shell/win32/wide_text.hpp"

namespace tallyfox_lib::shell::win32 {

using window_layout::Position;
using window_layout::Size;
using window_layout::WorkArea;

namespace {

// Negative spans become 0 instead of wrapping to a huge unsigned value; from 100 to 40 gives 0.
std::uint32_t extent(LONG from, LONG to) { return static_cast<std::uint32_t>(std::max<LONG>(0, to - from)); }

// GetLastError is read here, so this must be called right after the failing API call, before any
// other call replaces the code.
std::string error_text(const char* what) {
    return std::string(what) + "失败：错误 " + std::to_string(GetLastError());
}

std::optional<WorkArea> work_area_of(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // A null monitor, e.g. from MONITOR_DEFAULTTONULL when the window is on no monitor, gives no
    // work area rather than an error.
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    const RECT& r = info.rcWork;
    return WorkArea{r.left, r.top, extent(r.left, r.right), extent(r.top, r.bottom)};
}

double scale_of(HWND hwnd) {
    const UINT dpi = GetDpiForWindow(hwnd);
    // 96 DPI is scale 1.0 and 144 DPI gives 1.5; a zero DPI falls back to 1.0.
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

// The frame as the user sees it. Windows 10 and later draw part of the frame
// invisibly (the shadow area); the compositor knows where the visible edge is,
// and the margins to the screen's edges are kept from that edge.
struct Frame {
    RECT window;   // GetWindowRect: what SetWindowPos moves
    RECT visible;  // the visible frame, or `window` without a compositor
};

Frame frame_of(HWND hwnd) {
    Frame f{};
    GetWindowRect(hwnd, &f.window);
    f.visible = f.window;
    RECT bounds{};
    // Only a non-empty rectangle replaces the window rectangle, so when DWM fails the visible
    // frame equals GetWindowRect.
    if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof(bounds))) &&
        bounds.right > bounds.left && bounds.bottom > bounds.top) {
        f.visible = bounds;
    }
    return f;
}

// Gives the content area `width` x `height` physical px, the frame kept as it is.
Result<void> resize_client(HWND hwnd, LONG width, LONG height) {
    RECT window{}, client{};
    if (!GetWindowRect(hwnd, &window) || !GetClientRect(hwnd, &client)) return fail(FailureKind::Internal, error_text("读取窗口大小"));
    // The frame thickness is measured rather than derived from the style: window 816 wide with
    // client 800 gives frame_w 16, so a 1000 px client asks for a 1016 px window.
    const LONG frame_w = (window.right - window.left) - (client.right - client.left);
    const LONG frame_h = (window.bottom - window.top) - (client.bottom - client.top);
    if (!SetWindowPos(hwnd, nullptr, 0, 0, width + frame_w, height + frame_h,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER)) {
        return fail(FailureKind::Internal, error_text("设置窗口大小"));
    }
    return {};
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE carries lpCreateParams; messages that arrive before it find no pointer, which is
    // why every case checks events for null.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* events = reinterpret_cast<MainWindowEvents*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_CLOSE:
        // The close button, the system menu and Alt+F4: the owner hides the window.
        if (events != nullptr && events->on_close_request) events->on_close_request();
        // Returning 0 without calling DefWindowProcW keeps the window from being destroyed.
        return 0;
    case WM_SIZE:
        // A minimised window reports a 0 x 0 client area, so that resize is not passed on to the
        // owner.
        if (events != nullptr && events->on_client_resized && wp != SIZE_MINIMIZED) {
            RECT client{};
            GetClientRect(hwnd, &client);
            events->on_client_resized(client);
        }
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: take the size Windows proposes,
        // which keeps the content's logical size.
        const auto* r = reinterpret_cast<const RECT*>(lp);
        // lp points at the rectangle Windows proposes for the new DPI.
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace

Result<HWND> create_main_window(const WindowConfig& config, HICON large_icon, HICON small_icon,
                                MainWindowEvents* events) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &main_window_proc;
    wc.hInstance = instance;
    wc.hIcon = large_icon;
    wc.hIconSm = small_icon;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = main_window_class;
    // An already registered class is accepted, so the window can be created again in the same
    // process.
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(FailureKind::Internal, error_text("注册窗口类"));
    }
    const std::wstring title = to_wide(config.title);
    // These are the configured values unscaled and as the outer size; resize_client below then
    // sets the client area from the window's own DPI.
    HWND hwnd = CreateWindowExW(main_window_ex_style, main_window_class, title.c_str(), main_window_style,
                                CW_USEDEFAULT, CW_USEDEFAULT, static_cast<int>(config.inner_width),
                                static_cast<int>(config.inner_height), nullptr, nullptr, instance, events);
    if (hwnd == nullptr) return fail(FailureKind::Internal, error_text("创建主窗口"));
    const double s = scale_of(hwnd);
    // For example, 800 x 600 logical at scale 1.5 becomes a 1200 x 900 px client area.
    auto sized = resize_client(hwnd, std::lround(config.inner_width * s), std::lround(config.inner_height * s));
    if (!sized) {
        // The window is destroyed on failure so no hidden, wrongly sized window is left behind.
        DestroyWindow(hwnd);
        return sized.failure();
    }
    return hwnd;
}

template <class T>
Result<T> Win32LayoutWindow::on_ui(std::function<Result<T>(HWND)> fn) {
    // hwnd_ is read inside the task, on the window thread where attach and detach write it; after
    // detach every query fails with window_gone_text.
    return queue_->invoke<T>([this, fn = std::move(fn)]() -> Result<T> {
        if (hwnd_ == nullptr) return fail(FailureKind::Internal, window_gone_text);
        return fn(hwnd_);
    });
}

Result<std::optional<WorkArea>> Win32LayoutWindow::current_monitor_work_area() {
    return on_ui<std::optional<WorkArea>>([](HWND hwnd) -> Result<std::optional<WorkArea>> {
        return work_area_of(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL));
    });
}

Result<std::optional<WorkArea>> Win32LayoutWindow::primary_monitor_work_area() {
    // MONITOR_DEFAULTTOPRIMARY also makes this the fallback when no monitor contains the origin.
    return on_ui<std::optional<WorkArea>>([](HWND) -> Result<std::optional<WorkArea>> {
        // The primary monitor is the one whose top-left corner is the origin.
        return work_area_of(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    });
}

Result<double> Win32LayoutWindow::scale_factor() {
    return on_ui<double>([](HWND hwnd) -> Result<double> { return scale_of(hwnd); });
}

Result<Size> Win32LayoutWindow::outer_size() {
    return on_ui<Size>([](HWND hwnd) -> Result<Size> {
        // The visible frame is used so that sizes match the positions read and set by
        // outer_position and set_outer_position.
        const RECT v = frame_of(hwnd).visible;
        return Size{extent(v.left, v.right), extent(v.top, v.bottom)};
    });
}

Result<Size> Win32LayoutWindow::inner_size() {
    return on_ui<Size>([](HWND hwnd) -> Result<Size> {
        RECT client{};
        if (!GetClientRect(hwnd, &client)) return fail(FailureKind::Internal, error_text("读取窗口内容大小"));
        return Size{extent(client.left, client.right), extent(client.top, client.bottom)};
    });
}

Result<Position> Win32LayoutWindow::outer_position() {
    return on_ui<Position>([](HWND hwnd) -> Result<Position> {
        const RECT v = frame_of(hwnd).visible;
        return Position{v.left, v.top};
    });
}

Result<void> Win32LayoutWindow::set_inner_size(Size physical) {
    return on_ui<void>([physical](HWND hwnd) -> Result<void> {
        // Each side is clamped to 1 through 2^20: 0 becomes 1, and the cap keeps the cast to LONG
        // and the added frame from overflowing.
        const auto w = static_cast<LONG>(std::clamp<std::uint32_t>(physical.width, 1, 1 << 20));
        const auto h = static_cast<LONG>(std::clamp<std::uint32_t>(physical.height, 1, 1 << 20));
        return resize_client(hwnd, w, h);
    });
}

Result<void> Win32LayoutWindow::set_inner_size_logical(Size logical) {
    return on_ui<void>([logical](HWND hwnd) -> Result<void> {
        const double s = scale_of(hwnd);
        // Scaled before clamping: 1000 logical at 1.25 becomes 1250 px.
        const auto w = std::clamp<LONG>(std::lround(logical.width * s), 1, 1 << 20);
        const auto h = std::clamp<LONG>(std::lround(logical.height * s), 1, 1 << 20);
        return resize_client(hwnd, w, h);
    });
}

Result<void> Win32LayoutWindow::set_outer_position(Position physical) {
    return on_ui<void>([physical](HWND hwnd) -> Result<void> {
        const Frame f = frame_of(hwnd);
        // The shadow offset is subtracted so the visible edge lands on the target: if the visible
        // left edge is 7 px inside the window rectangle, target x 0 moves the window to -7.
        const LONG x = physical.x - (f.visible.left - f.window.left);
        const LONG y = physical.y - (f.visible.top - f.window.top);
        if (!SetWindowPos(hwnd, nullptr, x, y, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER)) {
            return fail(FailureKind::Internal, error_text("移动窗口"));
        }
        return {};
    });
}

Result<void> Win32ShellWindow::show() {
    // Shown as it was: a minimised window stays minimised until unminimize().
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_SHOWMINNOACTIVE : SW_SHOW);
    return {};
}

Result<void> Win32ShellWindow::hide() {
    ShowWindow(hwnd_, SW_HIDE);
    return {};
}

Result<void> Win32ShellWindow::unminimize() {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return {};
}

Result<void> Win32ShellWindow::set_focus() {
    // SetForegroundWindow can be refused by Windows' foreground rules, and that is reported as a
    // failure; BringWindowToTop's result is ignored.
    BringWindowToTop(hwnd_);
    if (!SetForegroundWindow(hwnd_)) return fail(FailureKind::Internal, "无法把窗口带到前台");
    return {};
}

Result<bool> Win32ShellWindow::is_visible() { return IsWindowVisible(hwnd_) != FALSE; }

Result<bool> Win32ShellWindow::is_minimized() { return IsIconic(hwnd_) != FALSE; }

Result<bool> Win32ShellWindow::is_maximized() { return IsZoomed(hwnd_) != FALSE; }

// Focus here means being the foreground window.
Result<bool> Win32ShellWindow::is_focused() { return GetForegroundWindow() == hwnd_; }

}  // namespace tallyfox_lib::shell::win32

#include "shell/win32/tray.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "shell/win32/tray_messages.hpp"
#include "shell/win32/wide_text.hpp"

namespace tallyfox_lib::shell::win32 {
namespace {

std::string error_text(const char* what) {
    return std::string(what) + "：错误 " + std::to_string(GetLastError());
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(TraySpec spec, HICON icon) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Tray::window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = tray_window_class;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(FailureKind::Internal, error_text("无法注册托盘窗口类"));
    }
    std::unique_ptr<Tray> tray(new Tray(std::move(spec)));
    tray->icon_ = icon;
    tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    const std::wstring title = to_wide(tray->spec_.tooltip);
    tray->hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, tray_window_class, title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, tray.get());
    if (tray->hwnd_ == nullptr) return fail(FailureKind::Internal, error_text("无法创建托盘窗口"));

    tray->menu_ = CreatePopupMenu();
    if (tray->menu_ == nullptr) return fail(FailureKind::Internal, error_text("无法创建托盘菜单"));
    UINT command = tray_first_command;
    for (const TrayMenuItem& item : tray->spec_.menu) {
        const std::wstring text = to_wide(item.text);
        if (!AppendMenuW(tray->menu_, MF_STRING | MF_ENABLED, command++, text.c_str())) {
            return fail(FailureKind::Internal, error_text("无法创建托盘菜单项"));
        }
    }
    // The program runs elevated and Explorer does not: without this, the
    // system drops Explorer's broadcast before it reaches the window.
    if (tray->taskbar_created_ != 0) ChangeWindowMessageFilterEx(tray->hwnd_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
    tray->show_icon();
    return tray;
}

Tray::~Tray() {
    if (hwnd_ != nullptr) {
        if (retrying_) KillTimer(hwnd_, tray_retry_timer);
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = hwnd_;
        data.uID = tray_icon_uid;
        Shell_NotifyIconW(NIM_DELETE, &data);
        DestroyWindow(hwnd_);
    }
    if (menu_ != nullptr) DestroyMenu(menu_);
}

bool Tray::add_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = hwnd_;
    data.uID = tray_icon_uid;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = tray_callback_message;
    data.hIcon = icon_;
    const std::wstring tip = to_wide(spec_.tooltip);
    tip.copy(data.szTip, std::min<std::size_t>(tip.size(), std::size(data.szTip) - 1));
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        // A busy Explorer may report a timeout for an icon it did add: then
        // the icon can be changed, and adding it again would fail for good.
        const DWORD error = GetLastError();
        if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
            SetLastError(error);
            return false;
        }
    }
    // Version 4: the event in LOWORD(lParam), WM_CONTEXTMENU for the right
    // button and the keyboard's menu key.
    data.uVersion = NOTIFYICON_VERSION_4;
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    return true;
}

void Tray::show_icon() {
    if (add_icon()) {
        if (retrying_) {
            KillTimer(hwnd_, tray_retry_timer);
            retrying_ = false;
            std::fputs("tallyfox: 托盘图标已添加\n", stderr);
        }
        return;
    }
    if (retrying_) return;  // said once; the timer goes on
    std::fprintf(stderr, "tallyfox: 无法添加托盘图标（错误 %lu，资源管理器可能尚未运行），每 %u 秒重试一次\n",
                 GetLastError(), tray_retry_ms / 1000);
    retrying_ = SetTimer(hwnd_, tray_retry_timer, tray_retry_ms, nullptr) != 0;
}

LRESULT CALLBACK Tray::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->on_message(msg, wp, lp);
}

LRESULT Tray::on_message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == tray_callback_message) {
        // Version 4 puts the event in the low word, the icon's id in the high
        // one; older versions send the event alone.
        on_icon_event(LOWORD(lp));
        return 0;
    }
    if (msg == WM_COMMAND && HIWORD(wp) == 0) {
        const UINT index = LOWORD(wp) - tray_first_command;
        if (LOWORD(wp) >= tray_first_command && index < spec_.menu.size() && spec_.on_menu) {
            spec_.on_menu(spec_.menu[index].id);
        }
        return 0;
    }
    if (taskbar_created_ != 0 && msg == taskbar_created_) {
        // Explorer (re)started and forgot every icon.
        show_icon();
        return 0;
    }
    if (msg == WM_TIMER && wp == tray_retry_timer) {
        show_icon();
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Tray::on_icon_event(UINT event) {
    switch (event) {
    case WM_LBUTTONUP:
        if (spec_.on_left_click) spec_.on_left_click();
        break;
    case WM_CONTEXTMENU:
        open_menu();
        break;
    case WM_RBUTTONUP:
        // Without version 4 the right button comes only as itself.
        if (!version4_) open_menu();
        break;
    default:
        break;
    }
}

void Tray::open_menu() {
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is in
    // front; the empty message afterwards lets the next click open it again.
    SetForegroundWindow(hwnd_);
    TrackPopupMenuEx(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN, at.x, at.y, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
}

}  // namespace tallyfox_lib::shell::win32

#pragma once
// The notification-area icon: Shell_NotifyIconW with a hidden owner window,
// a left click (button released) apart from the right-click menu, and the icon
// added again whenever Explorer restarts.
#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "lib/result.hpp"
#include "shell/shell.hpp"

namespace tallyfox_lib::shell::win32 {

class Tray {
public:
    // Window thread. Fails when the window or the menu cannot be made. An icon
    // that Explorer does not take yet (it may still be starting, or not be
    // running at all) is said on stderr and tried again every few seconds, and
    // at once when Explorer announces itself, until it is there.
    static Result<std::unique_ptr<Tray>> create(TraySpec spec, HICON icon);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

private:
    explicit Tray(TraySpec spec) : spec_(std::move(spec)) {}
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
    bool add_icon();
    // Adds the icon, or says why not and keeps trying (tray_retry_timer).
    void show_icon();
    void on_icon_event(UINT event);
    void open_menu();

    TraySpec spec_;
    HWND hwnd_ = nullptr;
    HMENU menu_ = nullptr;
    HICON icon_ = nullptr;
    UINT taskbar_created_ = 0;
    bool version4_ = false;
    bool retrying_ = false;
};

}  // namespace tallyfox_lib::shell::win32

#pragma once
// How the notification-area icon talks to its window: the names and numbers
// Explorer (and a test driving the icon as Explorer would) uses.
#include <windows.h>

namespace tallyfox_lib::shell::win32 {

// The hidden top-level window that owns the icon (top-level, so that it hears
// Explorer's "TaskbarCreated" broadcast).
inline constexpr wchar_t tray_window_class[] = L"TallyfoxTrayWindow";
// The icon's callback message; with NOTIFYICON_VERSION_4 the mouse event is
// LOWORD(lParam).
inline constexpr UINT tray_callback_message = WM_APP + 0x10;
inline constexpr UINT tray_icon_uid = 1;
// WM_COMMAND id of the n-th menu item (0-based).
inline constexpr UINT tray_first_command = 0x100;
// The timer that tries again to add an icon Explorer did not take, and how often.
inline constexpr UINT_PTR tray_retry_timer = 1;
inline constexpr UINT tray_retry_ms = 3000;

}  // namespace tallyfox_lib::shell::win32

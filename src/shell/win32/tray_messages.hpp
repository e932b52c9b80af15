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

}  // namespace tallyfox_lib::shell::win32

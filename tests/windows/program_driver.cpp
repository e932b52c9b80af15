// Drives tallyfox.exe under wine as a user and Explorer would, through its
// windows: program_driver.exe with-runtime|without-runtime Z:\...\tallyfox.exe
//   with-runtime     the window is 420 logical px wide in the top-right corner
//                    of the work area, closing hides it and the process lives
//                    on, the tray icon's left click shows it, a second start
//                    shows it and ends with 0, "退出" ends the process with
//                    status 0. Prints start-up time and memory.
//   without-runtime  the message box with the runtime advice, status 1.
// For the installer's tests:
//   program_driver.exe hold        opens the desktop and waits until its standard
//       input ends: under wine it keeps the desktop process up between a test's
//       programs, which otherwise ends and starts again (seconds each time).
//   program_driver.exe processes   prints "<pid> <program file>" for every process.
//   program_driver.exe end PID     ends a process; status 1 when none had that id.
// Exit status 0 when every check held; each failed check is printed.
#include <windows.h>
#include <dwmapi.h>
#include <psapi.h>
#include <shellapi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "shell/win32/main_window.hpp"
#include "shell/win32/tray_messages.hpp"
#include "shell/win32/webview2_runtime.hpp"
#include "shell/win32/wide_text.hpp"

namespace {

using namespace tallyfox_lib::shell::win32;
using Clock = std::chrono::steady_clock;

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

struct Found {
    DWORD pid;
    const wchar_t* class_name;
    HWND hwnd = nullptr;
};

// A top-level window of `class_name` that belongs to `pid`.
HWND find_window(DWORD pid, const wchar_t* class_name) {
    Found found{pid, class_name};
    EnumWindows(
        [](HWND hwnd, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Found*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64]{};
            GetClassNameW(hwnd, name, 64);
            if (owner != f->pid || std::wstring_view(name) != f->class_name) return TRUE;
            f->hwnd = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.hwnd;
}

std::wstring window_text(HWND hwnd) {
    wchar_t text[2048]{};
    GetWindowTextW(hwnd, text, 2048);
    return text;
}

// The longest text of the box's static controls: its message (the icon is one too).
std::wstring message_box_text(HWND box) {
    std::wstring longest;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM p) -> BOOL {
            wchar_t name[32]{};
            GetClassNameW(child, name, 32);
            if (lstrcmpiW(name, L"Static") != 0) return TRUE;
            auto* best = reinterpret_cast<std::wstring*>(p);
            std::wstring text = window_text(child);
            if (text.size() > best->size()) *best = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&longest));
    return longest;
}

bool running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

DWORD exit_status(HANDLE process) {
    DWORD code = 259;
    WaitForSingleObject(process, 10000);
    GetExitCodeProcess(process, &code);
    return code;
}

RECT visible_frame(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    RECT bounds{};
    if (SUCCEEDED(DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds, sizeof(bounds))) &&
        bounds.right > bounds.left) {
        r = bounds;
    }
    return r;
}

// Whether the notification area holds the icon of `tray`: only a known icon
// can be modified.
bool icon_present(HWND tray) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray;
    data.uID = tray_icon_uid;
    data.uFlags = NIF_TIP;
    lstrcpyW(data.szTip, L"Tallyfox");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Explorer restarted: it knows no icon, and announces itself to every window.
void restart_explorer_for(HWND tray) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray;
    data.uID = tray_icon_uid;
    Shell_NotifyIconW(NIM_DELETE, &data);
    check(!icon_present(tray), "the icon is gone with Explorer");
    PostMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

PROCESS_INFORMATION start(const std::wstring& exe) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("FAIL cannot start the program: error %lu\n", GetLastError());
        std::exit(2);
    }
    return pi;
}

void with_runtime(const std::wstring& exe) {
    const auto started = Clock::now();
    PROCESS_INFORMATION pi = start(exe);
    HWND main = nullptr;
    // A wine process starts slowly on a busy machine.
    check(wait_until([&] { return (main = find_window(pi.dwProcessId, main_window_class)) != nullptr; }, 60000),
          "the main window exists");
    if (main == nullptr) return;
    const double exists_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    check(window_text(main) == L"Tallyfox", "its title is Tallyfox");
    check(wait_until([&] { return IsWindowVisible(main) != FALSE; }), "it is shown at start-up");
    const auto elapsed_ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
    const double shown_ms = elapsed_ms();
    const LONG style = GetWindowLongW(main, GWL_STYLE);
    check((style & WS_THICKFRAME) == 0 && (style & WS_MAXIMIZEBOX) == 0 && (style & WS_MINIMIZEBOX) != 0,
          "it can be minimised but neither resized nor maximised");

    // The setup makes the tray, then places the window.
    HWND tray = nullptr;
    check(wait_until([&] { return (tray = find_window(pi.dwProcessId, tray_window_class)) != nullptr; }),
          "the tray icon's window exists");
    const double tray_ms = elapsed_ms();

    const double scale = GetDpiForWindow(main) / 96.0;
    const LONG margin = std::lround(12 * scale);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT work = info.rcWork;
    RECT frame{};
    const bool placed = wait_until([&] {
        frame = visible_frame(main);
        return work.right - frame.right == margin && frame.top - work.top == margin;
    });
    const double placed_ms = elapsed_ms();
    check(placed, "the frame's right edge " + std::to_string(frame.right) + " and top edge " +
                      std::to_string(frame.top) + " are " + std::to_string(margin) +
                      " px inside the work area's " + std::to_string(work.right) + " and " + std::to_string(work.top));
    RECT client{};
    GetClientRect(main, &client);
    check(client.right - client.left == std::lround(420 * scale),
          "content width " + std::to_string(client.right - client.left) + " = 420 x scale " + std::to_string(scale));
    check(client.bottom - client.top == std::lround(420 * scale),
          "content height " + std::to_string(client.bottom - client.top) + " = 420 x scale at start-up");

    check(wait_until([&] { return icon_present(tray); }), "the icon is in the notification area");
    restart_explorer_for(tray);
    check(wait_until([&] { return icon_present(tray); }), "and back in it after Explorer restarts");

    PostMessageW(main, WM_CLOSE, 0, 0);
    check(wait_until([&] { return IsWindowVisible(main) == FALSE; }) && IsWindow(main) != FALSE,
          "closing hides the window and keeps it");
    check(WaitForSingleObject(pi.hProcess, 1000) == WAIT_TIMEOUT, "and the process lives on");

    // As Explorer reports a click: the event in the low word, the icon in the high one.
    PostMessageW(tray, tray_callback_message, 0, MAKELPARAM(WM_RBUTTONDOWN, tray_icon_uid));
    PostMessageW(tray, tray_callback_message, 0, MAKELPARAM(WM_LBUTTONDOWN, tray_icon_uid));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    check(IsWindowVisible(main) == FALSE, "pressing a button on the icon does not show it yet");
    PostMessageW(tray, tray_callback_message, 0, MAKELPARAM(WM_LBUTTONUP, tray_icon_uid));
    check(wait_until([&] { return IsWindowVisible(main) != FALSE; }), "the left click on the icon shows it again");
    // Explorer's restart above may still be settling the work area the window is placed in.
    check(wait_until([&] {
              const RECT again = visible_frame(main);
              return again.left == frame.left && again.top == frame.top;
          }),
          "in the same place");

    // Started again from the Start menu, hidden and then minimised: the new
    // copy hands over and ends with 0, and the running window comes forward.
    const std::pair<const char*, std::function<void()>> put_aways[] = {
        {"hidden", [&] { PostMessageW(main, WM_CLOSE, 0, 0); }},
        {"minimised", [&] { ShowWindow(main, SW_MINIMIZE); }},
    };
    for (const auto& [how, put_away] : put_aways) {
        put_away();
        check(wait_until([&] { return IsWindowVisible(main) == FALSE || IsIconic(main) != FALSE; }),
              std::string("the window is ") + how);
        PROCESS_INFORMATION second = start(exe);
        check(WaitForSingleObject(second.hProcess, 20000) == WAIT_OBJECT_0,
              std::string("a second start while ") + how + " ends");
        check(exit_status(second.hProcess) == 0, "with status 0");
        if (running(second.hProcess)) TerminateProcess(second.hProcess, 9);
        CloseHandle(second.hThread);
        CloseHandle(second.hProcess);
        check(wait_until([&] { return IsWindowVisible(main) != FALSE && IsIconic(main) == FALSE; }),
              std::string("and the window it found ") + how + " is shown");
        check(wait_until([&] { return GetForegroundWindow() == main; }), "and in front");
        check(running(pi.hProcess), "the first copy runs on");
    }

    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    GetProcessMemoryInfo(pi.hProcess, &memory, sizeof(memory));
    std::printf("figures: after the start, window made %.0f ms, shown %.0f ms, tray %.0f ms, placed %.0f ms; "
                "working set %.1f MB (peak %.1f MB)\n",
                exists_ms, shown_ms, tray_ms, placed_ms, memory.WorkingSetSize / 1048576.0, memory.PeakWorkingSetSize / 1048576.0);

    // The menu's second item, "退出", as the menu reports it.
    PostMessageW(tray, WM_COMMAND, MAKEWPARAM(tray_first_command + 1, 0), 0);
    check(WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0, "\"退出\" ends the process");
    check(exit_status(pi.hProcess) == 0, "with status 0");
    if (running(pi.hProcess)) TerminateProcess(pi.hProcess, 9);
}

void without_runtime(const std::wstring& exe) {
    const auto started = Clock::now();
    PROCESS_INFORMATION pi = start(exe);
    HWND box = nullptr;
    check(wait_until([&] { return (box = find_window(pi.dwProcessId, L"#32770")) != nullptr; }, 60000),
          "a message box appears");
    if (box != nullptr) {
        // Found as soon as it exists: its texts come with its initialisation.
        wait_until([&] { return !message_box_text(box).empty() && IsWindowVisible(box); });
        std::printf("figures: the message box shown %.0f ms after the start\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        check(window_text(box) == to_wide(missing_runtime_title), "titled \"" + to_utf8(window_text(box)) + "\"");
        const std::string text = to_utf8(message_box_text(box));
        check(text == missing_runtime_text, "with the runtime advice: " + text);
        check(find_window(pi.dwProcessId, main_window_class) == nullptr, "and no main window");
        check(running(pi.hProcess), "the program waits for the user");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    check(WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0, "the program ends once it is dismissed");
    check(exit_status(pi.hProcess) == 1, "with status 1");
    if (running(pi.hProcess)) TerminateProcess(pi.hProcess, 9);
}

// A runtime that lacks an interface the program needs (the stand-in played
// without ICoreWebView2Settings): the same message box, asking for an update,
// and no window left without its page.
void outdated_runtime(const std::wstring& exe) {
    PROCESS_INFORMATION pi = start(exe);
    HWND box = nullptr;
    check(wait_until([&] { return (box = find_window(pi.dwProcessId, L"#32770")) != nullptr; }, 60000),
          "a message box appears");
    if (box != nullptr) {
        wait_until([&] { return !message_box_text(box).empty() && IsWindowVisible(box); });
        check(window_text(box) == to_wide(missing_runtime_title), "titled \"" + to_utf8(window_text(box)) + "\"");
        const std::string text = to_utf8(message_box_text(box));
        check(text.starts_with(outdated_runtime_text), "asking to update the runtime: " + text);
        HWND main = find_window(pi.dwProcessId, main_window_class);
        check(main == nullptr || IsWindowVisible(main) == FALSE, "and no window without its page");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    check(WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0, "the program ends once it is dismissed");
    check(exit_status(pi.hProcess) == 1, "with status 1");
    if (running(pi.hProcess)) TerminateProcess(pi.hProcess, 9);
}

int hold() {
    GetDesktopWindow();
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
    return 0;
}

int list_processes() {
    DWORD ids[4096];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof ids, &bytes)) return 1;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ids[i]);
        if (process == nullptr) continue;
        wchar_t path[MAX_PATH]{};
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, path, &size))
            std::printf("%lu %s\n", static_cast<unsigned long>(ids[i]), to_utf8(path).c_str());
        CloseHandle(process);
    }
    return 0;
}

int end_process(const wchar_t* id) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(id, nullptr, 10)));
    if (process == nullptr) return 1;
    bool ended = TerminateProcess(process, 9) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (argc == 2 && std::wstring_view(argv[1]) == L"hold") return hold();
    if (argc == 2 && std::wstring_view(argv[1]) == L"processes") return list_processes();
    if (argc == 3 && std::wstring_view(argv[1]) == L"end") return end_process(argv[2]);
    if (argc != 3) {
        std::printf("usage: program_driver with-runtime|outdated-runtime|without-runtime PROGRAM\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    if (mode == L"with-runtime") {
        with_runtime(argv[2]);
    } else if (mode == L"without-runtime") {
        without_runtime(argv[2]);
    } else if (mode == L"outdated-runtime") {
        outdated_runtime(argv[2]);
    } else {
        return 2;
    }
    return failures == 0 ? 0 : 1;
}

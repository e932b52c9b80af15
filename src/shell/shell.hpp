#pragma once
// The window shell as the core sees it: one main window with the embedded
// page, a tray icon with a menu, the page's bridge, the event loop. A platform
// backend (gtk/ on Linux) implements it; no toolkit header appears here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "shell/program_services.hpp"
#include "window_layout/window_layout.hpp"

namespace tallyfox_lib::shell {

inline constexpr std::string_view product_name = "Tallyfox";
inline constexpr std::string_view app_identifier = "com.quillon.tallyfox";
inline constexpr std::string_view main_window_label = "main";

struct WindowConfig {
    std::string label{main_window_label};
    std::string title{product_name};
    std::uint32_t inner_width = 420;   // logical px
    std::uint32_t inner_height = 420;  // logical px
    bool resizable = false;
    bool decorated = true;
    bool closable = true;
    bool focused = true;
    bool skip_taskbar = false;
    std::string entry = "index.html";
};

// Operations on one window. Called on the shell's own (UI) thread only;
// failures carry the platform's text.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual const std::string& label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_focused() = 0;
    // Size and place, usable from any thread (it hops to the UI thread).
    virtual window_layout::Window& layout() = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(std::string_view item_id)> on_menu;
    // The left button released over the icon; the right button opens the menu.
    std::function<void()> on_left_click;
};

// A file dialog of the system, modal to the main window.
enum class FileDialogKind { SaveFile, OpenFile, ChooseFolder };

struct FileTypeFilter {
    std::string label;    // "PNG 图片"
    std::string pattern;  // "*.png"
};

struct FileDialogSpec {
    FileDialogKind kind = FileDialogKind::SaveFile;
    std::string title;
    // Offered first; empty: the system's choice.
    std::filesystem::path start_folder;
    // SaveFile only: the name suggested.
    std::string file_name;
    // Empty: every file.
    std::vector<FileTypeFilter> filters;
};

// Runs exactly once, on the UI thread: the path chosen, nothing when the user
// cancelled, or why no dialog could be shown.
using FileDialogDone = std::function<void(Result<std::optional<std::filesystem::path>>)>;

// What the setup hook and the handlers receive; UI thread only.
class App {
public:
    virtual ~App() = default;
    // Null when there is no window of that label.
    virtual ShellWindow* window(std::string_view label) = 0;
    virtual Result<void> create_tray(TraySpec spec) = 0;
    // Ends the event loop; `run` then returns `status`.
    virtual void exit(int status) = 0;
    // Runs `task` on the UI thread, in the order posted; any thread may call it.
    virtual void post_to_ui(std::function<void()> task) = 0;
    // Asks the user `question` in a modal box of the system's with the answers
    // 退出 and 取消; true for 退出.
    virtual bool confirm_quit(std::string_view question) = 0;
};

struct Hooks {
    // Runs once on the UI thread after the main window exists; a failure
    // aborts start-up.
    std::function<Result<void>(App&)> setup;
    // The user asked to close the window; the shell itself keeps it open.
    std::function<void(App&, ShellWindow&)> on_close_request;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Builds the window with the page, runs the setup hook and the event loop.
    // Returns the exit status, or a failure when the shell cannot start.
    virtual Result<int> run(const WindowConfig& config, Dispatcher& dispatcher,
                            ProgramServices program, Hooks hooks) = 0;
};

// Implemented by the platform backend.
Result<std::unique_ptr<Backend>> create_backend();

}  // namespace tallyfox_lib::shell

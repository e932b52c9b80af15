#pragma once
// Window visibility and the tray icon: closing only hides the window, the tray
// brings it back or ends the program.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace tallyfox_lib::shell {

inline constexpr std::string_view tray_id = "main-tray";
inline constexpr std::string_view tray_show_item = "show";
inline constexpr std::string_view tray_quit_item = "quit";

// Shows, un-minimises and focuses the window "main"; each step is tried even
// when an earlier one fails, and failures are ignored. No window: nothing.
void show_main_window(App& app);

// Before "quit": how many results would be lost if the program ended now
// (games neither saved nor kept for the next start).
using QuitCheck = std::function<std::size_t()>;

// "有 N 局结果尚未保存，仍要退出吗？"
std::string unsaved_quit_question(std::size_t unsaved);

// "show" shows the main window, "quit" ends the program with status 0 (after
// asking, when `check` counts results that would be lost).
void handle_tray_menu(App& app, std::string_view item_id, const QuitCheck& check = {});

// A close request is cancelled by the shell and the window hidden instead.
void handle_close_request(App& app, ShellWindow& window);

// Builds the menu and the icon and registers them; a failure is returned.
Result<void> create_main_tray(App& app, QuitCheck check = {});

}  // namespace tallyfox_lib::shell

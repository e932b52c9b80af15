#pragma once
#include "lib/commands.hpp"

namespace tallyfox_lib::window_layout {

// Adds `resize_window` (argument `height`, logical px) for callers of the
// command table, such as tallyfox-bridge: they have no window, and are told
// so once the height is checked. The page resizes its own window through the
// shell's window.resize.
void register_window_commands(CommandTable& table);

}  // namespace tallyfox_lib::window_layout

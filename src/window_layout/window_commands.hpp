#pragma once
#include "lib/commands.hpp"

namespace tallyfox_lib::window_layout {

// Adds `resize_window` (argument `height`, logical px): fits the calling
// window's content to that height. Replies null.
void register_window_commands(CommandTable& table);

}  // namespace tallyfox_lib::window_layout

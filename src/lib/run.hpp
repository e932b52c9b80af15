#pragma once

namespace tallyfox_lib {

// Starts the program: state, commands, window, tray; returns the exit status
// when the program ends.
int run();

}  // namespace tallyfox_lib

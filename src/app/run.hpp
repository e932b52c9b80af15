#pragma once
#include "app/build_identity.hpp"

namespace tallyfox_lib {

// Starts the program: state, commands, window, tray; returns the exit status
// when the program ends.
int run(const BuildIdentity& identity);

}  // namespace tallyfox_lib

#pragma once
#include "lib/commands.hpp"

namespace tallyfox_lib {

// Every command built into the program, from each part that has commands.
CommandTable build_command_table();

}  // namespace tallyfox_lib

#include "app/command_table.hpp"

#include "lcu/connection_commands.hpp"
#include "lcu/game_commands.hpp"
#include "lib/history_commands.hpp"
#include "window_layout/window_commands.hpp"

namespace tallyfox_lib {

CommandTable build_command_table() {
    CommandTable table;
    lcu::register_connection_commands(table);
    lcu::register_game_commands(table);
    register_history_commands(table);
    window_layout::register_window_commands(table);
    return table;
}

}  // namespace tallyfox_lib

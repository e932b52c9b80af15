#pragma once
// The page's game-data commands: capture_champ_select, get_damage_ranking,
// get_game_result and get_match_list.
#include "lib/commands.hpp"

namespace tallyfox_lib::lcu {

void register_game_commands(CommandTable& table);

}  // namespace tallyfox_lib::lcu

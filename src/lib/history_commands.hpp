#pragma once
// Commands that read the history file as a whole: get_history_games, the
// stored games of a time range for the ledger page.
#include <cstdint>

#include "commands.hpp"
#include "records.hpp"

namespace tallyfox_lib {

void register_history_commands(CommandTable& table);

// The reply of get_history_games: {"stored": every game in the history,
// "games": the games with from <= timestamp < to, newest first}. A game keeps
// only what the ledger uses: no champion, no floor accuracy.
Json history_games_reply(const GameHistory& history, std::int64_t from, std::int64_t to);

}  // namespace tallyfox_lib

#pragma once
#include "lib/commands.hpp"

namespace tallyfox_lib {

namespace lcu {
class GameWatcher;
}

// Every command built into the program, from each part that has commands.
CommandTable build_command_table();

// Puts the parts that live beside the commands into the state: the group
// ledger, which hears of every game the history stores. Before the first
// command or game.
void install_parts(AppState& state);

// get_watch_state: where the core's watch over the game client stands
// (GameWatcher::status), for a page that starts listening late, with the
// standing "historyNotices" of a damaged history file as every history reply
// carries them, so the page shows the notice from its start. retry_game
// {gameId}: a game the watcher could not read is asked for once more.
// reconnect: the watch tries discovery and the connection now (the user's
// "重新连接"), and answers as get_watch_state once that try is answered.
void add_watch_command(CommandTable& table, lcu::GameWatcher& watcher);

}  // namespace tallyfox_lib

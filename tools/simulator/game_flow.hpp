#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace tallyfox_sim {

namespace json = boost::json;

// The client's game-flow answers for the game a round plays, shaped like the real client's:
// member names and nesting as recent clients give them, values taken from the round's game
// (the scenario's timeline game with the round's id) and the current summoner.

// GET /lol-gameflow/v1/session. `game_id` is 0 while no game has been made (before champion
// select); the teams are filled once the game has been created on the server (GameStart on).
json::object gameflow_session(const std::string& phase, std::int64_t game_id,
                              const json::object& game, bool with_teams);

// GET /lol-end-of-game/v1/eog-stats-block on the end-of-game screen.
json::object eog_stats_block(std::int64_t game_id, const json::object& game,
                             const json::object& summoner);

}  // namespace tallyfox_sim

#pragma once
// The user's recent games as the client lists them, one MatchSummary each.
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

// How many recent games the list asks the client for.
inline constexpr std::int64_t kMatchListCount = 20;

// The champion the user `user_puuid` played in `game`, or 0.
std::int64_t user_champion(const boost::json::value& game, std::string_view user_puuid);

// Every game of a recent-games answer, in the client's order; "无对局记录"
// when the answer has no array at `games`, member `games`.
Result<std::vector<MatchSummary>> assemble_match_list(const boost::json::value& recent_games,
                                                      std::string_view user_puuid);

// The command: current summoner, then the user's last 20 games.
Result<std::vector<MatchSummary>> get_match_list(AppState& state);

}  // namespace tallyfox_lib::lcu

#pragma once
// The result of a game from the client's end-of-game stats block, for the
// minutes in which the match history does not have the game yet; and the
// correction of such a record once the history has it.
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lcu/game_result.hpp"

namespace tallyfox_lib::lcu {

// The same record the match history gives: the user's team in the block's
// order (the order the client lists it), names by the history's rule (the
// Riot ID's game name when the block has one, else the summoner name, else
// "未知"; broken UTF-8 in a name repaired to U+FFFD), the same statistics read
// as strictly (a value that is not an integer fails the game with
// "对局数据有误：…" naming the member, e.g. stats.GOLD_EARNED; a missing one
// reads as 0), the captured floors when they belong to the
// game (as for the history's record), otherwise the position. The user
// is found by puuid, or by summoner id where the block carries no puuids.
// The block has no start time: the game is taken to have started its length
// before `now_ms`.
Result<GameResult> assemble_eog_result(const boost::json::value& block, std::string_view user_puuid,
                                       std::optional<std::int64_t> user_summoner_id, const FriendSet& friends,
                                       const ChampFloorCapture& capture, std::int64_t now_ms);

// The stored record with the match history's numbers: mode, length, start
// time and the players as the history lists them, while everything the user
// or the program added stays (floors by champion, hasAccurateFloors, and every
// other member of the stored record).
GameResult corrected_record(const GameResult& stored, const GameResult& from_history);

}  // namespace tallyfox_lib::lcu

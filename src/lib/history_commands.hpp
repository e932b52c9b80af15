#pragma once
// Commands that read the history file as a whole: get_history_games, the
// stored games of a time range for the ledger page; get_history_notices,
// {"historyNotices": [...]} (always present) for pages that show no stored
// game; dismiss_history_notices, which ends the notices of damaged files; and
// settle_game / settle_games, which store who pays in one game or in many.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "lib/history.hpp"
#include "lib/records.hpp"

namespace tallyfox_lib {

void register_history_commands(CommandTable& table);

// The reply of get_history_games: {"stored": every game in the history,
// "games": the games with from <= timestamp < to, newest first}. Years of
// games are megabytes on the way to the page, so a game is an array of only
// what the ledger uses:
//   [gameId, gameMode, gameDuration, timestamp, [player, ...], settlement]
//   player: [summonerName, damage, damageTaken, goldEarned, kills, deaths,
//            assists, floor, flags]   flags: 1 friend, 2 the user
//   settlement: the stored settlement object as in the record
//            ({"rule","mode","payers","groups","settledAt"}), null while the
//            game is not settled
// A game not yet settled keeps the players who are not friends with their
// numbers (a rule may average over the whole team) but not their names, which
// the ledger never shows; a settled game, never judged again, carries only
// its friends.
// The reply also carries "version", what tells this content of the file
// apart; a call with "unless": that version, while the file is unchanged, is
// answered {"unchanged": true, "version": ...} without reading the file, so a
// page that kept the games need not fetch them again.
// Replies of commands that read the history also carry
//   "historyNotices": [{"unreadable": n, "copy": "<file name>", "text": "<for the user>"}]
// while a damaged file's notice stands; the member is absent otherwise.
// The reply's JSON text, written without a tree of values.
std::string history_games_reply(const GameHistory& history, std::int64_t from, std::int64_t to);
Json history_notices_json(const std::vector<HistoryNotice>& notices);
void add_history_notices(Json& reply, const std::vector<HistoryNotice>& notices);

// The arguments of settle_game: {gameId, rule, mode, payers, groups,
// resettle?, stake?}. settledAt is the core's, never the caller's; stake is
// the game's red envelope in fen (absent: 0, count only), at most kMaxStake.
inline constexpr std::int64_t kMaxStake = 100000000;
struct SettleRequest {
    std::int64_t gameId = 0;
    Settlement settlement;
    bool resettle = false;
};
Result<SettleRequest> read_settle_request(const Json& args, std::string_view command = "settle_game");

// The arguments of settle_games: {"games": [settle_game's arguments, ...],
// "resettle"?: false}; the batch's resettle holds for every game that does
// not carry its own. A game whose arguments are invalid is that entry's
// failure only; the call fails when games is not an array.
struct SettleBatchEntry {
    std::optional<std::int64_t> gameId;  // where the entry names a valid one
    std::optional<SettleItem> request;   // empty: `error` says why
    std::string error;
};
Result<std::vector<SettleBatchEntry>> read_settle_batch(const Json& args);

}  // namespace tallyfox_lib

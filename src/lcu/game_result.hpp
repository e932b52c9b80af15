#pragma once
// Turns one game of the client's match history into a GameResult: the user's
// team in participant order, named, with friends, the user and pick floors.
//
// The read_* and assemble_* functions work on answers already fetched and touch
// neither the network nor shared state; the request functions below them are a
// thin sequence of ClientApi calls around them.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/history.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

class ClientApi;

using FriendSet = std::set<std::string, std::less<>>;

// The member `puuid` of a current-summoner answer (possibly empty), or
// "无法获取 PUUID" when it is not a JSON text.
Result<std::string> read_user_puuid(const boost::json::value& summoner);

// The `gameId` of the first game of a recent-games answer, or
// "没有找到最近的对局记录"; an id the page cannot name (not positive, or
// above 2^53-1) is refused with "对局编号无效：<id>".
Result<std::int64_t> read_latest_game_id(const boost::json::value& recent_games);

// "对局编号无效：<id>" unless `id` is one a game can have.
Result<void> check_game_id(std::int64_t id);

// The game that just ended as a "/lol-gameflow/v1/session" answer names it
// (`gameData.gameId`, only while its `phase` shows the end of a game), or as a
// "/lol-end-of-game/v1/eog-stats-block" answer names it (`gameId`): only an
// integer above 0 names a game.
std::optional<std::int64_t> read_session_game_id(const boost::json::value& session);
std::optional<std::int64_t> read_eog_game_id(const boost::json::value& eog_stats);

// The game whose ranking may be built: the match history's first game, which
// must be the one the client names as just ended, when it names one. Without
// one (the user asks for the last game outside the end of a game) the first
// game is the most recent. "对局记录尚未更新" while the history still leads
// with another game (it lags behind the end of a game).
inline constexpr std::string_view kHistoryNotUpdated = "对局记录尚未更新";
Result<std::int64_t> match_ended_game(std::optional<std::int64_t> ended, std::int64_t latest);

// Whether captured floors count for a game whose user's team plays
// `team_champions`: the capture must come from that game's champion select
// (its gameId, or 0 for a custom game whose captured champions are exactly the
// team's) and hold every champion of the team. Otherwise every floor is the
// player's position: floors are never half captured, half positions.
bool floors_belong_to_game(const ChampFloorCapture& capture, std::int64_t game_id,
                           const std::vector<std::int64_t>& team_champions);

// The puuids of a friend-list answer; anything but an array gives none.
FriendSet read_friend_set(const boost::json::value& friends);

// Builds the result of the game answer `game` for the user `user_puuid`, with
// the captured floors when they belong to the game, otherwise positions. A
// statistic the client sent as anything but an integer in range fails the
// game ("对局数据有误：..." naming the member): a 0 in its place would pick
// the payer. A missing one reads as 0.
Result<GameResult> assemble_game_result(std::int64_t game_id, std::string_view user_puuid,
                                        const FriendSet& friends, const boost::json::value& game,
                                        const ChampFloorCapture& capture);

// The member `key` of `container` as the record keeps it: absent (or no
// container) reads as 0; present, it must be a JSON integer in the signed
// 64-bit range, else "对局数据有误：玩家“<who>”的 <field> 不是有效的整数（收到 …）"
// (without the player part when `who` is empty).
Result<std::int64_t> strict_integer(const boost::json::value* container, std::string_view key,
                                    std::string_view who, std::string_view field);

// A value the client sent, short and printable for the failure's sentence.
std::string sent_text(const boost::json::value& v);

// "/lol-match-history/v1/products/lol/<puuid>/matches?begIndex=0&endIndex=<count>".
// The puuid is the client's own text: characters outside [A-Za-z0-9_~-] are
// percent-encoded so that it can only ever fill its one path segment.
std::string recent_games_path(std::string_view puuid, std::int64_t count);

// Three requests, in this order: current summoner, friend list, the game.
// A failing friend list fails the whole: an empty friend set would read as
// "nobody pays" and be stored as such.
Result<GameResult> build_game_result(const ClientApi& api, const ChampFloorCapture& capture,
                                     std::int64_t game_id);

// A game that has ended, and why it could not be saved: a failed save does not
// fail the game, which is shown all the same.
struct EndedGame {
    GameResult game;
    std::optional<Failure> save_failure;
};

// The record of a game that has ended: the stored one when the history file
// holds the game (never rebuilt, whatever has been captured since), otherwise
// built from the client with `capture` and recorded.
Result<EndedGame> record_ended_game(AppState& state, const ClientApi& api, const ChampFloorCapture& capture,
                                    std::int64_t game_id);

// The game that just ended (record_ended_game); fails while the match history
// does not lead with it.
Result<EndedGame> get_damage_ranking(AppState& state);

// A game by id: the stored record when the history file has one (the client is
// then not contacted), otherwise built anew with position floors and not stored.
// Fails when the history file exists but cannot be read: a game that may be
// stored there is not passed off as built anew.
Result<GameResult> get_game_result(AppState& state, std::int64_t game_id,
                                   std::vector<HistoryNotice>* notices = nullptr);

}  // namespace tallyfox_lib::lcu

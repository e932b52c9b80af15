#include "lcu/eog_result.hpp"

#include <map>
#include <vector>

#include "lcu/credentials.hpp"
#include "lcu/json_read.hpp"
#include "lcu/queues.hpp"

namespace tallyfox_lib::lcu {

namespace {

constexpr std::string_view kUnknownName = "未知";

bool same_player(std::string_view a, std::string_view b) { return !a.empty() && a == b; }

// A name the block carries with broken UTF-8 is still that player's name: each
// ill-formed sequence becomes U+FFFD and the game ranks as usual.
std::string repaired(std::string_view text) {
    return is_valid_utf8(text) ? std::string(text) : decode_utf8_lossy(text);
}

std::string eog_name(const boost::json::value& player) {
    if (auto name = text_member(player, "riotIdGameName")) return repaired(*name);
    if (auto name = text_member(player, "summonerName")) return repaired(*name);
    return std::string(kUnknownName);
}

// The statistics the record keeps, under the block's names; a failure names
// the member as the block spells it.
struct Stat {
    std::int64_t PlayerData::*field;
    std::string_view key;
    std::string_view label;
};
constexpr Stat kStats[] = {
    {&PlayerData::damage, "TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", "stats.TOTAL_DAMAGE_DEALT_TO_CHAMPIONS"},
    {&PlayerData::damageTaken, "TOTAL_DAMAGE_TAKEN", "stats.TOTAL_DAMAGE_TAKEN"},
    {&PlayerData::goldEarned, "GOLD_EARNED", "stats.GOLD_EARNED"},
    {&PlayerData::kills, "CHAMPIONS_KILLED", "stats.CHAMPIONS_KILLED"},
    {&PlayerData::deaths, "NUM_DEATHS", "stats.NUM_DEATHS"},
    {&PlayerData::assists, "ASSISTS", "stats.ASSISTS"},
};

// The numbers of one row, as strictly as the history's: a value that is not
// an integer fails the game (a 0 in its place would pick the payer); a missing
// one reads as 0.
Result<void> read_row_numbers(const boost::json::value& player, PlayerData& row) {
    auto champion = strict_integer(&player, "championId", row.summonerName, "championId");
    if (!champion) return champion.failure();
    row.championId = *champion;
    const auto* stats = member(player, "stats");
    if (stats != nullptr && !stats->is_object())
        return fail(FailureKind::BadGameData, "对局数据有误：玩家“" + row.summonerName + "”的 stats 不是对象（收到 " + sent_text(*stats) + "）");
    for (const auto& stat : kStats) {
        auto value = strict_integer(stats, stat.key, row.summonerName, stat.label);
        if (!value) return value.failure();
        row.*stat.field = *value;
    }
    return {};
}

bool is_user(const boost::json::value& player, std::string_view user_puuid,
             std::optional<std::int64_t> user_summoner_id) {
    const auto puuid = text_member(player, "puuid");
    if (puuid && !puuid->empty()) return same_player(*puuid, user_puuid);
    // Older blocks carry no puuids: the summoner id is the only tie to the user.
    return user_summoner_id && *user_summoner_id > 0 && integer_member(player, "summonerId") == user_summoner_id;
}

}  // namespace

Result<GameResult> assemble_eog_result(const boost::json::value& block, std::string_view user_puuid,
                                       std::optional<std::int64_t> user_summoner_id, const FriendSet& friends,
                                       const ChampFloorCapture& capture, std::int64_t now_ms) {
    GameResult result;
    auto game_id = read_eog_game_id(block);
    if (!game_id) return fail(FailureKind::NoGames, "没有找到最近的对局记录");
    result.gameId = *game_id;
    if (auto mode = text_member(block, "gameMode")) result.gameMode = *mode;
    result.queueId = read_queue_id(block);
    auto length = strict_integer(&block, "gameLength", {}, "gameLength");
    if (!length) return length.failure();
    result.gameDuration = *length;
    // A length no game has must not wrap the start time around.
    std::int64_t length_ms = 0;
    if (__builtin_mul_overflow(result.gameDuration, 1000, &length_ms) ||
        __builtin_sub_overflow(now_ms, length_ms, &result.timestamp))
        result.timestamp = now_ms;

    const auto* teams = array_member(block, "teams");
    if (teams == nullptr) return fail(FailureKind::IncompleteGameData, "无参与者数据");

    const boost::json::value* user = nullptr;
    const boost::json::array* user_team = nullptr;
    for (const auto& team : *teams) {
        const auto* players = array_member(team, "players");
        if (players == nullptr) continue;
        for (const auto& player : *players) {
            if (is_user(player, user_puuid, user_summoner_id)) {
                user = &player;
                user_team = players;
                break;
            }
        }
        if (user != nullptr) break;
    }
    if (user == nullptr) return fail(FailureKind::IncompleteGameData, "无法找到当前玩家");

    // Arena lists its teams of two or three as subteams: the user's side is
    // the user's subteam, where the block names one.
    const auto subteam = integer_member(*user, "playerSubteamId");
    std::vector<const boost::json::value*> rows;
    for (const auto& player : *user_team) {
        if (subteam && *subteam > 0 && integer_member(player, "playerSubteamId") != subteam) continue;
        rows.push_back(&player);
    }

    std::vector<std::int64_t> team_champions;
    for (const auto* player : rows) {
        PlayerData row;
        row.summonerName = eog_name(*player);
        if (auto numbers = read_row_numbers(*player, row); !numbers) return numbers.failure();
        row.isMe = player == user;
        const std::string_view puuid = text_member(*player, "puuid").value_or(std::string_view());
        row.isFriend = row.isMe || (!puuid.empty() && friends.find(puuid) != friends.end());
        team_champions.push_back(row.championId);
        result.players.push_back(std::move(row));
    }

    result.hasAccurateFloors = floors_belong_to_game(capture, result.gameId, team_champions);
    std::uint64_t position = 0;
    for (auto& row : result.players)
        row.floor = result.hasAccurateFloors ? capture.floors.at(row.championId) : ++position;
    return result;
}

GameResult corrected_record(const GameResult& stored, const GameResult& from_history) {
    GameResult corrected = stored;
    corrected.gameMode = from_history.gameMode;
    corrected.gameDuration = from_history.gameDuration;
    corrected.timestamp = from_history.timestamp;
    if (from_history.queueId) corrected.queueId = from_history.queueId;
    std::map<std::int64_t, std::uint64_t> floor_of;
    for (const auto& p : stored.players) floor_of.emplace(p.championId, p.floor);
    corrected.players = from_history.players;
    for (std::size_t i = 0; i < corrected.players.size(); ++i) {
        auto& row = corrected.players[i];
        // Floors captured in champion select belong to the champion; position
        // floors follow the history's (participant) order.
        if (stored.hasAccurateFloors) {
            if (auto it = floor_of.find(row.championId); it != floor_of.end()) row.floor = it->second;
        } else {
            row.floor = i + 1;
        }
    }
    return corrected;
}

}  // namespace tallyfox_lib::lcu

#include "eog_result.hpp"

#include <map>
#include <vector>

#include "json_read.hpp"

namespace tallyfox_lib::lcu {

namespace {

constexpr std::string_view kUnknownName = "未知";

bool same_player(std::string_view a, std::string_view b) { return !a.empty() && a == b; }

std::string eog_name(const boost::json::value& player) {
    if (auto name = text_member(player, "riotIdGameName")) return std::string(*name);
    if (auto name = text_member(player, "summonerName")) return std::string(*name);
    return std::string(kUnknownName);
}

std::int64_t eog_stat(const boost::json::value& player, std::string_view key) {
    const auto* stats = member(player, "stats");
    return stats != nullptr ? integer_member_or_zero(*stats, key) : 0;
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
    if (!game_id) return fail("没有找到最近的对局记录");
    result.gameId = *game_id;
    if (auto mode = text_member(block, "gameMode")) result.gameMode = *mode;
    result.gameDuration = integer_member_or_zero(block, "gameLength");
    result.timestamp = now_ms - result.gameDuration * 1000;

    const auto* teams = array_member(block, "teams");
    if (teams == nullptr) return fail("无参与者数据");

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
    if (user == nullptr) return fail("无法找到当前玩家");

    // Arena lists pairs: the user's side is the user's subteam, where the block names one.
    const auto subteam = integer_member(*user, "playerSubteamId");
    std::vector<const boost::json::value*> rows;
    for (const auto& player : *user_team) {
        if (subteam && *subteam > 0 && integer_member(player, "playerSubteamId") != subteam) continue;
        rows.push_back(&player);
    }

    std::vector<std::int64_t> team_champions;
    for (const auto* player : rows) team_champions.push_back(integer_member_or_zero(*player, "championId"));
    const ChampFloors floors =
        floors_belong_to_game(capture, result.gameId, team_champions) ? capture.floors : ChampFloors{};

    std::uint64_t position = 0;
    for (const auto* player : rows) {
        ++position;
        PlayerData row;
        row.summonerName = eog_name(*player);
        row.championId = integer_member_or_zero(*player, "championId");
        row.damage = eog_stat(*player, "TOTAL_DAMAGE_DEALT_TO_CHAMPIONS");
        row.damageTaken = eog_stat(*player, "TOTAL_DAMAGE_TAKEN");
        row.goldEarned = eog_stat(*player, "GOLD_EARNED");
        row.kills = eog_stat(*player, "CHAMPIONS_KILLED");
        row.deaths = eog_stat(*player, "NUM_DEATHS");
        row.assists = eog_stat(*player, "ASSISTS");
        row.isMe = player == user;
        const std::string_view puuid = text_member(*player, "puuid").value_or(std::string_view());
        auto floor = floors.find(row.championId);
        row.floor = floor != floors.end() ? floor->second : position;
        row.isFriend = row.isMe || (!puuid.empty() && friends.find(puuid) != friends.end());
        result.players.push_back(std::move(row));
    }
    result.hasAccurateFloors = !floors.empty();
    return result;
}

GameResult corrected_record(const GameResult& stored, const GameResult& from_history) {
    GameResult corrected = stored;
    corrected.gameMode = from_history.gameMode;
    corrected.gameDuration = from_history.gameDuration;
    corrected.timestamp = from_history.timestamp;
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

#include "game_result.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "../lib/history.hpp"
#include "client_api.hpp"
#include "json_read.hpp"

namespace tallyfox_lib::lcu {

namespace {

constexpr std::string_view kUnknownName = "未知";

struct Identity {
    std::string name;
    std::string puuid;
};

// An empty puuid identifies nobody: a participant without identity, or a friend
// entry without one, must not be taken for the user or a friend.
bool same_player(std::string_view a, std::string_view b) { return !a.empty() && a == b; }

std::string identity_name(const boost::json::value* player) {
    if (player == nullptr) return std::string(kUnknownName);
    // gameName wins even when empty: recent clients leave summonerName empty
    // and an empty gameName is what the client shows for that player.
    if (auto game_name = text_member(*player, "gameName")) return std::string(*game_name);
    if (auto summoner_name = text_member(*player, "summonerName"))
        return std::string(*summoner_name);
    return std::string(kUnknownName);
}

std::map<std::int64_t, Identity> read_identities(const boost::json::array& identities) {
    std::map<std::int64_t, Identity> by_number;
    for (const auto& entry : identities) {
        const auto number = integer_member_or_zero(entry, "participantId");
        const auto* player = member(entry, "player");
        Identity identity{identity_name(player), {}};
        if (player != nullptr)
            if (auto puuid = text_member(*player, "puuid")) identity.puuid = *puuid;
        by_number[number] = std::move(identity);
    }
    return by_number;
}

std::int64_t stat(const boost::json::value* stats, std::string_view key) {
    return stats != nullptr ? integer_member_or_zero(*stats, key) : 0;
}

struct TeamEntry {
    std::int64_t number;
    const boost::json::value* participant;
};

}  // namespace

Result<std::string> read_user_puuid(const boost::json::value& summoner) {
    auto puuid = text_member(summoner, "puuid");
    if (!puuid) return fail("无法获取 PUUID");
    return std::string(*puuid);
}

Result<std::int64_t> read_latest_game_id(const boost::json::value& recent_games) {
    const auto* outer = member(recent_games, "games");
    const auto* games = outer != nullptr ? array_member(*outer, "games") : nullptr;
    if (games == nullptr || games->empty()) return fail("没有找到最近的对局记录");
    auto game_id = integer_member(games->front(), "gameId");
    if (!game_id) return fail("没有找到最近的对局记录");
    return *game_id;
}

std::optional<std::int64_t> read_session_game_id(const boost::json::value& session) {
    // Outside the end of a game the session names the game being set up or
    // played, not one that ended.
    const auto phase = text_member(session, "phase");
    if (!phase || (*phase != "PreEndOfGame" && *phase != "WaitingForStats" && *phase != "EndOfGame"))
        return std::nullopt;
    const auto* game_data = member(session, "gameData");
    auto id = game_data != nullptr ? integer_member(*game_data, "gameId") : std::nullopt;
    if (!id || *id <= 0) return std::nullopt;
    return id;
}

std::optional<std::int64_t> read_eog_game_id(const boost::json::value& eog_stats) {
    auto id = integer_member(eog_stats, "gameId");
    if (!id || *id <= 0) return std::nullopt;
    return id;
}

Result<std::int64_t> match_ended_game(std::optional<std::int64_t> ended, std::int64_t latest) {
    if (ended && *ended != latest) return fail(std::string(kHistoryNotUpdated));
    return latest;
}

ChampFloors floors_for_game(const ChampFloorCapture& capture, std::int64_t game_id) {
    if (game_id <= 0 || capture.game_id != game_id || !capture.complete) return {};
    return capture.floors;
}

FriendSet read_friend_set(const boost::json::value& friends) {
    FriendSet set;
    const auto* list = friends.if_array();
    if (list == nullptr) return set;
    for (const auto& entry : *list)
        if (auto puuid = text_member(entry, "puuid"); puuid && !puuid->empty())
            set.emplace(*puuid);
    return set;
}

Result<GameResult> assemble_game_result(std::int64_t game_id, std::string_view user_puuid,
                                        const FriendSet& friends, const boost::json::value& game,
                                        const ChampFloors& floors) {
    GameResult result;
    result.gameId = game_id;
    if (auto mode = text_member(game, "gameMode")) result.gameMode = *mode;
    result.gameDuration = integer_member_or_zero(game, "gameDuration");
    result.timestamp = integer_member_or_zero(game, "gameCreation");

    const auto* participants = array_member(game, "participants");
    if (participants == nullptr) return fail("无参与者数据");
    const auto* identities = array_member(game, "participantIdentities");
    if (identities == nullptr) return fail("无身份数据");

    const auto by_number = read_identities(*identities);

    // Identities in array order; each number counts with the entry recorded last for it.
    std::optional<std::int64_t> user_number;
    for (const auto& entry : *identities) {
        const auto number = integer_member_or_zero(entry, "participantId");
        if (same_player(by_number.at(number).puuid, user_puuid)) {
            user_number = number;
            break;
        }
    }
    if (!user_number) return fail("无法找到当前玩家");

    std::optional<std::int64_t> user_team;
    for (const auto& participant : *participants) {
        if (integer_member(participant, "participantId") == user_number) {
            user_team = integer_member(participant, "teamId");
            break;
        }
    }
    if (!user_team) return fail("无法确定队伍");

    std::vector<TeamEntry> team;
    for (const auto& participant : *participants)
        if (integer_member(participant, "teamId") == user_team)
            team.push_back({integer_member_or_zero(participant, "participantId"), &participant});
    std::stable_sort(team.begin(), team.end(),
                     [](const TeamEntry& a, const TeamEntry& b) { return a.number < b.number; });

    result.players.reserve(team.size());
    std::uint64_t position = 0;
    for (const auto& [number, participant] : team) {
        ++position;
        PlayerData row;
        std::string_view puuid;
        if (auto it = by_number.find(number); it != by_number.end()) {
            row.summonerName = it->second.name;
            puuid = it->second.puuid;
        } else {
            row.summonerName = kUnknownName;
        }
        row.championId = integer_member_or_zero(*participant, "championId");
        const auto* stats = member(*participant, "stats");
        row.damage = stat(stats, "totalDamageDealtToChampions");
        row.damageTaken = stat(stats, "totalDamageTaken");
        row.goldEarned = stat(stats, "goldEarned");
        row.kills = stat(stats, "kills");
        row.deaths = stat(stats, "deaths");
        row.assists = stat(stats, "assists");
        row.isMe = same_player(puuid, user_puuid);
        auto floor = floors.find(row.championId);
        row.floor = floor != floors.end() ? floor->second : position;
        row.isFriend = row.isMe || (!puuid.empty() && friends.find(puuid) != friends.end());
        result.players.push_back(std::move(row));
    }
    result.hasAccurateFloors = !floors.empty();
    return result;
}

std::string recent_games_path(std::string_view puuid, std::int64_t count) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = "/lol-match-history/v1/products/lol/";
    for (unsigned char c : puuid) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
        if (plain) {
            path += static_cast<char>(c);
        } else {
            path += '%';
            path += kHex[c >> 4];
            path += kHex[c & 0xF];
        }
    }
    path += "/matches?begIndex=0&endIndex=";
    path += std::to_string(count);
    return path;
}

Result<GameResult> build_game_result(const ClientApi& api, const ChampFloors& floors,
                                     std::int64_t game_id) {
    auto summoner = api.get("/lol-summoner/v1/current-summoner");
    if (!summoner) return summoner.failure();
    auto puuid = read_user_puuid(*summoner);
    if (!puuid) return puuid.failure();

    auto friends = api.get("/lol-chat/v1/friends");
    if (!friends) return friends.failure();

    auto game = api.get("/lol-match-history/v1/games/" + std::to_string(game_id));
    if (!game) return game.failure();
    return assemble_game_result(game_id, *puuid, read_friend_set(*friends), *game, floors);
}

namespace {

// The game-flow session names the game while its end is on show; the stats
// block still does when the session has moved on. Both answer 404 when there
// is no such thing, which names no game; any other failure is the ranking's.
Result<std::optional<std::int64_t>> ended_game_id(const ClientApi& api) {
    auto session = api.get_if_found("/lol-gameflow/v1/session");
    if (!session) return session.failure();
    if (*session)
        if (auto id = read_session_game_id(**session)) return id;
    auto eog_stats = api.get_if_found("/lol-end-of-game/v1/eog-stats-block");
    if (!eog_stats) return eog_stats.failure();
    if (*eog_stats) return read_eog_game_id(**eog_stats);
    return std::optional<std::int64_t>();
}

Result<std::int64_t> latest_game_id(const ClientApi& api) {
    auto summoner = api.get("/lol-summoner/v1/current-summoner");
    if (!summoner) return summoner.failure();
    auto puuid = read_user_puuid(*summoner);
    if (!puuid) return puuid.failure();
    auto recent = api.get(recent_games_path(*puuid, 1));
    if (!recent) return recent.failure();
    return read_latest_game_id(*recent);
}

}  // namespace

Result<GameResult> get_damage_ranking(AppState& state, std::string* history_error,
                                      std::vector<HistoryNotice>* notices) {
    auto api = acquire_client(state);
    if (!api) return api.failure();
    // A copy: a capture may replace the stored floors while this game is built.
    const ChampFloorCapture capture = state.champ_floors();

    const auto ended = ended_game_id(*api);
    if (!ended) return ended.failure();
    auto latest = latest_game_id(*api);
    if (!latest) return latest.failure();
    // The history lags behind the end of a game: its first game may still be
    // the one before, which must be neither shown nor stored as this one.
    auto game_id = match_ended_game(*ended, *latest);
    if (!game_id) return game_id.failure();

    auto result = build_game_result(*api, floors_for_game(capture, *game_id), *game_id);
    if (!result) return result;
    auto saved = save_to_history(state, *result, notices);
    if (!saved && history_error) *history_error = saved.error();
    return result;
}

Result<GameResult> get_game_result(AppState& state, std::int64_t game_id,
                                   std::vector<HistoryNotice>* notices) {
    auto stored = lookup_in_history(state, game_id);
    if (!stored) return stored.failure();
    if (notices) *notices = std::move(stored->notices);
    if (stored->game) return std::move(*stored->game);
    auto api = acquire_client(state);
    if (!api) return api.failure();
    return build_game_result(*api, ChampFloors{}, game_id);
}

}  // namespace tallyfox_lib::lcu

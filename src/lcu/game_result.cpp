#include "lcu/game_result.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include <boost/json/serialize.hpp>

#include "lib/history.hpp"
#include "lib/unsaved_games.hpp"
#include "lcu/client_api.hpp"
#include "lcu/json_read.hpp"
#include "lcu/queues.hpp"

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

// An Arena team (two or three players) is a subteam; the history names it in
// the participant's stats, or beside them. Only a number above 0 names one.
std::optional<std::int64_t> subteam_of(const boost::json::value& participant) {
    std::optional<std::int64_t> id;
    if (const auto* stats = member(participant, "stats")) id = integer_member(*stats, "playerSubteamId");
    if (!id) id = integer_member(participant, "playerSubteamId");
    if (!id || *id <= 0) return std::nullopt;
    return id;
}

struct TeamEntry {
    std::int64_t number;
    const boost::json::value* participant;
};

}  // namespace

// A short, printable form of a value the client sent, for the details line.
std::string sent_text(const boost::json::value& v) {
    std::string text;
    if (v.is_double()) {
        // "12.5", not the serializer's "1.25E1": the user may read it.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get_double());
        text.assign(buf, r.ptr);
    } else {
        text = boost::json::serialize(v);
    }
    constexpr std::size_t kMax = 40;
    if (text.size() <= kMax) return text;
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return text.substr(0, cut) + "…";
}

namespace {

Failure bad_number(std::string_view who, std::string_view field, const boost::json::value& sent) {
    std::string text = "对局数据有误：";
    if (!who.empty()) text += "玩家“" + std::string(who) + "”的 ";
    text += std::string(field) + " 不是有效的整数（收到 " + sent_text(sent) + "）";
    return fail(FailureKind::BadGameData, std::move(text));
}

}  // namespace

// A number the record keeps: absent reads as 0 (the client leaves some out);
// present, it must be a JSON integer in the signed 64-bit range.
Result<std::int64_t> strict_integer(const boost::json::value* container, std::string_view key,
                                    std::string_view who, std::string_view field) {
    const auto* v = container != nullptr ? member(*container, key) : nullptr;
    if (v == nullptr) return std::int64_t{0};
    if (auto i = integer_value(v)) return *i;
    return bad_number(who, field, *v);
}

Result<std::string> read_user_puuid(const boost::json::value& summoner) {
    auto puuid = text_member(summoner, "puuid");
    if (!puuid) return fail(FailureKind::NoAccount, "无法获取 PUUID");
    return std::string(*puuid);
}

Result<void> check_game_id(std::int64_t id) {
    if (!is_valid_game_id(id)) return fail(FailureKind::BadGameId, "对局编号无效：" + std::to_string(id));
    return {};
}

Result<std::int64_t> read_latest_game_id(const boost::json::value& recent_games) {
    const auto* outer = member(recent_games, "games");
    const auto* games = outer != nullptr ? array_member(*outer, "games") : nullptr;
    if (games == nullptr || games->empty()) return fail(FailureKind::NoGames, "没有找到最近的对局记录");
    auto game_id = integer_member(games->front(), "gameId");
    if (!game_id) return fail(FailureKind::NoGames, "没有找到最近的对局记录");
    if (auto valid = check_game_id(*game_id); !valid) return valid.failure();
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
    if (ended && *ended != latest) return fail(FailureKind::HistoryNotUpdated, std::string(kHistoryNotUpdated));
    return latest;
}

bool floors_belong_to_game(const ChampFloorCapture& capture, std::int64_t game_id,
                           const std::vector<std::int64_t>& team_champions) {
    if (capture.floors.empty() || team_champions.empty()) return false;
    for (auto champion : team_champions)
        if (!capture.floors.contains(champion)) return false;
    if (game_id > 0 && capture.game_id == game_id) return true;
    // A custom game's champion select names no game (gameId 0): only a capture
    // of exactly these champions can be its own.
    if (capture.game_id != 0) return false;
    const std::set<std::int64_t> team(team_champions.begin(), team_champions.end());
    return team.size() == capture.floors.size();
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
                                        const ChampFloorCapture& capture) {
    GameResult result;
    result.gameId = game_id;
    if (auto mode = text_member(game, "gameMode")) result.gameMode = *mode;
    result.queueId = read_queue_id(game);
    auto duration = strict_integer(&game, "gameDuration", {}, "gameDuration");
    if (!duration) return duration.failure();
    result.gameDuration = *duration;
    auto created = strict_integer(&game, "gameCreation", {}, "gameCreation");
    if (!created) return created.failure();
    result.timestamp = *created;

    const auto* participants = array_member(game, "participants");
    if (participants == nullptr) return fail(FailureKind::IncompleteGameData, "无参与者数据");
    const auto* identities = array_member(game, "participantIdentities");
    if (identities == nullptr) return fail(FailureKind::IncompleteGameData, "无身份数据");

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
    if (!user_number) return fail(FailureKind::IncompleteGameData, "无法找到当前玩家");

    std::optional<std::int64_t> user_team;
    std::optional<std::int64_t> user_subteam;
    for (const auto& participant : *participants) {
        if (integer_member(participant, "participantId") == user_number) {
            user_team = integer_member(participant, "teamId");
            user_subteam = subteam_of(participant);
            break;
        }
    }
    if (!user_team) return fail(FailureKind::IncompleteGameData, "无法确定队伍");

    std::vector<TeamEntry> team;
    for (const auto& participant : *participants)
        if (integer_member(participant, "teamId") == user_team &&
            (!user_subteam || subteam_of(participant) == user_subteam))
            team.push_back({integer_member_or_zero(participant, "participantId"), &participant});
    std::stable_sort(team.begin(), team.end(),
                     [](const TeamEntry& a, const TeamEntry& b) { return a.number < b.number; });

    struct Stat {
        std::int64_t PlayerData::*field;
        std::string_view key;
        std::string_view label;
    };
    static constexpr Stat kStats[] = {
        {&PlayerData::damage, "totalDamageDealtToChampions", "stats.totalDamageDealtToChampions"},
        {&PlayerData::damageTaken, "totalDamageTaken", "stats.totalDamageTaken"},
        {&PlayerData::goldEarned, "goldEarned", "stats.goldEarned"},
        {&PlayerData::kills, "kills", "stats.kills"},
        {&PlayerData::deaths, "deaths", "stats.deaths"},
        {&PlayerData::assists, "assists", "stats.assists"},
    };

    result.players.reserve(team.size());
    std::vector<std::int64_t> champions;
    for (const auto& [number, participant] : team) {
        PlayerData row;
        std::string_view puuid;
        if (auto it = by_number.find(number); it != by_number.end()) {
            row.summonerName = it->second.name;
            puuid = it->second.puuid;
        } else {
            row.summonerName = kUnknownName;
        }
        auto champion = strict_integer(participant, "championId", row.summonerName, "championId");
        if (!champion) return champion.failure();
        row.championId = *champion;
        const auto* stats = member(*participant, "stats");
        if (stats != nullptr && !stats->is_object()) {
            std::string text = "对局数据有误：玩家“" + row.summonerName + "”的 stats 不是对象（收到 " +
                               sent_text(*stats) + "）";
            return fail(FailureKind::BadGameData, std::move(text));
        }
        for (const auto& stat : kStats) {
            auto value = strict_integer(stats, stat.key, row.summonerName, stat.label);
            if (!value) return value.failure();
            row.*stat.field = *value;
        }
        row.isMe = same_player(puuid, user_puuid);
        row.isFriend = row.isMe || (!puuid.empty() && friends.find(puuid) != friends.end());
        champions.push_back(row.championId);
        result.players.push_back(std::move(row));
    }

    result.hasAccurateFloors = floors_belong_to_game(capture, game_id, champions);
    std::uint64_t position = 0;
    for (auto& row : result.players)
        row.floor = result.hasAccurateFloors ? capture.floors.at(row.championId) : ++position;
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

Result<GameResult> build_game_result(const ClientApi& api, const ChampFloorCapture& capture,
                                     std::int64_t game_id) {
    auto summoner = api.get("/lol-summoner/v1/current-summoner");
    if (!summoner) return summoner.failure();
    auto puuid = read_user_puuid(*summoner);
    if (!puuid) return puuid.failure();

    auto friends = api.get("/lol-chat/v1/friends");
    if (!friends) return friends.failure();

    auto game = api.get("/lol-match-history/v1/games/" + std::to_string(game_id), FailureKind::GameNotFound);
    if (!game) return game.failure();
    return assemble_game_result(game_id, *puuid, read_friend_set(*friends), *game, capture);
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

Result<EndedGame> get_damage_ranking(AppState& state) {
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

    return record_ended_game(state, *api, capture, *game_id);
}

Result<EndedGame> record_ended_game(AppState& state, const ClientApi& api, const ChampFloorCapture& capture,
                                    std::int64_t game_id) {
    if (auto valid = check_game_id(game_id); !valid) return valid.failure();
    // Stored games are served as stored: rebuilding would judge the game anew
    // with whatever has been captured since and could name another payer.
    if (auto stored = find_in_history(state, game_id)) return EndedGame{std::move(*stored), std::nullopt};
    // Recorded already, its save still failing: the record that waits (with
    // any settlement made since) is the one shown.
    // Asked for again, it is tried again: the fault may be mended by now.
    if (auto waiting = unsaved_games(state).get(game_id)) {
        auto stored = store_waiting_game(state, waiting->record, std::chrono::milliseconds(150));
        if (!stored) {
            unsaved_games(state).note_failure(game_id, stored.failure());
            return EndedGame{std::move(waiting->record), stored.failure()};
        }
        unsaved_games(state).forget_saved(*stored);
        return EndedGame{std::move(*stored), std::nullopt};
    }
    auto result = build_game_result(api, capture, game_id);
    if (!result) return result.failure();
    auto recorded = record_if_new(state, *result);
    if (!recorded) {
        // Kept to be saved as soon as the file takes it.
        unsaved_games(state).hold(*result, recorded.failure());
        return EndedGame{std::move(*result), recorded.failure()};
    }
    return EndedGame{std::move(recorded->record), std::nullopt};
}

Result<GameResult> get_game_result(AppState& state, std::int64_t game_id,
                                   std::vector<HistoryNotice>* notices) {
    if (auto valid = check_game_id(game_id); !valid) return valid.failure();
    auto stored = lookup_in_history(state, game_id);
    if (!stored) return stored.failure();
    if (notices) *notices = std::move(stored->notices);
    if (stored->game) return std::move(*stored->game);
    auto api = acquire_client(state);
    if (!api) return api.failure();
    return build_game_result(*api, ChampFloorCapture{}, game_id);
}

}  // namespace tallyfox_lib::lcu

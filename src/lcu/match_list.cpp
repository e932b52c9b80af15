/*
 * Builds the user's recent-games list. get_match_list acquires a client, reads the current
 * summoner's puuid, fetches the recent games and passes the answer to assemble_match_list, which
 * turns each game into a MatchSummary; the first failing step's failure is returned as it is.
 * user_champion links the user to a champion in two steps: from puuid to participantId through the
 * identities, then from participantId to championId through the participants.
 */
#include "lcu/match_list.hpp"

#include "lcu/client_api.hpp"
#include "lcu/game_result.hpp"
#include "lcu/json_read.hpp"
#include "lcu/queues.hpp"

namespace tallyfox_lib::lcu {

std::int64_t user_champion(const boost::json::value& game, std::string_view user_puuid) {
    const auto* identities = array_member(game, "participantIdentities");
    const auto* participants = array_member(game, "participants");
    // An empty puuid identifies nobody (see the game result's identity match).
    if (identities == nullptr || participants == nullptr || user_puuid.empty()) return 0;
    for (const auto& identity : *identities) {
        const auto* player = member(identity, "player");
        // A missing or non-string puuid gives nothing, which never equals the user's puuid, so
        // such identities are skipped.
        if (player == nullptr || text_member(*player, "puuid") != user_puuid) continue;
        // A missing participantId reads as 0, and integer_member gives nothing for a participant
        // without one, so only a participant whose participantId is really 0 could match.
        const auto number = integer_member_or_zero(identity, "participantId");
        for (const auto& participant : *participants)
            if (integer_member(participant, "participantId") == number)
                return integer_member_or_zero(participant, "championId");
    }
    // Reached when no identity carries the puuid or none of the matching ones finds its
    // participant; a found participant without a championId has already returned 0.
    return 0;
}

Result<std::vector<MatchSummary>> assemble_match_list(const boost::json::value& recent_games,
                                                      std::string_view user_puuid) {
    const auto* outer = member(recent_games, "games");
    const auto* games = outer != nullptr ? array_member(*outer, "games") : nullptr;
    // The array sits at games.games, so both levels are needed; an empty array gives an empty
    // list, not this failure.
    if (games == nullptr) return fail(FailureKind::NoGames, "无对局记录");
    std::vector<MatchSummary> list;
    list.reserve(games->size());
    for (const auto& game : *games) {
        MatchSummary summary;
        // Missing fields become 0 or an empty mode, so a malformed game still appears in the list
        // instead of failing it.
        summary.gameId = integer_member_or_zero(game, "gameId");
        if (auto mode = text_member(game, "gameMode")) summary.gameMode = *mode;
        summary.gameDuration = integer_member_or_zero(game, "gameDuration");
        summary.timestamp = integer_member_or_zero(game, "gameCreation");
        summary.championId = user_champion(game, user_puuid);
        summary.queueId = read_queue_id(game);
        list.push_back(std::move(summary));
    }
    return list;
}

Result<std::vector<MatchSummary>> get_match_list(AppState& state) {
    auto api = acquire_client(state);
    if (!api) return api.failure();
    auto summoner = api->get("/lol-summoner/v1/current-summoner");
    if (!summoner) return summoner.failure();
    auto puuid = read_user_puuid(*summoner);
    if (!puuid) return puuid.failure();
    auto recent = api->get(recent_games_path(*puuid, kMatchListCount));
    if (!recent) return recent.failure();
    return assemble_match_list(*recent, *puuid);
}

}  // namespace tallyfox_lib::lcu

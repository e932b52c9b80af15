/*
 * Builds boost::json values shaped like a finished match. participant gives one player's stats
 * derived from its id, identity gives the matching player record, and game wraps both arrays with
 * fixed top-level fields. ten_player_game combines them into two teams of five. Because every stat
 * grows with the id, each player's numbers differ, and a value in a result shows which player it
 * came from.
 */
#pragma once
// Small builders for the client's answers, so each test shows only what matters.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

namespace gamedata_test {

inline boost::json::value parse(std::string_view text) { return boost::json::parse(text); }

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TALLYFOX_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Stats follow the id: id 3 gives 3000 damage to champions, 300 taken, 30 gold, 3 kills, 4 deaths
// and 5 assists.
inline boost::json::object participant(std::int64_t id, std::int64_t team, std::int64_t champion) {
    return {{"participantId", id},
            {"teamId", team},
            {"championId", champion},
            {"stats",
             {{"totalDamageDealtToChampions", id * 1000},
              {"totalDamageTaken", id * 100},
              {"goldEarned", id * 10},
              {"kills", id},
              {"deaths", id + 1},
              {"assists", id + 2}}}};
}

inline boost::json::object identity(std::int64_t id, std::string_view puuid,
                                    std::string_view game_name) {
    return {{"participantId", id}, {"player", {{"gameName", game_name}, {"summonerName", ""},
                                               {"puuid", puuid}}}};
}

inline std::string puuid_of(std::int64_t id) { return "puuid-" + std::to_string(id); }

inline boost::json::value game(const std::vector<boost::json::object>& participants,
                               const std::vector<boost::json::object>& identities) {
    boost::json::array ps(participants.begin(), participants.end());
    boost::json::array is(identities.begin(), identities.end());
    // Every game built here shares these top-level values; only the two arrays vary between tests.
    return boost::json::object{{"gameId", 999},
                               {"gameMode", "ARAM"},
                               {"gameDuration", 1200},
                               {"gameCreation", 1757089215370},
                               {"participants", std::move(ps)},
                               {"participantIdentities", std::move(is)}};
}

// Ten players, 1-5 on team 100 and 6-10 on team 200, each named "P<id>".
inline boost::json::value ten_player_game(const std::vector<std::int64_t>& champions) {
    std::vector<boost::json::object> ps, is;
    for (std::int64_t id = 1; id <= 10; ++id) {
        // champions.at throws std::out_of_range when fewer than ten champions are given; entries
        // past the tenth are ignored.
        ps.push_back(participant(id, id <= 5 ? 100 : 200, champions.at(id - 1)));
        is.push_back(identity(id, puuid_of(id), "P" + std::to_string(id)));
    }
    return game(ps, is);
}

}  // namespace gamedata_test

// The game-data commands against the game-client simulator over real TLS:
// one table per command, the request sequences and the history file.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "integration_support.hpp"
#include "lcu/champ_select.hpp"
#include "lcu/game_result.hpp"
#include "lcu/match_list.hpp"
#include "lib/history.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;
using namespace gamedata_test;
using tallyfox_test::SimFault;

// Each command's expected request list opens with this path twice, the first of the two being the
// credential test.
constexpr const char* kSummoner = "/lol-summoner/v1/current-summoner";
// The user's puuid in the simulator scenarios: the match-history paths embed it, and in kSmallGame
// it belongs to participant 2, which makes that row the user's and decides which team is listed.
constexpr const char* kUserPuuid = "5a3e4001-0000-4000-8000-000000004001";
// Asks only for the newest game (begIndex 0, endIndex 1); the damage ranking takes its game id
// from this answer, so a fault here decides which game, if any, is ranked.
const std::string kRecentOne = std::string("/lol-match-history/v1/products/lol/") + kUserPuuid +
                               "/matches?begIndex=0&endIndex=1";
// Asks for twenty games in one request; the match list is built from this answer alone, which is
// why the default scenario yields exactly 20 summaries.
const std::string kRecentTwenty = std::string("/lol-match-history/v1/products/lol/") + kUserPuuid +
                                  "/matches?begIndex=0&endIndex=20";
// Only the opening of the discovery error, since the text after the colon varies; every use checks
// it as a prefix with rfind(..., 0) == 0.
constexpr const char* kDiscoveryFailure = "所有检测方式均失败:";

// Paths in the order the simulator received them; comparing whole vectors also pins the count, so
// an extra, missing or reordered request fails the test.
std::vector<std::string> request_paths(tallyfox_test::Simulator& sim) {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) out.push_back(r.path);
    return out;
}

// Parallel columns with one entry per player row, so a case can state each column as a literal and
// a mismatch shows which column differs.
struct Rows {
    std::vector<std::string> names;
    std::vector<std::uint64_t> floors;
    std::vector<bool> friends;
    std::vector<bool> me;
};

// Keeps the order of r.players, so index i of every column is the same player.
Rows rows_of(const GameResult& r) {
    Rows rows;
    for (const auto& p : r.players) {
        rows.names.push_back(p.summonerName);
        rows.floors.push_back(p.floor);
        rows.friends.push_back(p.isFriend);
        rows.me.push_back(p.isMe);
    }
    return rows;
}

// A small game in which the user's team plays champions 12, 40 and 7.
const char* kSmallGame = R"({"gameId":1,"gameMode":"ARAM","gameDuration":900,"gameCreation":1700000000000,
  "participants":[
    {"participantId":1,"teamId":100,"championId":12,"stats":{"totalDamageDealtToChampions":100}},
    {"participantId":2,"teamId":100,"championId":40,"stats":{"totalDamageDealtToChampions":200}},
    {"participantId":3,"teamId":100,"championId":7,"stats":{"totalDamageDealtToChampions":300}},
    {"participantId":4,"teamId":200,"championId":12,"stats":{}}],
  "participantIdentities":[
    {"participantId":1,"player":{"gameName":"白狐","puuid":"5a3e5001-0000-4000-8000-000000005001"}},
    {"participantId":2,"player":{"gameName":"夜半听风","puuid":"5a3e4001-0000-4000-8000-000000004001"}},
    {"participantId":3,"player":{"gameName":"路人","puuid":"stranger"}},
    {"participantId":4,"player":{"gameName":"山间小鹿","puuid":"5a3e5002-0000-4000-8000-000000005002"}}]})";

// ---------------------------------------------------------------- capture

TEST(CaptureChampSelect, ReplacesFloorsOnlyWhenAChampionWasChosen) {
    ClientFixture client(scenario("default", "ChampSelect"));
    // A marker map that no scenario produces; a case whose floors are nothing expects exactly this
    // map afterwards, which shows the capture left it alone.
    const ChampFloors previous{{1, 9}};
    struct Case {
        const char* name;
        const char* phase;
        int picks;
        std::optional<SimFault> fault;
        const char* error;  // null: success
        std::optional<ChampFloors> floors;  // nothing: the previous floors stay
    } cases[] = {
        {"nobody has chosen yet", "ChampSelect", 0, {}, nullptr, std::nullopt},
        {"first pick", "ChampSelect", 1, {}, nullptr, ChampFloors{{12, 1}}},
        {"the other team's picks are not ours", "ChampSelect", 5, {}, nullptr,
         ChampFloors{{12, 1}, {40, 2}, {22, 3}}},
        {"every pick", "ChampSelect", 10, {}, nullptr,
         ChampFloors{{12, 1}, {40, 2}, {22, 3}, {99, 4}, {7, 5}}},
        {"outside champion select", "InProgress", 0, {},
         "API /lol-champ-select/v1/session 返回 404 Not Found", std::nullopt},
        {"session without myTeam", "ChampSelect", 10,
         SimFault{"/lol-champ-select/v1/session", "body", {}, {}, R"({"myTeam":null})"},
         "无法获取选英雄数据", std::nullopt},
        {"session that is not JSON", "ChampSelect", 10,
         SimFault{"/lol-champ-select/v1/session", "garbage"}, "error decoding response body",
         std::nullopt},
        {"session answering 500", "ChampSelect", 10,
         SimFault{"/lol-champ-select/v1/session", "status", 500},
         "API /lol-champ-select/v1/session 返回 500 Internal Server Error", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves every case, so the previous case's fault must be cleared or it would
        // leak into this one.
        client.sim.clear_fault();
        // picks is how many picks the session shows; as the table states, five picks give the
        // user's team only three champions, so the other team's picks never reach the floors.
        client.sim.set_phase(c.phase, true, c.picks);
        if (c.fault) client.sim.set_fault(*c.fault);
        // Reset before each capture so every case starts from the same previous map, whatever the
        // last case left behind.
        client.state.replace_champ_floors(previous);
        auto r = capture_champ_select(client.state);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
        // A successful capture with no chosen champion also keeps previous, so replacement needs
        // at least one pick; for first pick, {12, 1} replaces {1, 9} outright instead of being
        // added to it.
        EXPECT_EQ(client.state.champ_floors(), c.floors.value_or(previous));
    }
}

// The champ-swap scenario answers the two captures with different sessions: in the second,
// champion 33 holds floor 1 and 12 is gone from the result, so each capture replaces the map
// rather than merging into it.
TEST(CaptureChampSelect, ChampionSwapBetweenTwoCapturesDropsTheOldChampion) {
    ClientFixture client(scenario("champ-swap"));
    ASSERT_TRUE(capture_champ_select(client.state).ok());
    EXPECT_EQ(client.state.champ_floors(),
              (ChampFloors{{12, 1}, {40, 2}, {7, 3}, {22, 4}, {99, 5}}));
    ASSERT_TRUE(capture_champ_select(client.state).ok());
    EXPECT_EQ(client.state.champ_floors(),
              (ChampFloors{{33, 1}, {7, 2}, {40, 3}, {22, 4}, {99, 5}}));
}

TEST(CaptureChampSelect, ClosedClientLeavesFloorsAlone) {
    ClientFixture client(scenario("default", "ChampSelect"));
    // Closing the client makes discovery fail before any session is read; the marker floors must
    // survive that failure too.
    client.sim.close_client();
    client.state.replace_champ_floors({{1, 9}});
    auto r = capture_champ_select(client.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kDiscoveryFailure, 0), 0u) << r.error();
    EXPECT_EQ(client.state.champ_floors(), (ChampFloors{{1, 9}}));
}

// ---------------------------------------------------------------- damage ranking

TEST(DamageRanking, ScenariosGiveTheUsersTeam) {
    // floors is the map a previous capture would have left. In out-of-order, {236, 4} moves only
    // the player on champion 236 to floor 4 while the others keep their positions, giving 1, 4, 3,
    // 4, 5 with two rows on floor 4 and accurate true; with an empty map the floors are the
    // positions 1 to 5 and accurate is false.
    struct Case {
        const char* scenario;
        ChampFloors floors;
        std::int64_t game_id;
        const char* mode;
        Rows rows;
        bool accurate;
    } cases[] = {
        {"default", {}, 7401234567, "ARAM",
         {{"清风徐来", "夜半听风", "南城旧梦", "北极星", "一只咸鱼"}, {1, 2, 3, 4, 5},
          {false, true, true, false, false}, {false, true, false, false, false}},
         false},
        {"out-of-order", {{236, 4}}, 7401300001, "ARAM",
         {{"夜半听风", "白狐", "Mira", "阿土", "Zeroth Law"}, {1, 4, 3, 4, 5},
          {true, true, false, true, false}, {true, false, false, false, false}},
         true},
        {"friend-other-team", {}, 7401300002, "ARAM",
         {{"夜半听风", "白狐", "不吃香菜", "月下独酌", "桃花源记"}, {1, 2, 3, 4, 5},
          {true, true, false, false, false}, {true, false, false, false, false}},
         false},
        {"identity-edge", {}, 7401300003, "ARAM",
         {{"夜半听风", "", "只有召唤师名", "未知", "未知"}, {1, 2, 3, 4, 5},
          {true, true, false, false, false}, {true, false, false, false, false}},
         false},
        {"arena", {}, 7401300004, "CHERRY",
         {{"夜半听风", "白狐"}, {1, 2}, {true, true}, {true, false}}, false},
        {"friends-500", {}, 7401234567, "ARAM",
         {{"清风徐来", "夜半听风", "南城旧梦", "北极星", "一只咸鱼"}, {1, 2, 3, 4, 5},
          {false, true, false, false, false}, {false, true, false, false, false}},
         false},
    };
    // Each case gets its own fixture, so the history file and the request log start empty and the
    // request check sees only this ranking.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ClientFixture client(scenario(c.scenario));
        client.state.replace_champ_floors(c.floors);
        auto r = get_damage_ranking(client.state);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, c.game_id);
        EXPECT_EQ(r->gameMode, c.mode);
        const auto rows = rows_of(*r);
        EXPECT_EQ(rows.names, c.rows.names);
        EXPECT_EQ(rows.floors, c.rows.floors);
        // The user's row counts as a friend in every case; in friends-500 the friends list answers
        // 500, yet the ranking still succeeds and only the user is marked.
        EXPECT_EQ(rows.friends, c.rows.friends);
        EXPECT_EQ(rows.me, c.rows.me);
        EXPECT_EQ(r->hasAccurateFloors, c.accurate);
        // Saved: the history file answers with the same record.
        EXPECT_EQ(find_in_history(client.state, c.game_id), std::optional<GameResult>(*r));
        // The credential test, then five requests in this order.
        EXPECT_EQ(request_paths(client.sim),
                  (std::vector<std::string>{kSummoner, kSummoner, kRecentOne,
                                            kSummoner,
                                            "/lol-chat/v1/friends",
                                            "/lol-match-history/v1/games/" +
                                                std::to_string(c.game_id)}));
    }
}

// kSmallGame replaces the game body. The user is participant 2 on team 100, so the rows are
// participants 1 to 3, and participant 4 on team 200 is left out although it plays champion 12.
// Champion 12 takes floor 3 from the map, while champions 40 and 7 are absent from it and keep
// positions 2 and 3, giving 3, 2, 3.
TEST(DamageRanking, FloorMapExample) {
    ClientFixture client(scenario("default"));
    client.sim.set_fault({"/lol-match-history/v1/games/7401234567", "body", {}, {}, kSmallGame});
    client.state.replace_champ_floors({{12, 3}});
    auto r = get_damage_ranking(client.state);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->gameId, 7401234567);  // the id asked for, not the answer's own
    const auto rows = rows_of(*r);
    // Rows come out in participant order, which here puts the damages 100, 200, 300 lowest first.
    EXPECT_EQ(rows.names, (std::vector<std::string>{"白狐", "夜半听风", "路人"}));
    EXPECT_EQ(rows.floors, (std::vector<std::uint64_t>{3, 2, 3}));
    EXPECT_EQ(rows.friends, (std::vector<bool>{true, true, false}));
    // True here although only one of the three rows took its floor from the map.
    EXPECT_TRUE(r->hasAccurateFloors);
    // The third row is participant 3, whose stats.totalDamageDealtToChampions is 300.
    EXPECT_EQ(r->players[2].damage, 300);
    // The stored map is only read.
    EXPECT_EQ(client.state.champ_floors(), (ChampFloors{{12, 3}}));
}

// Every failure, wherever it falls in the request sequence, must leave no history file and the
// captured floors untouched.
TEST(DamageRanking, FailuresSaveNothing) {
    const std::string game_path = "/lol-match-history/v1/games/7401234567";
    // A gameId of 7401234567.0 is not an integer, so the newest game counts as missing and gives
    // the same text as an empty history; in the last case the user is found as participant 2 among
    // the identities, but no participant 2 exists, so the team cannot be determined.
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<SimFault> faults;
        std::string error;
    } cases[] = {
        {"empty match history", "no-games", {}, "没有找到最近的对局记录"},
        {"first game without integer gameId", "default",
         {{kRecentOne, "body", {}, {}, R"({"games":{"games":[{"gameId":7401234567.0}]}})"}},
         "没有找到最近的对局记录"},
        {"current summoner without puuid", "default",
         {{"/lol-summoner/v1/current-summoner", "body", {}, {}, R"({"displayName":"x","puuid":null})"}},
         "无法获取 PUUID"},
        {"match history answering 500", "default", {{kRecentOne, "status", 500}},
         "API " + kRecentOne + " 返回 500 Internal Server Error"},
        {"game answering 404", "default", {{game_path, "status", 404}},
         "API " + game_path + " 返回 404 Not Found"},
        {"game that is not JSON", "default", {{game_path, "garbage"}},
         "error decoding response body"},
        {"game without participants", "default",
         {{game_path, "body", {}, {}, R"({"participantIdentities":[]})"}}, "无参与者数据"},
        {"game without identities", "default",
         {{game_path, "body", {}, {}, R"({"participants":[]})"}}, "无身份数据"},
        {"user not in the game", "default",
         {{game_path, "body", {}, {}, R"({"participants":[],"participantIdentities":[]})"}},
         "无法找到当前玩家"},
        {"user's participant missing", "default",
         {{game_path, "body", {}, {},
           R"({"participants":[],"participantIdentities":[{"participantId":2,"player":{"puuid":"5a3e4001-0000-4000-8000-000000004001"}}]})"}},
         "无法确定队伍"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario(c.scenario));
        for (const auto& f : c.faults) client.sim.set_fault(f);
        // Set before the call so the last check can show that a failed ranking neither clears nor
        // changes the floors.
        client.state.replace_champ_floors({{12, 3}});
        auto r = get_damage_ranking(client.state);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // Checks that the file does not exist at all, not merely that it lacks this game.
        EXPECT_FALSE(std::filesystem::exists(client.history_file()));
        EXPECT_EQ(client.state.champ_floors(), (ChampFloors{{12, 3}}));
    }
}

TEST(DamageRanking, ClosedClientFailsWithTheDiscoveryText) {
    ClientFixture client(scenario("default"));
    client.sim.close_client();
    auto r = get_damage_ranking(client.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kDiscoveryFailure, 0), 0u) << r.error();
    EXPECT_FALSE(std::filesystem::exists(client.history_file()));
}

// ---------------------------------------------------------------- game result by id

TEST(GameResultById, StoredGameIsServedWithoutTheClient) {
    // Ranking first with {236, 4} stores a record whose floors are accurate.
    ClientFixture client(scenario("out-of-order"));
    client.state.replace_champ_floors({{236, 4}});
    auto ranked = get_damage_ranking(client.state);
    ASSERT_TRUE(ranked.ok()) << ranked.error();

    client.sim.close_client();
    // With the client closed and the floors cleared, the record can only come from the history
    // file, and its accurate floors show the stored record was returned rather than rebuilt.
    client.state.replace_champ_floors({});
    auto r = get_game_result(client.state, 7401300001);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, *ranked);
    EXPECT_TRUE(r->hasAccurateFloors);
}

TEST(GameResultById, StoredRecordIsReturnedAsStoredWithoutRequests) {
    ClientFixture client(scenario("default"));
    // A record unlike anything the client would give, to show it comes from the file.
    GameResult stored{7401234567, "URF", 1, 2,
                      {{"存档", 5, 6, 7, 8, 9, 10, 11, 42, true, true}}, true};
    save_to_history(client.state, stored);
    // Clearing after the save makes the empty log below mean get_game_result sent no request at
    // all, not even the credential test.
    client.sim.clear_requests();
    auto r = get_game_result(client.state, 7401234567);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, stored);
    EXPECT_TRUE(client.sim.requests().empty());
}

// A game missing from the history is built from the client with floors by position and is not
// saved, whatever the last capture holds.
TEST(GameResultById, UnstoredGameGetsPositionFloorsAndIsNotSaved) {
    struct Case {
        const char* scenario;
        std::int64_t game_id;
        std::vector<std::string> names;
    } cases[] = {
        {"default", 7401234567, {"清风徐来", "夜半听风", "南城旧梦", "北极星", "一只咸鱼"}},
        {"out-of-order", 7401300001, {"夜半听风", "白狐", "Mira", "阿土", "Zeroth Law"}},
        {"default", 7401226045, {}},  // an older game of the list; names checked by count below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.game_id));
        ClientFixture client(scenario(c.scenario));
        // Whatever the last capture holds must not reach a game looked up by id.
        client.state.replace_champ_floors(
            {{99, 9}, {12, 9}, {147, 9}, {11, 9}, {40, 9}, {22, 9}, {236, 9}, {35, 9}, {950, 9},
             {161, 9}});
        // Every floor in the map is 9, so any floor taken from it would break the i + 1 check
        // below.
        auto r = get_game_result(client.state, c.game_id);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, c.game_id);
        EXPECT_FALSE(r->hasAccurateFloors);
        const auto rows = rows_of(*r);
        if (!c.names.empty()) EXPECT_EQ(rows.names, c.names);
        ASSERT_FALSE(rows.floors.empty());
        // A row's floor is its position: 1 for the first row, 2 for the second, and so on.
        for (std::size_t i = 0; i < rows.floors.size(); ++i) EXPECT_EQ(rows.floors[i], i + 1);
        EXPECT_FALSE(std::filesystem::exists(client.history_file()));
        // No recent-games request, because the id is given: only the credential test, the
        // summoner, the friends list and the game itself are requested.
        EXPECT_EQ(request_paths(client.sim),
                  (std::vector<std::string>{kSummoner, kSummoner, "/lol-chat/v1/friends",
                                            "/lol-match-history/v1/games/" +
                                                std::to_string(c.game_id)}));
    }
}

// Ids go into the request path as given, -1 included, and the client's 404 text becomes the error;
// with the client closed, a game missing from the history fails at discovery and is checked as a
// prefix.
TEST(GameResultById, Failures) {
    struct Case {
        const char* name;
        std::int64_t game_id;
        bool close;
        std::string error;
    } cases[] = {
        {"unknown game", 12345, false, "API /lol-match-history/v1/games/12345 返回 404 Not Found"},
        {"negative id", -1, false, "API /lol-match-history/v1/games/-1 返回 404 Not Found"},
        {"client closed, game not stored", 7401234567, true, kDiscoveryFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario("default"));
        if (c.close) client.sim.close_client();
        auto r = get_game_result(client.state, c.game_id);
        ASSERT_FALSE(r.ok());
        if (c.close)
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        else
            EXPECT_EQ(r.error(), c.error);
    }
}

// ---------------------------------------------------------------- match list

TEST(MatchList, ListsTheClientsGamesInItsOrder) {
    ClientFixture client(scenario("default"));
    auto r = get_match_list(client.state);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 20u);
    EXPECT_EQ(r->front(), (MatchSummary{7401234567, "ARAM", 1395, 1758364812345, 12}));
    EXPECT_EQ(r->back().gameId, 7401226045);
    for (const auto& m : *r) {
        SCOPED_TRACE(m.gameId);
        // The table below shows championId falling to 0 when the user is missing from a game, so a
        // non-zero value here means the user was found in each of the twenty games.
        EXPECT_NE(m.championId, 0);
        EXPECT_FALSE(m.gameMode.empty());
    }
    // After the credential test and the summoner, one request for twenty games: a match list
    // fetches neither the friends list nor any game details.
    EXPECT_EQ(request_paths(client.sim),
              (std::vector<std::string>{kSummoner, kSummoner, kRecentTwenty}));
}

TEST(MatchList, Table) {
    // When the user is missing, championId falls to 0 while the game's other fields are still
    // taken, and a game with only a gameId gets an empty mode and zeros; the outer games must be
    // an object, so a bare array fails.
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<SimFault> faults;
        std::optional<std::vector<MatchSummary>> list;  // nothing: fails with `error`
        // Read only when list is nothing; successful cases leave it empty.
        std::string error;
    } cases[] = {
        {"empty history", "no-games", {}, std::vector<MatchSummary>{}, ""},
        {"the user missing from a game", "default",
         {{kRecentTwenty, "body", {}, {},
           R"({"games":{"games":[{"gameId":5,"gameMode":"URF","gameDuration":60,"gameCreation":7,
               "participantIdentities":[{"participantId":1,"player":{"puuid":"other"}}],
               "participants":[{"participantId":1,"championId":3}]},
              {"gameId":4}]}})"}},
         std::vector<MatchSummary>{{5, "URF", 60, 7, 0}, {4, "", 0, 0, 0}}, ""},
        {"outer games not an object", "default",
         {{kRecentTwenty, "body", {}, {}, R"({"games":[{"gameId":5}]})"}}, std::nullopt,
         "无对局记录"},
        {"current summoner without puuid", "default",
         {{"/lol-summoner/v1/current-summoner", "body", {}, {}, R"({"puuid":5})"}}, std::nullopt,
         "无法获取 PUUID"},
        {"match history answering 503", "default", {{kRecentTwenty, "status", 503}}, std::nullopt,
         "API " + kRecentTwenty + " 返回 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario(c.scenario));
        for (const auto& f : c.faults) client.sim.set_fault(f);
        auto r = get_match_list(client.state);
        if (c.list) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.list);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(MatchList, ClosedClientFailsWithTheDiscoveryText) {
    ClientFixture client(scenario("default"));
    client.sim.close_client();
    auto r = get_match_list(client.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kDiscoveryFailure, 0), 0u) << r.error();
}

}  // namespace

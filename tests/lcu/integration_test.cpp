// The game-data commands against the game-client simulator over real TLS:
// one table per command, the request sequences and the history file.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/integration_support.hpp"
#include "lcu/champ_select.hpp"
#include "lcu/game_result.hpp"
#include "lcu/match_list.hpp"
#include "lib/history.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;
using namespace gamedata_test;
using tallyfox_test::SimFault;

// The ranked game itself; what its save came to is the ranking reply's test.
Result<GameResult> ranked_game(AppState& state) {
    // Passes a failed ranking on with its text and kind unchanged, so the failure tables below
    // check exactly what the ranking call produced. On success only the game is kept, and what its
    // save came to is dropped.
    auto ended = get_damage_ranking(state);
    if (!ended) return ended.failure();
    return std::move(ended->game);
}

// The paths the simulator records, compared in order by request_paths. Each request sequence
// traced below starts with kSummoner, which the DamageRanking comment calls the credential test.
constexpr const char* kSummoner = "/lol-summoner/v1/current-summoner";
constexpr const char* kUserPuuid = "5a3e4001-0000-4000-8000-000000004001";
// Asks for the user's history from index 0 to 1, so only the latest game comes back. The ranking
// reads this to see whether the history leads with the ended game.
const std::string kRecentOne = std::string("/lol-match-history/v1/products/lol/") + kUserPuuid +
                               "/matches?begIndex=0&endIndex=1";
// Asks for indexes 0 to 20, which is the 20-entry list that MatchList checks.
const std::string kRecentTwenty = std::string("/lol-match-history/v1/products/lol/") + kUserPuuid +
                                  "/matches?begIndex=0&endIndex=20";
// Only the start of a discovery failure is fixed. The tests compare it with rfind(prefix, 0) == 0,
// which is true only when the error begins with it.
constexpr const char* kDiscoveryFailure = "所有检测方式均失败:";
constexpr const char* kGameflowSession = "/lol-gameflow/v1/session";
constexpr const char* kEogStats = "/lol-end-of-game/v1/eog-stats-block";
constexpr const char* kFriends = "/lol-chat/v1/friends";
// The exact text the ranking gives while the match history does not yet lead with the ended game.
// The lag test and the failure table both compare against it.
constexpr const char* kNotUpdated = "对局记录尚未更新";

// The client's end-of-game screen for a game of the scenario's history: the
// game-flow session names it, as it names the game that just ended.
void name_ended_game(tallyfox_test::Simulator& sim, std::int64_t game_id) {
    // Replaces the whole session body with an EndOfGame session naming game_id. Because it is set
    // as a fault, clear_fault takes it away again. AStoredGameIsServedAsStored relies on that for
    // its second pass.
    sim.set_fault({kGameflowSession, "body", {}, {},
                   R"({"phase":"EndOfGame","gameData":{"gameId":)" + std::to_string(game_id) +
                       R"(,"isCustomGame":false,"teamOne":[],"teamTwo":[]}})"});
}

// Floors captured in a finished champion select of `game_id`.
ChampFloorCapture captured(ChampFloors floors, std::int64_t game_id) {
    // The third member marks a finished capture. In the CaptureChampSelect table it turns true
    // once every pick of the user's team is in, for example at 9 picks but not at 5.
    return {std::move(floors), game_id, true};
}

// Keeps only the paths, in the order they were made, so a comparison checks both which endpoints
// were asked and their order. Call clear_requests first when only later requests should count.
std::vector<std::string> request_paths(tallyfox_test::Simulator& sim) {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) out.push_back(r.path);
    return out;
}

// One vector per column, so a test compares a whole column at once and a mismatch prints that
// column.
struct Rows {
    std::vector<std::string> names;
    std::vector<std::uint64_t> floors;
    std::vector<bool> friends;
    std::vector<bool> me;
};

// Walks the players in the result's own order, so index i of every vector describes the same
// player.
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
    // Every case starts from the same finished capture of an earlier game (7401234567). Comparing
    // with value_or(previous) therefore shows whether the call replaced the floors or left them
    // alone.
    ClientFixture client(scenario("default", "ChampSelect"));
    const ChampFloorCapture previous = captured({{1, 9}}, 7401234567);
    const std::int64_t game = 7402000000;  // the game this champion select is for
    struct Case {
        const char* name;
        const char* phase;
        int picks;
        std::optional<SimFault> fault;
        const char* error;  // null: success
        std::optional<ChampFloorCapture> floors;  // nothing: the previous floors stay
    } cases[] = {
        {"nobody has chosen yet", "ChampSelect", 0, {}, nullptr, std::nullopt},
        {"first pick", "ChampSelect", 1, {}, nullptr, ChampFloorCapture{{{12, 1}}, game, false}},
        {"the other team's picks are not ours", "ChampSelect", 5, {}, nullptr,
         ChampFloorCapture{{{12, 1}, {40, 2}, {22, 3}}, game, false}},
        {"every pick of our team", "ChampSelect", 9, {}, nullptr,
         ChampFloorCapture{{{12, 1}, {40, 2}, {22, 3}, {99, 4}, {7, 5}}, game, true}},
        {"every pick", "ChampSelect", 10, {}, nullptr,
         ChampFloorCapture{{{12, 1}, {40, 2}, {22, 3}, {99, 4}, {7, 5}}, game, true}},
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
    // Per the table, 0 picks and every failure keep the previous floors. One pick gives {12, 1}
    // unfinished, and 9 or 10 picks give all five floors, finished.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first so the previous case's fault does not leak into a case that sets none.
        client.sim.clear_fault();
        client.sim.set_phase(c.phase, true, c.picks);
        if (c.fault) client.sim.set_fault(*c.fault);
        // Restored each time because a successful earlier case has replaced the stored floors.
        client.state.replace_champ_floors(previous);
        auto r = capture_champ_select(client.state);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
        // Checked on success and on failure alike: a failing capture must never touch the stored
        // floors.
        EXPECT_EQ(client.state.champ_floors(), c.floors.value_or(previous));
    }
}

// The second capture replaces the first as a whole rather than merging with it. Champion 12 loses
// floor 1 to champion 33 and disappears from the map.
TEST(CaptureChampSelect, ChampionSwapBetweenTwoCapturesDropsTheOldChampion) {
    ClientFixture client(scenario("champ-swap"));
    ASSERT_TRUE(capture_champ_select(client.state).ok());
    EXPECT_EQ(client.state.champ_floors(),
              captured({{12, 1}, {40, 2}, {7, 3}, {22, 4}, {99, 5}}, 7402000000));
    ASSERT_TRUE(capture_champ_select(client.state).ok());
    EXPECT_EQ(client.state.champ_floors(),
              captured({{33, 1}, {7, 2}, {40, 3}, {22, 4}, {99, 5}}, 7402000000));
}

// With the client closed, discovery fails and its text is passed on. The capture of game 7 stays
// exactly as it was.
TEST(CaptureChampSelect, ClosedClientLeavesFloorsAlone) {
    ClientFixture client(scenario("default", "ChampSelect"));
    client.sim.close_client();
    client.state.replace_champ_floors(captured({{1, 9}}, 7));
    auto r = capture_champ_select(client.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kDiscoveryFailure, 0), 0u) << r.error();
    EXPECT_EQ(client.state.champ_floors(), captured({{1, 9}}, 7));
}

// ---------------------------------------------------------------- damage ranking

TEST(DamageRanking, ScenariosGiveTheUsersTeam) {
    // None of these scenarios yields accurate floors, because each case stores either no capture
    // or one covering a single champion. The floors therefore come out as positions 1 to n.
    struct Case {
        const char* scenario;
        ChampFloors floors;  // captured in that game's champion select
        std::int64_t game_id;
        const char* mode;
        Rows rows;
        bool accurate;
    } cases[] = {
        {"default", {}, 7401234567, "ARAM",
         {{"清风徐来", "夜半听风", "南城旧梦", "北极星", "一只咸鱼"}, {1, 2, 3, 4, 5},
          {false, true, true, false, false}, {false, true, false, false, false}},
         false},
        // A capture that lacks most of the team: positions, never a mix.
        {"out-of-order", {{236, 4}}, 7401300001, "ARAM",
         {{"夜半听风", "白狐", "Mira", "阿土", "Zeroth Law"}, {1, 2, 3, 4, 5},
          {true, true, false, true, false}, {true, false, false, false, false}},
         false},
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ClientFixture client(scenario(c.scenario));
        // Makes the session name this scenario's game, so the ranking builds that game rather than
        // whatever the history lists first.
        name_ended_game(client.sim, c.game_id);
        // An empty map stores nothing, so these cases rank with no capture at all.
        if (!c.floors.empty()) client.state.replace_champ_floors(captured(c.floors, c.game_id));
        // The expected request sequence asks for the current summoner three times: before the
        // session, before the one-game history, and before the friend list.
        auto r = ranked_game(client.state);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, c.game_id);
        EXPECT_EQ(r->gameMode, c.mode);
        const auto rows = rows_of(*r);
        EXPECT_EQ(rows.names, c.rows.names);
        EXPECT_EQ(rows.floors, c.rows.floors);
        EXPECT_EQ(rows.friends, c.rows.friends);
        EXPECT_EQ(rows.me, c.rows.me);
        EXPECT_EQ(r->hasAccurateFloors, c.accurate);
        // Saved: the history file answers with the same record.
        EXPECT_EQ(find_in_history(client.state, c.game_id), std::optional<GameResult>(*r));
        // The credential test, then the ended game, the history's latest and the game.
        EXPECT_EQ(request_paths(client.sim),
                  (std::vector<std::string>{kSummoner, kGameflowSession, kSummoner, kRecentOne,
                                            kSummoner, kFriends,
                                            "/lol-match-history/v1/games/" +
                                                std::to_string(c.game_id)}));
    }
}

// kSmallGame puts the user (participant 2) on team 100 with champions 12, 40 and 7. Participant 4,
// on team 200, is left out of the rows.
TEST(DamageRanking, AFloorMapMissingPartOfTheTeamGivesPositionsOnly) {
    ClientFixture client(scenario("default"));
    name_ended_game(client.sim, 7401234567);
    client.sim.set_fault({"/lol-match-history/v1/games/7401234567", "body", {}, {}, kSmallGame});
    client.state.replace_champ_floors(captured({{12, 3}}, 7401234567));
    // The capture knows only champion 12, so one of three champions has a floor. The whole team
    // falls back to positions.
    auto r = ranked_game(client.state);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->gameId, 7401234567);  // the id asked for, not the answer's own
    const auto rows = rows_of(*r);
    EXPECT_EQ(rows.names, (std::vector<std::string>{"白狐", "夜半听风", "路人"}));
    // Not 3, 2, 3: a captured floor beside positions would be a guess called a fact.
    EXPECT_EQ(rows.floors, (std::vector<std::uint64_t>{1, 2, 3}));
    // The user's own row is marked as a friend here as well, as it is in the default scenario's
    // row.
    EXPECT_EQ(rows.friends, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(r->hasAccurateFloors);
    // Damage comes from stats.totalDamageDealtToChampions. The third row (路人) has 300.
    EXPECT_EQ(r->players[2].damage, 300);
    // The stored map is only read.
    EXPECT_EQ(client.state.champ_floors(), captured({{12, 3}}, 7401234567));
}

// The client names the game that ended in its game-flow session, or once that
// has moved on, in the end-of-game stats block; the simulator's answers are the
// real client's shape.
TEST(DamageRanking, TheEndedGameComesFromTheSessionOrTheStatsBlock) {
    // Traced through the cases: when the session names the game, only the session is asked. When
    // it names game 0, or answers 404, the end-of-game stats block is asked next.
    const std::int64_t ended = 7402000000;  // the timeline's game
    const std::string stats_block = R"({"gameId":7402000000,"gameLength":1687,"gameMode":"CLASSIC"})";
    struct Case {
        const char* name;
        std::vector<SimFault> faults;
        std::vector<std::string> asked;  // after the credential test, before the current summoner
    } cases[] = {
        {"the session names it", {}, {kGameflowSession}},
        {"the session names no game any more",
         {{kGameflowSession, "body", {}, {}, R"({"phase":"Lobby","gameData":{"gameId":0}})"}},
         {kGameflowSession, kEogStats}},
        {"the session answers 404",
         {{kGameflowSession, "status", 404}, {kEogStats, "body", {}, {}, stats_block}},
         {kGameflowSession, kEogStats}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario("default", "Lobby"));
        client.sim.set_phase("EndOfGame");
        for (const auto& f : c.faults) client.sim.set_fault(f);
        // Cleared after setup so the recorded paths hold only the ranking's own requests.
        client.sim.clear_requests();
        auto r = ranked_game(client.state);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, ended);
        EXPECT_TRUE(find_in_history(client.state, ended));
        auto paths = request_paths(client.sim);
        // Skips the first request, the credential test, and compares just the ended-game lookups
        // that follow it.
        ASSERT_GE(paths.size(), 1 + c.asked.size());
        EXPECT_EQ(std::vector<std::string>(paths.begin() + 1, paths.begin() + 1 + c.asked.size()),
                  c.asked);
    }
}

// The match history lags behind the end of a game: until it leads with the
// game that ended, the ranking fails and nothing is stored, however often it
// is asked; then the ended game is built with the floors captured for it.
TEST(DamageRanking, WaitsUntilTheHistoryLeadsWithTheEndedGame) {
    tallyfox_test::SimulatorOptions o = scenario("default", "ChampSelect");
    // With a lag of 3, the first three rankings fail with kNotUpdated and the fourth succeeds.
    o.history_lag = 3;
    ClientFixture client(o);
    // All 10 picks are in, so the capture is finished and belongs to 7402000000. The built game
    // then gets the picked floors rather than positions.
    client.sim.set_phase("ChampSelect", true, 10);
    ASSERT_TRUE(capture_champ_select(client.state).ok());
    client.sim.set_phase("EndOfGame");

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto r = ranked_game(client.state);
        ASSERT_FALSE(r.ok()) << "built game " << r->gameId;
        EXPECT_EQ(r.error(), kNotUpdated);
        // A refused ranking writes nothing, not even an empty history file.
        EXPECT_FALSE(std::filesystem::exists(client.history_file()));
    }
    auto r = ranked_game(client.state);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->gameId, 7402000000);
    EXPECT_TRUE(r->hasAccurateFloors);
    EXPECT_EQ(rows_of(*r).floors, (std::vector<std::uint64_t>{2, 4, 1, 5, 3}));
    EXPECT_TRUE(find_in_history(client.state, 7402000000));
    // Only the ended game is stored; the game the history led with earlier is never saved.
    EXPECT_FALSE(find_in_history(client.state, 7401234567));
}

// Floors count only for the game they were captured for, and only once every
// pick of the user's team was in; otherwise the result says they are estimated.
TEST(DamageRanking, FloorsOfAnotherGameOrAnUnfinishedPickAreEstimated) {
    // positions is the fallback for a capture that does not count. picked is what a finished
    // capture of this game gives.
    const std::vector<std::uint64_t> positions{1, 2, 3, 4, 5};
    const std::vector<std::uint64_t> picked{2, 4, 1, 5, 3};
    struct Case {
        const char* name;
        std::optional<int> picks;  // the last capture of this game; nothing: none taken
        bool stale_capture;        // an earlier game's complete capture is stored
        std::vector<std::uint64_t> floors;
        bool accurate;
    } cases[] = {
        {"every pick seen", 10, false, picked, true},
        {"our team done, theirs not", 9, false, picked, true},
        {"captured in the middle of the picks", 5, false, positions, false},
        {"first pick only", 1, false, positions, false},
        {"only an earlier game's floors", std::nullopt, true, positions, false},
        {"this game's select seen before anyone chose", 0, true, positions, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario("default", "Lobby"));
        // The earlier game's floors would give other floors than the positions.
        if (c.stale_capture)
            client.state.replace_champ_floors(
                captured({{40, 5}, {99, 4}, {12, 3}, {7, 2}, {22, 1}}, 7401234567));
        // With picks empty no capture is taken. With 0 picks the capture leaves the stale floors
        // in place, per the CaptureChampSelect table, and they are ignored because they belong to
        // another game.
        if (c.picks) {
            client.sim.set_phase("ChampSelect", true, *c.picks);
            ASSERT_TRUE(capture_champ_select(client.state).ok());
        }
        client.sim.set_phase("EndOfGame");
        auto r = ranked_game(client.state);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, 7402000000);
        EXPECT_EQ(rows_of(*r).floors, c.floors);
        EXPECT_EQ(r->hasAccurateFloors, c.accurate);
        // Stored as built: the estimate is not turned into a fact later.
        EXPECT_EQ(find_in_history(client.state, 7402000000), std::optional<GameResult>(*r));
    }
}

// The user asks for the last game outside the end of a game: the client names
// no game that ended, and the history's first game is the most recent one. The
// floors captured since belong to the next game and are not used for it.
TEST(DamageRanking, WithNoGameEndedTheHistorysFirstGameIsTheMostRecent) {
    // In each phase the stored capture belongs to the next game (7402000000). The ranked game is
    // the history's first, 7401234567, so the capture is not used and its floors are estimated.
    for (const char* phase : {"Lobby", "ChampSelect", "None"}) {
        SCOPED_TRACE(phase);
        ClientFixture client(scenario("default", phase));
        client.state.replace_champ_floors(captured({{12, 3}}, 7402000000));
        auto r = ranked_game(client.state);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, 7401234567);
        EXPECT_FALSE(r->hasAccurateFloors);
        EXPECT_EQ(find_in_history(client.state, 7401234567), std::optional<GameResult>(*r));
    }
}

TEST(DamageRanking, FailuresSaveNothing) {
    const std::string game_path = "/lol-match-history/v1/games/7401234567";
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<SimFault> faults;
        std::string error;
        FailureKind kind;
        // Cases with named false keep the scenario's own session, or the session set by their
        // faults.
        bool named = true;  // the client names 7401234567 as the game that ended
    } cases[] = {
        {"empty match history", "no-games", {}, "没有找到最近的对局记录", FailureKind::NoGames},
        {"history still leads with the previous game", "default",
         {{kGameflowSession, "body", {}, {}, R"({"phase":"EndOfGame","gameData":{"gameId":7401234568}})"}},
         kNotUpdated, FailureKind::HistoryNotUpdated, false},
        // Whether a game just ended is not known: the page asks again.
        {"the session fails", "default", {{kGameflowSession, "status", 500}},
         "API /lol-gameflow/v1/session 返回 500 Internal Server Error", FailureKind::ClientError, false},
        {"the stats block fails", "default",
         {{kGameflowSession, "body", {}, {}, R"({"phase":"Lobby","gameData":{"gameId":0}})"},
          {kEogStats, "status", 503}},
         "API /lol-end-of-game/v1/eog-stats-block 返回 503 Service Unavailable", FailureKind::ClientError, false},
        {"stats block names another game", "default",
         {{kEogStats, "body", {}, {}, R"({"gameId":7401226045})"}}, kNotUpdated, FailureKind::HistoryNotUpdated, false},
        {"friend list answering 500", "friends-500", {},
         "API /lol-chat/v1/friends 返回 500 Internal Server Error", FailureKind::ClientError},
        {"friend list cut short", "default", {{kFriends, "close"}},
         "error decoding response body", FailureKind::BadAnswer},
        {"first game without integer gameId", "default",
         {{kRecentOne, "body", {}, {}, R"({"games":{"games":[{"gameId":7401234567.0}]}})"}},
         "没有找到最近的对局记录", FailureKind::NoGames},
        {"current summoner without puuid", "default",
         {{"/lol-summoner/v1/current-summoner", "body", {}, {}, R"({"displayName":"x","puuid":null})"}},
         "无法获取 PUUID", FailureKind::NoAccount},
        {"match history answering 500", "default", {{kRecentOne, "status", 500}},
         "API " + kRecentOne + " 返回 500 Internal Server Error", FailureKind::ClientError},
        {"game answering 404", "default", {{game_path, "status", 404}},
         "API " + game_path + " 返回 404 Not Found", FailureKind::GameNotFound},
        {"game that is not JSON", "default", {{game_path, "garbage"}},
         "error decoding response body", FailureKind::BadAnswer},
        {"game without participants", "default",
         {{game_path, "body", {}, {}, R"({"participantIdentities":[]})"}}, "无参与者数据", FailureKind::IncompleteGameData},
        {"game without identities", "default",
         {{game_path, "body", {}, {}, R"({"participants":[]})"}}, "无身份数据", FailureKind::IncompleteGameData},
        {"user not in the game", "default",
         {{game_path, "body", {}, {}, R"({"participants":[],"participantIdentities":[]})"}},
         "无法找到当前玩家", FailureKind::IncompleteGameData},
        {"user's participant missing", "default",
         {{game_path, "body", {}, {},
           R"({"participants":[],"participantIdentities":[{"participantId":2,"player":{"puuid":"5a3e4001-0000-4000-8000-000000004001"}}]})"}},
         "无法确定队伍", FailureKind::IncompleteGameData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario(c.scenario));
        if (c.named) name_ended_game(client.sim, 7401234567);
        for (const auto& f : c.faults) client.sim.set_fault(f);
        client.state.replace_champ_floors(captured({{12, 3}}, 7401234567));
        auto r = ranked_game(client.state);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.kind(), c.kind) << kind_name(r.kind());
        // Every failure in the table must leave no history file and the capture untouched.
        EXPECT_FALSE(std::filesystem::exists(client.history_file()));
        EXPECT_EQ(client.state.champ_floors(), captured({{12, 3}}, 7401234567));
    }
}

TEST(DamageRanking, ClosedClientFailsWithTheDiscoveryText) {
    ClientFixture client(scenario("default"));
    client.sim.close_client();
    auto r = ranked_game(client.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kDiscoveryFailure, 0), 0u) << r.error();
    EXPECT_FALSE(std::filesystem::exists(client.history_file()));
}

// ---------------------------------------------------------------- game result by id

TEST(GameResultById, StoredGameIsServedWithoutTheClient) {
    // Ranking saves the game. The later lookup by id then succeeds with the client closed and
    // returns an equal record.
    ClientFixture client(scenario("out-of-order"));
    name_ended_game(client.sim, 7401300001);
    auto ranked = ranked_game(client.state);
    ASSERT_TRUE(ranked.ok()) << ranked.error();

    client.sim.close_client();
    auto r = get_game_result(client.state, 7401300001);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, *ranked);
}

// "上一局" and the end of a game both serve a game the history file holds, as
// it was judged and settled then: nothing is rebuilt with what the client or a
// later capture says now.
TEST(DamageRanking, AStoredGameIsServedAsStored) {
    ClientFixture client(scenario("default"));
    // The stored record carries a settlement and values no client answer would give, so equality
    // proves the file was served.
    GameResult stored{7401234567, "URF", 1, 2, {{"存档", 5, 6, 7, 8, 9, 10, 11, 42, true, true}}, false,
                      Settlement{"classic", "solo", {"存档"}, {{"存档", 1.5}}, 99}};
    ASSERT_TRUE(save_to_history(client.state, stored));
    for (bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "named as just ended" : "the history's first game");
        if (ended) name_ended_game(client.sim, 7401234567);
        else client.sim.clear_fault();
        // A finished capture of this very game is present, yet the stored record comes back
        // unchanged.
        client.state.replace_champ_floors(captured({{12, 1}, {40, 2}, {7, 3}, {22, 4}, {99, 5}}, 7401234567));
        client.sim.clear_requests();
        auto r = ranked_game(client.state);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, stored);
        // Neither pass may fetch the game itself; only the stored copy is used.
        for (const auto& path : request_paths(client.sim))
            EXPECT_EQ(path.find("/lol-match-history/v1/games/"), std::string::npos) << path;
    }
}

TEST(GameResultById, StoredRecordIsReturnedAsStoredWithoutRequests) {
    ClientFixture client(scenario("default"));
    // A record unlike anything the client would give, to show it comes from the file.
    GameResult stored{7401234567, "URF", 1, 2,
                      {{"存档", 5, 6, 7, 8, 9, 10, 11, 42, true, true}}, true, std::nullopt};
    ASSERT_TRUE(save_to_history(client.state, stored));
    // Cleared after the save so the check below counts the lookup alone, which must make no
    // request.
    client.sim.clear_requests();
    auto r = get_game_result(client.state, 7401234567);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, stored);
    EXPECT_TRUE(client.sim.requests().empty());
}

// Games not in the file are built from the client, always with position floors. They are not
// saved.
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
        client.state.replace_champ_floors(captured(
            {{99, 9}, {12, 9}, {147, 9}, {11, 9}, {40, 9}, {22, 9}, {236, 9}, {35, 9}, {950, 9},
             {161, 9}},
            c.game_id));
        auto r = get_game_result(client.state, c.game_id);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->gameId, c.game_id);
        EXPECT_FALSE(r->hasAccurateFloors);
        const auto rows = rows_of(*r);
        if (!c.names.empty()) {
            EXPECT_EQ(rows.names, c.names);
        }
        // Guards the loop below, which would check nothing on an empty list.
        ASSERT_FALSE(rows.floors.empty());
        // Position floors start at 1: the row at index i must have floor i + 1.
        for (std::size_t i = 0; i < rows.floors.size(); ++i) EXPECT_EQ(rows.floors[i], i + 1);
        EXPECT_FALSE(std::filesystem::exists(client.history_file()));
        // A lookup by id skips the session and the history list. It asks for the summoner twice,
        // then the friend list, then the game.
        EXPECT_EQ(request_paths(client.sim),
                  (std::vector<std::string>{kSummoner, kSummoner, kFriends,
                                            "/lol-match-history/v1/games/" +
                                                std::to_string(c.game_id)}));
    }
}

TEST(GameResultById, Failures) {
    struct Case {
        const char* name;
        std::int64_t game_id;
        bool close;
        std::string error;
        // Defaults to "default", so only the friend-list case names a scenario.
        const char* scenario = "default";
    } cases[] = {
        {"unknown game", 12345, false, "API /lol-match-history/v1/games/12345 返回 404 Not Found"},
        {"negative id", -1, false, "对局编号无效：-1"},
        {"id 0", 0, false, "对局编号无效：0"},
        {"id beyond what the page can name", 9007199254740992, false, "对局编号无效：9007199254740992"},
        {"client closed, game not stored", 7401234567, true, kDiscoveryFailure},
        {"friend list answering 500", 7401234567, false,
         "API /lol-chat/v1/friends 返回 500 Internal Server Error", "friends-500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture client(scenario(c.scenario));
        if (c.close) client.sim.close_client();
        auto r = get_game_result(client.state, c.game_id);
        ASSERT_FALSE(r.ok());
        // A closed client's error continues past the discovery prefix, so only its start is
        // compared.
        if (c.close)
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        else
            EXPECT_EQ(r.error(), c.error);
    }
}

// ---------------------------------------------------------------- match list

TEST(MatchList, ListsTheClientsGamesInItsOrder) {
    // The list needs two summoner requests and the twenty-game history, and nothing else.
    ClientFixture client(scenario("default"));
    auto r = get_match_list(client.state);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 20u);
    // The first summary is taken from the first game the client lists, and the last is 7401226045,
    // so the client's order is kept.
    EXPECT_EQ(r->front(), (MatchSummary{7401234567, "ARAM", 1395, 1758364812345, 12, 450}));
    EXPECT_EQ(r->back().gameId, 7401226045);
    for (const auto& m : *r) {
        SCOPED_TRACE(m.gameId);
        EXPECT_NE(m.championId, 0);
        EXPECT_FALSE(m.gameMode.empty());
    }
    EXPECT_EQ(request_paths(client.sim),
              (std::vector<std::string>{kSummoner, kSummoner, kRecentTwenty}));
}

// A game that lacks the user still appears, with champion 0 and no last field. A game holding only
// an id gets an empty mode and zeros.
TEST(MatchList, Table) {
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<SimFault> faults;
        std::optional<std::vector<MatchSummary>> list;  // nothing: fails with `error`
        std::string error;
    } cases[] = {
        {"empty history", "no-games", {}, std::vector<MatchSummary>{}, ""},
        {"the user missing from a game", "default",
         {{kRecentTwenty, "body", {}, {},
           R"({"games":{"games":[{"gameId":5,"gameMode":"URF","gameDuration":60,"gameCreation":7,
               "participantIdentities":[{"participantId":1,"player":{"puuid":"other"}}],
               "participants":[{"participantId":1,"championId":3}]},
              {"gameId":4}]}})"}},
         std::vector<MatchSummary>{{5, "URF", 60, 7, 0, std::nullopt}, {4, "", 0, 0, 0, std::nullopt}}, ""},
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
        // A list of nothing means the case must fail with exactly the error text.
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
    // Discovery fails before any list request is made, so only the error's prefix is checked.
    ClientFixture client(scenario("default"));
    client.sim.close_client();
    auto r = get_match_list(client.state);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kDiscoveryFailure, 0), 0u) << r.error();
}

}  // namespace

// A whole game through tallyfox-bridge against the simulator's timeline: the
// page's calls during champion select and at the end of the game, the history
// file they leave, and calls that overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>

#include <boost/json.hpp>

#include "support/integration_support.hpp"
#include "support/bridge.hpp"

namespace {

namespace json = boost::json;
using namespace gamedata_test;

using tallyfox_test::BridgeProcess;

std::string describe(const json::object& reply) { return json::serialize(reply); }

// The same JSON value with every number as a double: the ledger writes a
// score of 30 as 30 where another reply writes 3E1, the same number.
json::value numbers_as_doubles(const json::value& v) {
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    if (const auto* a = v.if_array()) {
        json::array out;
        for (const auto& x : *a) out.push_back(numbers_as_doubles(x));
        return out;
    }
    if (const auto* o = v.if_object()) {
        json::object out;
        for (const auto& [k, x] : *o) out[k] = numbers_as_doubles(x);
        return out;
    }
    return v;
}

json::object stored_history(const std::filesystem::path& data_home) {
    auto text = read_text(data_home / "com.quillon.tallyfox" / "game_history.json");
    if (!text) return {};
    return json::parse(*text).as_object();
}

std::vector<std::string> column_text(const json::value& result, const char* key) {
    std::vector<std::string> out;
    for (const auto& p : result.at("players").as_array())
        out.push_back(json::serialize(p.at(key)));
    return out;
}

TEST(BridgeGame, WholeGameFromChampionSelectToHistory) {
    TempDir data_home;
    tallyfox_test::Simulator sim(scenario("default", "ChampSelect"));
    sim.export_ca_env();
    BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());

    // Champion select: the page captures on every poll while picks come in.
    for (int picks = 0; picks <= 10; ++picks) {
        SCOPED_TRACE(picks);
        sim.set_phase("ChampSelect", true, picks);
        auto reply = bridge.call("capture_champ_select");
        ASSERT_TRUE(reply.contains("ok")) << describe(reply);
        EXPECT_TRUE(reply.at("ok").is_null());
    }
    // Loading and the game itself: no session any more; the failure leaves the floors.
    sim.set_phase("InProgress");
    auto late = bridge.call("capture_champ_select");
    ASSERT_TRUE(late.contains("error")) << describe(late);

    sim.set_phase("EndOfGame");
    const auto game_id = 7402000000;
    auto ranking = bridge.call("get_damage_ranking");
    ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
    const auto& result = ranking.at("ok");
    EXPECT_EQ(result.at("gameId"), game_id);
    EXPECT_EQ(result.at("gameMode"), "CLASSIC");
    EXPECT_EQ(result.at("hasAccurateFloors"), true);
    EXPECT_EQ(column_text(result, "summonerName"),
              (std::vector<std::string>{R"("白狐")", R"("夜半听风")", R"("山间小鹿")",
                                        R"("七月流火")", R"("糖醋排骨")"}));
    // Cells 0-4 picked 12, 40, 22, 99, 7; participants 1-5 play 40, 99, 12, 7, 22.
    EXPECT_EQ(column_text(result, "floor"), (std::vector<std::string>{"2", "4", "1", "5", "3"}));
    EXPECT_EQ(column_text(result, "isFriend"),
              (std::vector<std::string>{"true", "true", "true", "true", "false"}));
    EXPECT_EQ(column_text(result, "isMe"),
              (std::vector<std::string>{"false", "true", "false", "false", "false"}));

    // The history file holds exactly that record.
    auto history = stored_history(data_home.path());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.at(std::to_string(game_id)), result);

    // The recent-games list starts with it, showing the user's champion.
    auto list = bridge.call("get_match_list");
    ASSERT_TRUE(list.contains("ok")) << describe(list);
    const auto& games = list.at("ok").as_array();
    ASSERT_FALSE(games.empty());
    EXPECT_EQ(games[0].at("gameId"), game_id);
    EXPECT_EQ(games[0].at("championId"), 99);
    EXPECT_EQ(games[0].at("gameMode"), "CLASSIC");

    // Opening it from the list serves the stored record, even with the client gone.
    sim.close_client();
    auto opened = bridge.call("get_game_result", {{"gameId", game_id}});
    ASSERT_TRUE(opened.contains("ok")) << describe(opened);
    EXPECT_EQ(opened.at("ok"), result);
}

TEST(BridgeGame, TheQueuesOf2025AreNamedByTheClientAndByModeWithoutItsTable) {
    TempDir data_home;
    tallyfox_test::Simulator sim(scenario("queues-2025", "Lobby"));
    sim.export_ca_env();
    struct Expected {
        std::int64_t game_id;
        std::int64_t queue_id;
        const char* mode;
        const char* name;
        std::vector<std::string> team;  // the user's side, as ranked
    };
    const std::string me = R"("夜半听风")";
    const Expected expected[] = {
        {7401400007, 2400, "KIWI", "海克斯大乱斗", {}},
        {7401400006, 2300, "BRAWL", "激斗峡谷", {}},
        {7401400005, 490, "CLASSIC", "快速匹配", {}},
        {7401400004, 480, "SWIFTPLAY", "快速模式", {}},
        {7401400003, 1750, "CHERRY", "斗魂竞技场 三人组", {R"("白狐")", me, R"("山间小鹿")"}},
        {7401400002, 1700, "CHERRY", "斗魂竞技场", {}},
        {7401400001, 400, "CLASSIC", "匹配模式（征召）", {}},
    };
    {
        BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
        auto queues = bridge.call("get_queue_names");
        ASSERT_TRUE(queues.contains("ok")) << describe(queues);
        std::map<std::int64_t, std::string> names;
        for (const auto& q : queues.at("ok").at("queues").as_array())
            names[q.as_array().at(0).as_int64()] = std::string(q.as_array().at(1).as_string());

        auto list = bridge.call("get_match_list");
        ASSERT_TRUE(list.contains("ok")) << describe(list);
        const auto& games = list.at("ok").as_array();
        ASSERT_GE(games.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            const auto& e = expected[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(games[i].at("gameId"), e.game_id);
            EXPECT_EQ(games[i].at("gameMode"), e.mode);
            ASSERT_EQ(games[i].at("queueId"), e.queue_id);
            EXPECT_EQ(names[e.queue_id], e.name);

            auto opened = bridge.call("get_game_result", {{"gameId", e.game_id}});
            ASSERT_TRUE(opened.contains("ok")) << describe(opened);
            EXPECT_EQ(opened.at("ok").at("queueId"), e.queue_id);
            const auto team = column_text(opened.at("ok"), "summonerName");
            if (!e.team.empty()) EXPECT_EQ(team, e.team);
            // Arena ranks the user's own team: three in the trios, two in pairs, else five.
            const std::size_t size = e.queue_id == 1750 ? 3 : e.queue_id == 1700 ? 2 : 5;
            EXPECT_EQ(team.size(), size);
            EXPECT_NE(std::find(team.begin(), team.end(), me), team.end());
        }
        // Asked of the client once for the connection, however often the page asks.
        ASSERT_TRUE(bridge.call("get_queue_names").contains("ok"));
        EXPECT_EQ(sim.count_requests("/lol-game-queues/v1/queues"), 1);
    }

    // A client without the table: nothing named; the games still carry their queues.
    sim.set_scenario("no-queue-table");
    BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
    auto queues = bridge.call("get_queue_names");
    ASSERT_TRUE(queues.contains("ok")) << describe(queues);
    EXPECT_EQ(queues.at("ok"), (json::object{{"queues", json::array{}}}));
    auto list = bridge.call("get_match_list");
    ASSERT_TRUE(list.contains("ok")) << describe(list);
    EXPECT_EQ(list.at("ok").as_array().at(0).at("queueId"), 2400);
}

TEST(BridgeGame, OverlappingCallsAllCompleteAndEachGameIsStoredOnce) {
    TempDir data_home;
    tallyfox_test::Simulator sim(scenario("default", "ChampSelect"));
    sim.export_ca_env();
    BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
    // Slow answers keep the calls in flight together.
    sim.set_fault({"/lol-chat/v1/friends", "delay", {}, 400});
    sim.set_fault({"/lol-champ-select/v1/session", "delay", {}, 400});

    sim.set_phase("ChampSelect", true, 10);
    ASSERT_TRUE(bridge.call("capture_champ_select").contains("ok"));
    sim.set_phase("EndOfGame");

    // A capture and a ranking at once; then two rankings at once.
    bridge.send("capture", "capture_champ_select");
    bridge.send("ranking", "get_damage_ranking");
    auto first = bridge.receive_all(2);
    ASSERT_TRUE(first.at("ranking").contains("ok")) << describe(first.at("ranking"));
    // The session is gone at the end of the game: the capture fails and changes nothing.
    EXPECT_TRUE(first.at("capture").contains("error")) << describe(first.at("capture"));

    bridge.send("a", "get_damage_ranking");
    bridge.send("b", "get_damage_ranking");
    auto both = bridge.receive_all(2);
    ASSERT_TRUE(both.at("a").contains("ok")) << describe(both.at("a"));
    ASSERT_TRUE(both.at("b").contains("ok")) << describe(both.at("b"));
    EXPECT_EQ(both.at("a").at("ok"), both.at("b").at("ok"));
    EXPECT_EQ(both.at("a").at("ok"), first.at("ranking").at("ok"));

    // The next game: a capture during its champion select overlapping a ranking.
    // No game has just ended, so the ranking is the last game's; the new game's
    // floors are not passed off as its floors, and its stored record stays.
    sim.set_phase("ChampSelect", true, 10);
    bridge.send("capture", "capture_champ_select");
    bridge.send("ranking", "get_damage_ranking");
    auto second = bridge.receive_all(2);
    ASSERT_TRUE(second.at("capture").contains("ok")) << describe(second.at("capture"));
    ASSERT_TRUE(second.at("ranking").contains("ok")) << describe(second.at("ranking"));
    EXPECT_EQ(second.at("ranking").at("ok").at("gameId"), 7402000000);
    // Before the capture lands the ranking still has that game's own floors.
    const auto& again = second.at("ranking").at("ok");
    if (again.at("hasAccurateFloors") == true) {
        EXPECT_EQ(again, first.at("ranking").at("ok"));
    }

    sim.set_phase("EndOfGame");
    bridge.send("a", "get_damage_ranking");
    bridge.send("b", "get_damage_ranking");
    auto third = bridge.receive_all(2);
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(third.at(id).contains("ok")) << describe(third.at(id));
        EXPECT_EQ(third.at(id).at("ok").at("gameId"), 7402000001);
        EXPECT_EQ(third.at(id).at("ok").at("hasAccurateFloors"), true);
    }

    auto history = stored_history(data_home.path());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.at("7402000000"), first.at("ranking").at("ok"));
    EXPECT_EQ(history.at("7402000001"), third.at("a").at("ok"));
}

// ---------------------------------------------------------------- judged once, from what the client said

std::string file_text(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    return *text;
}

std::filesystem::path history_file(const std::filesystem::path& data_home) {
    return data_home / "com.quillon.tallyfox" / "game_history.json";
}

// The round's game id as the simulator names it now.
std::int64_t round_game_id(tallyfox_test::Simulator& sim) {
    return json::parse(sim.state()).at("gameId").as_int64();
}

// A champion select as the client answers it (shaped on a real custom game's
// session): `game_id`, and cells 0, 1, ... of the user's team holding `champions`.
std::string champ_select_session(std::int64_t game_id, const std::vector<std::int64_t>& champions) {
    auto session = json::parse(file_text(std::string(TALLYFOX_TEST_FIXTURES) + "/champ-select-session-custom.json")).as_object();
    const auto cell = session.at("myTeam").as_array().at(0).as_object();
    json::array team;
    for (std::size_t i = 0; i < champions.size(); ++i) {
        auto c = cell;
        c["cellId"] = static_cast<std::int64_t>(i);
        c["championId"] = champions[i];
        team.push_back(std::move(c));
    }
    session["myTeam"] = std::move(team);
    session["gameId"] = game_id;
    session["isCustomGame"] = game_id == 0;
    return json::serialize(session);
}

// Captured floors count only when they are the game's own and cover the whole
// team; otherwise every floor is a position. The timeline's game: participants
// 1-5 play 40, 99, 12, 7, 22.
TEST(BridgeVerdict, FloorsAreTheGamesOwnOrPositionsNeverAMix) {
    tallyfox_test::Simulator sim(scenario("default", "Lobby"));
    sim.export_ca_env();
    const std::vector<std::string> picked{"2", "4", "1", "5", "3"};
    const std::vector<std::string> positions{"1", "2", "3", "4", "5"};
    enum class Id { Own, Previous, Custom };
    struct Case {
        const char* name;
        Id session_id;
        std::vector<std::int64_t> cells;  // champions of cells 0..4 at the last capture
        std::vector<std::string> floors;
    } cases[] = {
        {"own game, every pick captured", Id::Own, {12, 40, 22, 99, 7}, picked},
        // Cell 4 played 33 at the last capture and swapped to 7 afterwards; a mix would be 2, 4, 1, 4, 3.
        {"own game after a swap", Id::Own, {12, 40, 22, 99, 33}, positions},
        {"another game's capture", Id::Previous, {12, 40, 22, 99, 7}, positions},
        {"custom game, the team's champions", Id::Custom, {12, 40, 22, 99, 7}, picked},
        {"custom game, other champions", Id::Custom, {12, 40, 22, 99, 8}, positions},
        {"custom game, a champion more than the team", Id::Custom, {12, 40, 22, 99, 7, 55}, positions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data_home;
        BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
        sim.set_phase("ChampSelect", true, 0);
        const std::int64_t game_id = round_game_id(sim);
        const std::int64_t session_id =
            c.session_id == Id::Own ? game_id : c.session_id == Id::Previous ? game_id - 1 : 0;
        sim.set_fault({"/lol-champ-select/v1/session", "body", {}, {}, champ_select_session(session_id, c.cells)});
        auto capture = bridge.call("capture_champ_select");
        ASSERT_TRUE(capture.contains("ok")) << describe(capture);
        sim.clear_fault();

        sim.set_phase("EndOfGame");
        auto ranking = bridge.call("get_damage_ranking");
        ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
        const auto& result = ranking.at("ok");
        EXPECT_EQ(result.at("gameId"), game_id);
        EXPECT_EQ(column_text(result, "floor"), c.floors);
        EXPECT_EQ(result.at("hasAccurateFloors"), c.floors == picked);
        EXPECT_EQ(stored_history(data_home.path()).at(std::to_string(game_id)), result);
    }
}

// The simulator's champ-swap game: cells 0-4 pick 12, 40, 7, 22, 99, then
// cell 0 takes 33 and cells 1 and 2 trade; participants 1-5 play 33, 7, 40, 22, 99.
TEST(BridgeVerdict, ASwapAfterTheLastCaptureLeavesPositions) {
    struct Case {
        const char* name;
        int captures;  // the swap comes once the first capture has been served
        std::vector<std::string> floors;
        bool accurate;
    } cases[] = {
        // Captured floors for 7, 40, 22, 99 beside a position for 33 would read 1, 3, 2, 4, 5.
        {"captured before the swap only", 1, {"1", "2", "3", "4", "5"}, false},
        {"captured again after the swap", 2, {"1", "2", "3", "4", "5"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data_home;
        tallyfox_test::Simulator sim(scenario("champ-swap"));
        sim.export_ca_env();
        BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
        for (int i = 0; i < c.captures; ++i) ASSERT_TRUE(bridge.call("capture_champ_select").contains("ok"));
        sim.set_phase("EndOfGame");
        auto ranking = bridge.call("get_damage_ranking");
        ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
        EXPECT_EQ(column_text(ranking.at("ok"), "championId"), (std::vector<std::string>{"33", "7", "40", "22", "99"}));
        EXPECT_EQ(column_text(ranking.at("ok"), "floor"), c.floors);
        EXPECT_EQ(ranking.at("ok").at("hasAccurateFloors"), c.accurate);
    }
}

// The head game of the default scenario with the user's (夜半听风's) kills
// written as `kills`.
std::string head_game_with_kills(const std::string& kills) {
    auto game = json::parse(file_text(std::string(TALLYFOX_SIM_SCENARIOS) + "/default/games/7401234567.json"));
    std::int64_t user = 0;
    for (const auto& identity : game.at("participantIdentities").as_array())
        if (identity.at("player").at("gameName") == "夜半听风") user = identity.at("participantId").as_int64();
    for (auto& participant : game.at("participants").as_array())
        if (participant.at("participantId") == user) participant.at("stats").as_object()["kills"] = 123456789;
    std::string text = json::serialize(game);
    const auto at = text.find("123456789");
    text.replace(at, 9, kills);
    return text;
}

TEST(BridgeVerdict, StatisticsAreWhatTheClientSaidOrTheGameFails) {
    tallyfox_test::Simulator sim(scenario("default", "Lobby"));
    sim.export_ca_env();
    struct Case {
        const char* kills;
        const char* failure;  // null: the game ranks with these kills
    } cases[] = {
        {R"("7")", "对局数据有误：玩家“夜半听风”的 stats.kills 不是有效的整数（收到 \"7\"）"},
        {"7.5", "对局数据有误：玩家“夜半听风”的 stats.kills 不是有效的整数（收到 7.5）"},
        {"9223372036854775808", "对局数据有误：玩家“夜半听风”的 stats.kills 不是有效的整数（收到 9223372036854775808）"},
        {"1e30", "对局数据有误：玩家“夜半听风”的 stats.kills 不是有效的整数（收到 1e+30）"},
        {"-3", nullptr},
        {"9223372036854775807", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kills);
        TempDir data_home;
        BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
        sim.set_fault({"/lol-match-history/v1/games/7401234567", "body", {}, {}, head_game_with_kills(c.kills)});
        auto ranking = bridge.call("get_damage_ranking");
        if (c.failure) {
            ASSERT_TRUE(ranking.contains("error")) << describe(ranking);
            EXPECT_EQ(ranking.at("error"), c.failure);
            EXPECT_FALSE(std::filesystem::exists(history_file(data_home.path())));
            continue;
        }
        ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
        const auto& players = ranking.at("ok").at("players").as_array();
        const auto me = std::find_if(players.begin(), players.end(),
                                     [](const json::value& p) { return p.at("isMe") == true; });
        ASSERT_NE(me, players.end());
        EXPECT_EQ(json::serialize(me->at("kills")), c.kills);
        EXPECT_EQ(stored_history(data_home.path()).at("7401234567"), ranking.at("ok"));
    }
}

TEST(BridgeVerdict, ANameWithBrokenBytesIsRepairedAndTheGameRanks) {
    TempDir folder;
    std::string game = file_text(std::string(TALLYFOX_SIM_SCENARIOS) + "/default/games/7401234567.json");
    const std::string name = "南城旧梦";
    const auto at = game.find("\"" + name + "\"");
    ASSERT_NE(at, std::string::npos);
    game.replace(at + 1, name.size(), "南城\xFF旧\xE6\x97梦");  // a stray byte, a cut-off character
    std::ofstream(folder.path() / "game.bin", std::ios::binary) << game;
    std::ofstream(folder.path() / "scenario.json", std::ios::binary)
        << R"({"base":"default","overrides":{"/lol-match-history/v1/games/7401234567":{"rawBodyFile":"game.bin"}}})";

    TempDir data_home;
    tallyfox_test::Simulator sim(scenario(folder.path().string(), "Lobby"));
    sim.export_ca_env();
    BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
    auto ranking = bridge.call("get_damage_ranking");
    ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
    EXPECT_EQ(column_text(ranking.at("ok"), "summonerName"),
              (std::vector<std::string>{R"("清风徐来")", R"("夜半听风")", "\"南城\xEF\xBF\xBD旧\xEF\xBF\xBD梦\"",
                                        R"("北极星")", R"("一只咸鱼")"}));
    EXPECT_EQ(stored_history(data_home.path()).at("7401234567"), ranking.at("ok"));
}

TEST(BridgeVerdict, GameIdsThatAreNotPositiveAreRefused) {
    tallyfox_test::Simulator sim(scenario("default", "Lobby"));
    sim.export_ca_env();
    for (std::int64_t id : {-1, 0}) {
        SCOPED_TRACE(id);
        TempDir data_home;
        BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
        const std::string refused = "对局编号无效：" + std::to_string(id);

        auto opened = bridge.call("get_game_result", {{"gameId", id}});
        ASSERT_TRUE(opened.contains("error")) << describe(opened);
        EXPECT_EQ(opened.at("error"), json::value(refused));

        sim.set_fault({"/lol-match-history/v1/products/lol/*", "body", {}, {},
                       R"({"games":{"games":[{"gameId":)" + std::to_string(id) + "}]}}"});
        auto ranking = bridge.call("get_damage_ranking");
        sim.clear_fault();
        ASSERT_TRUE(ranking.contains("error")) << describe(ranking);
        EXPECT_EQ(ranking.at("error"), json::value(refused));

        auto settled = bridge.call("settle_game", {{"gameId", id}, {"rule", "classic"}, {"mode", "team"},
                                                   {"payers", json::array{}}, {"groups", json::array{}}});
        ASSERT_TRUE(settled.contains("error")) << describe(settled);
        EXPECT_EQ(settled.at("error"), "命令 settle_game 的参数 gameId 无效：需要1 到 9007199254740991 之间的整数");
        EXPECT_FALSE(std::filesystem::exists(history_file(data_home.path())));
    }
}

// The whole road: the game is recorded and settled at its end; "上一局" in the
// next champion select, opening it by id and the ledger all give that verdict;
// settling again changes nothing unless it is asked to resettle.
TEST(BridgeVerdict, AGameIsSettledOnceAndServedAsStored) {
    TempDir data_home;
    tallyfox_test::Simulator sim(scenario("default", "ChampSelect"));
    sim.export_ca_env();
    BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data_home.path());
    sim.set_phase("ChampSelect", true, 10);
    ASSERT_TRUE(bridge.call("capture_champ_select").contains("ok"));
    sim.set_phase("EndOfGame");
    auto ranking = bridge.call("get_damage_ranking");
    ASSERT_TRUE(ranking.contains("ok")) << describe(ranking);
    const auto recorded = ranking.at("ok").as_object();
    EXPECT_FALSE(recorded.contains("settlement"));
    const std::int64_t game_id = 7402000000;

    const json::object verdict{{"gameId", game_id},
                               {"rule", "classic"},
                               {"mode", "team"},
                               {"payers", json::array{"山间小鹿", "白狐"}},
                               {"groups", json::array{json::array{"山间小鹿、白狐", 41.5}, json::array{"七月流火", 60}}}};
    auto first = bridge.call("settle_game", verdict);
    ASSERT_TRUE(first.contains("ok")) << describe(first);
    EXPECT_EQ(first.at("ok").at("changed"), true);
    const auto settlement = first.at("ok").at("settlement");
    EXPECT_EQ(settlement.at("payers"), (json::array{"山间小鹿", "白狐"}));

    // Settled again with another verdict (a rule or mode changed since): nothing changes.
    const auto bytes = file_text(history_file(data_home.path()));
    auto other = verdict;
    other["mode"] = "solo";
    other["payers"] = json::array{"白狐"};
    auto second = bridge.call("settle_game", other);
    ASSERT_TRUE(second.contains("ok")) << describe(second);
    EXPECT_EQ(second.at("ok").at("changed"), false);
    EXPECT_EQ(second.at("ok").at("settlement"), settlement);
    EXPECT_EQ(file_text(history_file(data_home.path())), bytes);

    // The next game's champion select: a new capture, and "上一局".
    sim.set_phase("ChampSelect", true, 3);
    ASSERT_TRUE(bridge.call("capture_champ_select").contains("ok"));
    auto last = bridge.call("get_damage_ranking");
    ASSERT_TRUE(last.contains("ok")) << describe(last);
    auto expected = recorded;
    expected["settlement"] = settlement;
    EXPECT_EQ(last.at("ok"), expected);
    auto opened = bridge.call("get_game_result", {{"gameId", game_id}});
    ASSERT_TRUE(opened.contains("ok")) << describe(opened);
    EXPECT_EQ(opened.at("ok"), expected);
    auto ledger = bridge.call("get_history_games", {{"from", 0}, {"to", 9007199254740991}});
    ASSERT_TRUE(ledger.contains("ok")) << describe(ledger);
    EXPECT_EQ(numbers_as_doubles(ledger.at("ok").at("games").at(0).at(5)), numbers_as_doubles(settlement));

    auto resettled = bridge.call("settle_game", [&] { auto r = other; r["resettle"] = true; return r; }());
    ASSERT_TRUE(resettled.contains("ok")) << describe(resettled);
    EXPECT_EQ(resettled.at("ok").at("changed"), true);
    EXPECT_EQ(resettled.at("ok").at("settlement").at("mode"), "solo");
    EXPECT_EQ(bridge.call("get_game_result", {{"gameId", game_id}}).at("ok").at("settlement"),
              resettled.at("ok").at("settlement"));

    auto unknown = bridge.call("settle_game", [&] { auto r = verdict; r["gameId"] = 7402000099; return r; }());
    ASSERT_TRUE(unknown.contains("error")) << describe(unknown);
    EXPECT_EQ(unknown.at("error"), "历史记录中没有这局对局，无法结算");
}

}  // namespace

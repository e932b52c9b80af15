// A whole game through tallyfox-bridge against the simulator's timeline: the
// page's calls during champion select and at the end of the game, the history
// file they leave, and calls that overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>

#include <boost/json.hpp>

#include "integration_support.hpp"
#include "support/bridge.hpp"

namespace {

namespace json = boost::json;
using namespace gamedata_test;

using tallyfox_test::BridgeProcess;

std::string describe(const json::object& reply) { return json::serialize(reply); }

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

}  // namespace

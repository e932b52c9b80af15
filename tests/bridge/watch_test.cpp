// tallyfox-bridge --watch against the simulator: the core follows the client
// by itself (event socket, or polling when the socket fails) and records every
// game that ends, whatever happens to the socket or the client meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/json.hpp>

#include "support/integration_support.hpp"
#include "support/bridge.hpp"

namespace {

namespace json = boost::json;
using namespace gamedata_test;
using namespace std::chrono_literals;

using tallyfox_test::BridgeProcess;

constexpr std::int64_t kRoundGame = 7402000000;

// Watch lines until one satisfies `wanted`; every line read is kept in `seen`.
json::object await_event(BridgeProcess& bridge, std::vector<json::object>& seen,
                         const std::function<bool(const json::object&)>& wanted,
                         std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the awaited event did not come");
        auto line = bridge.read_line(left);
        if (!line) throw std::runtime_error("tallyfox-bridge closed its output");
        auto event = json::parse(*line).as_object();
        seen.push_back(event);
        if (wanted(event)) return event;
    }
}

std::function<bool(const json::object&)> is_event(std::string name, std::string key = "", std::string value = "") {
    return [=](const json::object& e) {
        if (e.at("event") != name.c_str()) return false;
        if (key.empty()) return true;
        const auto* v = e.if_contains(key);
        return v != nullptr && v->is_string() && v->as_string() == value;
    };
}

json::object stored_history(const std::filesystem::path& data_home) {
    auto text = read_text(data_home / "com.quillon.tallyfox" / "game_history.json");
    if (!text) return {};
    return json::parse(*text).as_object();
}

// What every case sets up: a simulator held in the lobby, prepared by the
// case, and tallyfox-bridge --watch started on it with a data folder of its own.
struct Watching {
    struct Setup {
        const char* scenario = "default";
        bool refuse_socket = false;   // the socket cannot be opened at all
        int history_lag_seconds = 0;  // the match history lags the end of the game
        std::function<void(tallyfox_test::Simulator&)> prepare = {};
    };
    explicit Watching(const Setup& setup) : sim(scenario(setup.scenario, "Lobby")) {
        sim.export_ca_env();
        if (setup.refuse_socket) sim.set_socket_mode("refuse");
        if (setup.history_lag_seconds > 0) sim.set_history_lag(0, setup.history_lag_seconds);
        if (setup.prepare) setup.prepare(sim);
        bridge.emplace(TALLYFOX_BRIDGE_PATH, data_home.path(), std::vector<std::string>{"--watch"});
    }
    json::object await(const std::function<bool(const json::object&)>& wanted,
                       std::chrono::milliseconds timeout = 20s) {
        return await_event(*bridge, seen, wanted, timeout);
    }
    json::object history() const { return stored_history(data_home.path()); }

    TempDir data_home;
    tallyfox_test::Simulator sim;
    std::optional<BridgeProcess> bridge;
    std::vector<json::object> seen;
};

struct WatchCase {
    const char* name;
    bool refuse_socket;      // the socket cannot be opened at all
    bool drop_mid_game;      // the socket ends while the game is played
    bool restart_mid_game;   // the client restarts (new port and password) while the game is played
    int history_lag_seconds; // the match history lags the end of the game
    const char* via_at_start;
    const char* source;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class WatchGame : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchGame, EveryEndedGameIsRecorded) {
    const WatchCase& c = GetParam();
    Watching w({.refuse_socket = c.refuse_socket, .history_lag_seconds = c.history_lag_seconds});
    auto& sim = w.sim;

    auto connected = w.await(is_event("connection", "state", "connected"));
    EXPECT_EQ(connected.at("via"), c.via_at_start);
    EXPECT_EQ(connected.at("summonerName"), "夜半听风");
    w.await(is_event("phase", "phase", "Lobby"));

    // Every pick in, so the floors are complete and belong to this game.
    sim.set_phase("ChampSelect", true, 10);
    auto floors = w.await([](const json::object& e) {
        return e.at("event") == "champ-select" && e.at("complete") == true;
    });
    EXPECT_EQ(floors.at("gameId"), kRoundGame);
    sim.set_phase("InProgress");
    w.await(is_event("phase", "phase", "InProgress"));

    if (c.drop_mid_game) {
        sim.drop_sockets();
        w.await(is_event("connection", "via", "polling"));
    }
    if (c.restart_mid_game) {
        sim.restart();
        sim.export_ca_env();
        // Followed anew on the new port, with a new socket.
        auto again = w.await(is_event("connection", "via", "socket"));
        EXPECT_EQ(again.at("state"), "connected");
    }

    sim.set_phase("EndOfGame");
    auto recorded = w.await(is_event("game-recorded"));
    // Back in the lobby at once: the stats block is gone, the record stays.
    sim.set_phase("Lobby");
    EXPECT_EQ(recorded.at("gameId"), kRoundGame);
    EXPECT_EQ(recorded.at("source"), c.source);
    const auto& record = recorded.at("record").as_object();
    EXPECT_EQ(record.at("hasAccurateFloors"), true);
    EXPECT_EQ(record.at("players").as_array().size(), 5u);

    auto history = w.history();
    ASSERT_TRUE(history.contains(std::to_string(kRoundGame)));
    EXPECT_EQ(history.at(std::to_string(kRoundGame)), recorded.at("record"));

    auto ended = w.bridge->finish();
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0);
    // Recorded once: a second record of the same game would be noise to the page.
    for (const auto& line : ended.lines) EXPECT_EQ(line.find("game-recorded"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Connections, WatchGame,
    ::testing::Values(
        WatchCase{"Socket", false, false, false, 0, "socket", "history"},
        WatchCase{"SocketHistoryLagging", false, false, false, 180, "socket", "end-of-game"},
        WatchCase{"SocketRefused", true, false, false, 0, "polling", "history"},
        WatchCase{"SocketRefusedHistoryLagging", true, false, false, 180, "polling", "end-of-game"},
        WatchCase{"SocketDroppedMidGame", false, true, false, 180, "socket", "end-of-game"},
        WatchCase{"ClientRestartedMidGame", false, false, true, 180, "socket", "end-of-game"}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// The first game waits for the history's check when the second ends: the
// second must be noticed as a game of its own, with or without events.
TEST(Watch, SecondGameWhileTheFirstAwaitsTheHistory) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "polling" : "socket");
        Watching w({.refuse_socket = refuse, .history_lag_seconds = 180});
        w.await(is_event("phase", "phase", "Lobby"));
        for (std::int64_t game : {kRoundGame, kRoundGame + 1}) {
            w.sim.set_phase("InProgress");
            w.await(is_event("phase", "phase", "InProgress"));
            w.sim.set_phase("EndOfGame");
            auto recorded = w.await(is_event("game-recorded"), 10s);
            EXPECT_EQ(recorded.at("gameId"), game);
            w.sim.set_phase("Lobby");
            w.await(is_event("phase", "phase", "Lobby"));
        }
        EXPECT_EQ(w.history().size(), 2u);
    }
}

// The player row of `name` in a recorded game.
json::object player_named(const json::value& record, const std::string& name) {
    for (const auto& p : record.at("players").as_array())
        if (p.at("summonerName") == name.c_str()) return p.as_object();
    throw std::runtime_error("no player " + name + " in " + json::serialize(record));
}

// A stats block with a statistic sent as text is no record, and no lag
// either: the calm waiting line is not sent for it. The block is asked for
// again, and the game is recorded from the history once that lists it, with
// the history's number, never with a 0.
TEST(Watch, MalformedStatsBlockIsRecordedFromTheHistoryWithoutWaitingLine) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "polling" : "socket");
        Watching w({.scenario = "eog-malformed", .refuse_socket = refuse, .history_lag_seconds = 4});
        w.await(is_event("phase", "phase", "Lobby"));
        w.sim.set_phase("InProgress");
        w.await(is_event("phase", "phase", "InProgress"));
        w.sim.set_phase("EndOfGame");

        auto recorded = w.await(is_event("game-recorded"), 30s);
        EXPECT_EQ(recorded.at("gameId"), kRoundGame);
        EXPECT_EQ(recorded.at("source"), "history");
        EXPECT_EQ(player_named(recorded.at("record"), "山间小鹿").at("goldEarned"), 8950);
        for (const auto& e : w.seen) EXPECT_NE(e.at("event"), "game-waiting") << json::serialize(e);
        auto history = w.history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history.at(std::to_string(kRoundGame)), recorded.at("record"));
    }
}

// The history lags and the stats block is gone: that is the wait the calm
// line is for, and it ends with the game recorded.
TEST(Watch, AGameTheHistoryHasNotListedYetIsWaitedFor) {
    // Polling: the stats block is only had by asking, and it is refused.
    Watching w({.refuse_socket = true, .history_lag_seconds = 6});
    w.await(is_event("phase", "phase", "Lobby"));
    w.sim.set_phase("InProgress");
    w.await(is_event("phase", "phase", "InProgress"));
    // The block is never served: only the history can tell this game.
    w.sim.set_fault({"/lol-end-of-game/v1/eog-stats-block", "status", 404});
    w.sim.set_phase("EndOfGame");
    auto waiting = w.await([](const json::object& e) {
        return e.at("event") == "game-waiting" || e.at("event") == "game-recorded";
    });
    ASSERT_EQ(waiting.at("event"), "game-waiting") << json::serialize(waiting);
    EXPECT_EQ(waiting.at("gameId"), kRoundGame);
    auto recorded = w.await(is_event("game-recorded"), 40s);
    EXPECT_EQ(recorded.at("source"), "history");
}

// A name with broken UTF-8 in the stats block is repaired and the game is
// recorded from the block at once, whether the block comes as an event or as
// an answer.
TEST(Watch, BrokenNameInTheStatsBlockIsRepaired) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "polling" : "socket");
        Watching w({.scenario = "eog-broken-name", .refuse_socket = refuse, .history_lag_seconds = 180});
        w.await(is_event("phase", "phase", "Lobby"));
        w.sim.set_phase("InProgress");
        w.await(is_event("phase", "phase", "InProgress"));
        w.sim.set_phase("EndOfGame");
        auto recorded = w.await(is_event("game-recorded"));
        EXPECT_EQ(recorded.at("source"), "end-of-game");
        const auto repaired = player_named(recorded.at("record"), "山间小\xEF\xBF\xBD");
        EXPECT_EQ(repaired.at("goldEarned"), 8950);
        EXPECT_EQ(w.history().at(std::to_string(kRoundGame)), recorded.at("record"));
        for (const auto& e : w.seen) EXPECT_NE(e.at("event"), "game-waiting") << json::serialize(e);
    }
}

// 2,000 ended-game events for ids the client never had: they are dropped
// after their retries, and games that really end meanwhile are each recorded
// at once.
TEST(Watch, AFloodOfUnknownGamesNeverDelaysARealOne) {
    Watching w({});
    w.await(is_event("phase", "phase", "Lobby"));
    json::array events;
    for (std::int64_t id = 9100000001; id <= 9100002000; ++id)
        events.push_back(json::object{{"uri", "/lol-gameflow/v1/session"},
                                      {"data", json::object{{"phase", "EndOfGame"}, {"gameData", json::object{{"gameId", id}}}}}});
    const auto body = w.data_home.path() / "flood.json";
    std::ofstream(body) << json::serialize(json::object{{"events", std::move(events)}});
    ASSERT_EQ(std::system(("curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' --data-binary @" +
                           body.string() + " http://127.0.0.1:" + std::to_string(w.sim.control_port()) +
                           "/socket/events")
                              .c_str()),
              0);
    std::vector<double> waits;
    for (int game = 0; game < 50; ++game) {
        w.sim.set_phase("InProgress");
        const auto ended = std::chrono::steady_clock::now();
        w.sim.set_phase("EndOfGame");
        auto recorded = w.await(is_event("game-recorded"), 10s);
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ended).count());
        EXPECT_LT(recorded.at("gameId").as_int64(), 9100000001);
        w.sim.set_phase("Lobby");
    }
    std::sort(waits.begin(), waits.end());
    std::printf("50 games after the flood, end to record: median %.0f ms, max %.0f ms\n", waits[25], waits.back());
    EXPECT_EQ(w.history().size(), 50u);
    for (const auto& e : w.seen) EXPECT_NE(e.at("event"), "game-waiting") << json::serialize(e);
}

TEST(Watch, IdleWithEventsMakesNoRequests) {
    Watching w({});
    w.await(is_event("phase", "phase", "Lobby"));
    w.sim.clear_requests();
    // Within the heartbeat's 30 s, events alone carry the phase.
    std::this_thread::sleep_for(5s);
    w.sim.set_phase("Matchmaking");
    w.await(is_event("phase", "phase", "Matchmaking"));
    EXPECT_EQ(w.sim.count_requests("/lol-"), 0);
}

TEST(Watch, ClientThatAnswersWithErrorsIsConnectedWithTheReason) {
    Watching w({.prepare = [](auto& sim) { sim.set_fault({"/lol-summoner/v1/current-summoner", "status", 503}); }});
    auto state = w.await(is_event("connection"));
    EXPECT_EQ(state.at("state"), "connected");
    EXPECT_NE(std::string(state.at("error").as_string()).find("503"), std::string::npos) << json::serialize(state);
}

TEST(Watch, ClientGoneIsDisconnected) {
    Watching w({.prepare = [](auto& sim) { sim.close_client(); }});
    auto state = w.await(is_event("connection"));
    EXPECT_EQ(state.at("state"), "disconnected");
}

// "重新连接": the watch tries at once instead of at the end of its wait, and
// answers with the state that try found, whichever it is.
TEST(Watch, ReconnectTriesNowAndAnswersWithWhatItFound) {
    Watching w({.prepare = [](auto& sim) { sim.close_client(); }});
    w.await(is_event("connection", "state", "disconnected"));
    auto reconnect = [&](const std::string& id) {
        const auto asked = std::chrono::steady_clock::now();
        w.bridge->send(id, "reconnect");
        auto reply = w.await([&](const json::object& e) { return e.contains("id") && e.at("id") == id.c_str(); });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::cout << "[ figures  ] reconnect answered in " << took.count() << " ms\n";
        return reply.at("ok").as_object();
    };

    // Still gone: the try is answered as it is, not after a long wait.
    EXPECT_EQ(reconnect("gone").at("connection"), "disconnected");

    // Back in the middle of the watch's 5 s wait: the answer is the new connection.
    std::this_thread::sleep_for(500ms);
    w.sim.restart();
    auto back = reconnect("back");
    EXPECT_EQ(back.at("connection"), "connected") << json::serialize(back);
    EXPECT_EQ(back.at("summonerName"), "夜半听风") << json::serialize(back);

    // Connected: the client is asked now, and the state stays.
    EXPECT_EQ(reconnect("again").at("connection"), "connected");
}

TEST(Watch, SigtermEndsCleanly) {
    Watching w({});
    w.await(is_event("phase", "phase", "Lobby"));
    auto ended = w.bridge->terminate();
    EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
}

}  // namespace

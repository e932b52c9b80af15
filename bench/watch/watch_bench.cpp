// Prints: the median time from the end of a game (the simulator entering
// EndOfGame, which fills the stats block and sends its event) to the
// "game-recorded" line of tallyfox-bridge --watch, over several games, with the
// match history lagging three minutes; the same with the socket refused
// (polling); and the client requests per minute of a connected, idle program,
// the page's former 3 s poll beside the core's watch.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/bridge.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

json::object await_event(tallyfox_test::BridgeProcess& bridge, const std::string& name) {
    for (;;) {
        auto line = bridge.read_line(60s);
        if (!line) throw std::runtime_error("tallyfox-bridge ended");
        auto event = json::parse(*line).as_object();
        if (event.at("event") == name.c_str()) return event;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<double> end_to_record(bool socket, int games) {
    tallyfox_test::TempDir data;
    tallyfox_test::Simulator sim({.hold = "Lobby"});
    sim.export_ca_env();
    if (!socket) sim.set_socket_mode("refuse");
    sim.set_history_lag(0, 180);
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data.path(), {"--watch"});
    await_event(bridge, "connection");
    std::vector<double> ms;
    for (int i = 0; i < games; ++i) {
        sim.set_phase("InProgress");
        std::this_thread::sleep_for(200ms);
        const auto start = Clock::now();
        sim.set_phase("EndOfGame");
        await_event(bridge, "game-recorded");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Back in the lobby 5 s after the end, as a player who moves on.
        sim.set_phase("Lobby");
    }
    return ms;
}

double requests_per_minute(bool watch, std::chrono::seconds window) {
    tallyfox_test::TempDir data;
    tallyfox_test::Simulator sim({.hold = "Lobby"});
    sim.export_ca_env();
    std::vector<std::string> args;
    if (watch) args.push_back("--watch");
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, data.path(), args);
    if (watch) await_event(bridge, "phase");
    std::this_thread::sleep_for(1s);
    sim.clear_requests();
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
        if (!watch) {
            // The page's former cycle while connected: the phase every 3 s (the
            // connection is checked only while disconnected).
            bridge.call("get_gameflow_phase");
            std::this_thread::sleep_for(3s);
        } else {
            std::this_thread::sleep_for(1s);
        }
    }
    const int n = sim.count_requests("/lol-");
    return n * 60.0 / static_cast<double>(window.count());
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto window = std::chrono::seconds(argc > 2 ? std::max(10, std::atoi(argv[2])) : 60);
    for (bool socket : {true, false}) {
        auto ms = end_to_record(socket, games);
        std::printf("end of game -> recorded (%s, history lagging 3 min): median %.1f ms over %d games (min %.1f, max %.1f)\n",
                    socket ? "event socket" : "socket refused, polling", median(ms), games,
                    *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
    }
    std::printf("requests/minute, connected and idle, page polling every 3 s (before): %.1f\n",
                requests_per_minute(false, window));
    std::printf("requests/minute, connected and idle, core watch with events (after): %.1f\n",
                requests_per_minute(true, window));
    return 0;
}

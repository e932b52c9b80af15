// One player's side of the shared-history race: a simulator of its own and a
// tallyfox-bridge that ends `games` games one after another, as the page does
// at every end of game. Prints one line per acknowledged game:
//   <gameId>            the ranking came back and its save reported nothing
//   <gameId> <reason>   the ranking came back with historyError
// Run it inside its own PID namespace (scripts/history-race.sh does): discovery
// would otherwise see the other player's client too. XDG_DATA_HOME picks the
// shared data folder.
//
//   history_race_pair BRIDGE GAMES FIRST_GAME_ID

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/json.hpp>

#include "support/integration_support.hpp"
#include "support/bridge.hpp"

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The default scenario with its timeline game renumbered, so that two players
// never end the same game.
fs::path renumbered_scenario(const fs::path& dir, std::int64_t first_game_id) {
    std::ifstream in(fs::path(TALLYFOX_SIM_SCENARIOS) / "default" / "timeline-game.json");
    std::stringstream text;
    text << in.rdbuf();
    auto game = json::parse(text.str()).as_object();
    game["gameId"] = first_game_id;
    fs::create_directories(dir);
    std::ofstream(dir / "timeline-game.json") << json::serialize(game);
    std::ofstream(dir / "scenario.json") << R"({"description":"race","base":"default","startPhase":"Lobby"})";
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BRIDGE GAMES FIRST_GAME_ID\n", argv[0]);
        return 2;
    }
    const int games = std::atoi(argv[2]);
    const std::int64_t first_id = std::atoll(argv[3]);
    try {
        gamedata_test::TempDir scenario_dir;
        tallyfox_test::SimulatorOptions options;
        options.scenario = renumbered_scenario(scenario_dir.path() / "race", first_id).string();
        tallyfox_test::Simulator sim(options);
        sim.export_ca_env();
        tallyfox_test::BridgeProcess bridge(argv[1]);
        for (int i = 0; i < games; ++i) {
            sim.set_phase("InProgress");  // after a finished game: the next round
            sim.set_phase("EndOfGame");
            auto reply = bridge.call("get_damage_ranking");
            const auto* ok = reply.if_contains("ok");
            if (!ok) {
                std::fprintf(stderr, "ranking failed: %s\n", json::serialize(reply).c_str());
                continue;
            }
            const auto& result = ok->as_object();
            std::printf("%lld", static_cast<long long>(result.at("gameId").as_int64()));
            if (const auto* err = result.if_contains("historyError"))
                std::printf(" %s", std::string(err->as_string()).c_str());
            std::printf("\n");
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "history_race_pair: %s\n", e.what());
        return 1;
    }
    return 0;
}

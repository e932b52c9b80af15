#pragma once
// What the game-data integration tests share: a temporary folder, an AppState
// whose history file lives there, and a simulator whose CA the core trusts.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "lib/app_state.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace gamedata_test {

using tallyfox_test::TempDir;

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One simulated client and the program state that talks to it. The state
// starts with the simulator's credentials cached, as after an earlier command:
// every call then tests them with one request and talks to this simulator even
// when another one runs on the machine. Only a closed client leads to discovery.
struct ClientFixture {
    explicit ClientFixture(tallyfox_test::SimulatorOptions options = {})
        : sim(std::move(options)) {
        sim.export_ca_env();
        state.set_history_path(history_file());
        state.store_credentials({std::to_string(sim.port()), sim.password()});
    }
    std::filesystem::path history_file() const { return dir.path() / "game_history.json"; }

    TempDir dir;
    tallyfox_test::Simulator sim;
    tallyfox_lib::AppState state;
};

inline tallyfox_test::SimulatorOptions scenario(std::string name, std::string hold = "") {
    tallyfox_test::SimulatorOptions o;
    o.scenario = std::move(name);
    o.hold = std::move(hold);
    return o;
}

}  // namespace gamedata_test

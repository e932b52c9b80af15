// Core time of the game-data assembly, network excluded: a real-sized 10-player
// game answer (about 45 KB) and a 20-game recent-games answer. "parse+" variants
// include reading the JSON body, which the request layer does for every answer.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "lcu/game_result.hpp"
#include "lcu/match_list.hpp"
#include "lib/records.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;

// Reads the whole fixture in binary mode, so the bytes measured are exactly the file's; a missing
// file is not reported here, the stream just yields an empty string.
std::string read_fixture(const char* name) {
    std::ifstream in(std::string(GAMEDATA_BENCH_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The real game: the user is participant 7 (team 200), participant 9 a friend,
// and a five-champion capture.
const std::string& game_text() {
    // A function-local static, so the fixture is read once on first use and file reading never
    // falls inside a timed loop.
    static const std::string text = read_fixture("match-history-game-aram.json");
    return text;
}
constexpr std::string_view kUser = "5a3e2c53-0000-4000-8000-000000003c53";
const FriendSet kFriends{"5a3e2c55-0000-4000-8000-000000003c55",
                         "5a3e5001-0000-4000-8000-000000005001"};
// The same 3801234567 is also passed as the first argument of assemble_game_result in both game
// benchmarks.
const ChampFloorCapture kFloors{{{17, 1}, {113, 2}, {145, 3}, {99, 4}, {201, 5}}, 3801234567, true};

// Twenty games shaped as the client lists them, built from the two real ones.
const std::string& list_text() {
    // Built once by an immediately invoked lambda; the twenty entries cycle through the fixture's
    // games with i % games.size(), so with two fixture games the even entries copy the first and
    // the odd ones the second, each given its own id from 472311877 down to 472311858.
    static const std::string text = [] {
        auto sample = boost::json::parse(read_fixture("match-history-list.json"));
        auto& games = sample.at("games").at("games").as_array();
        boost::json::array twenty;
        for (int i = 0; i < 20; ++i) {
            // A copy, not a reference, so the fixture's own entries stay untouched until the array
            // is replaced below.
            auto game = games[i % games.size()];
            game.as_object()["gameId"] = 472311877 - i;
            twenty.push_back(std::move(game));
        }
        // games refers into sample, so this swaps the list in place and leaves the rest of the
        // answer as the fixture had it.
        games = std::move(twenty);
        return boost::json::serialize(sample);
    }();
    return text;
}
constexpr std::string_view kListUser = "5a3e1000-0000-4000-8000-00000000beef";

void BM_build_game_result_assembly(benchmark::State& state) {
    // Parsed once outside the loop, so only the assembly is timed.
    const auto game = boost::json::parse(game_text());
    for (auto _ : state) {
        auto r = assemble_game_result(3801234567, kUser, kFriends, game, kFloors);
        if (!r || r->players.size() != 5) state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_build_game_result_assembly)->Unit(benchmark::kMicrosecond);

void BM_build_game_result_parse_assembly_reply(benchmark::State& state) {
    state.SetBytesProcessed(0);
    for (auto _ : state) {
        // Parsing inside the loop is what makes this a "parse+" variant.
        const auto game = boost::json::parse(game_text());
        auto r = assemble_game_result(3801234567, kUser, kFriends, game, kFloors);
        if (!r) state.SkipWithError("unexpected result");
        auto reply = to_json_value(*r);
        benchmark::DoNotOptimize(reply);
    }
    // Bytes are the fixture's JSON text per iteration, so the report gives a read throughput for
    // the answer.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(game_text().size()));
}
BENCHMARK(BM_build_game_result_parse_assembly_reply)->Unit(benchmark::kMicrosecond);

void BM_match_list_assembly(benchmark::State& state) {
    const auto answer = boost::json::parse(list_text());
    for (auto _ : state) {
        auto r = assemble_match_list(answer, kListUser);
        // The first entry copies the fixture's first game, so the championId check catches a
        // changed fixture as well as a wrong assembly.
        if (!r || r->size() != 20 || r->front().championId != 161)
            state.SkipWithError("unexpected result");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_match_list_assembly)->Unit(benchmark::kMicrosecond);

void BM_match_list_parse_assembly_reply(benchmark::State& state) {
    for (auto _ : state) {
        const auto answer = boost::json::parse(list_text());
        auto r = assemble_match_list(answer, kListUser);
        if (!r) state.SkipWithError("unexpected result");
        auto reply = to_json_value(*r);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(list_text().size()));
}
BENCHMARK(BM_match_list_parse_assembly_reply)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();

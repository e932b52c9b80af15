// Settling a history of 10,000 unsettled games (an old file): one settle per
// game, as the ledger's action did, against settle_games_in_history in one
// call and in calls of 5,000 games, as the ledger's action sends them now.
//
//   settle_bench [games] [one-by-one sample]
//
// One settle per game rewrites the whole file each time, so its cost per game
// is the same for every game: it is measured on a sample of the games and
// given for all of them as well.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_games.hpp"
#include "lib/history.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tallyfox_bench::make_game;

constexpr std::int64_t kFirstId = 3000000000LL;

Settlement verdict_of(const GameResult& g) {
    Settlement s{"classic", "team", {}, {}, 0};
    for (int p = 0; p < 3; ++p) s.groups.push_back({g.players[p].summonerName, static_cast<double>(g.players[p].damage)});
    s.payers.push_back(g.players[2].summonerName);
    return s;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int sample = std::min(count, argc > 2 ? std::atoi(argv[2]) : 200);
    const fs::path dir = fs::temp_directory_path() / ("tallyfox-settle-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / "game_history.json";

    std::mt19937_64 rng(count);
    GameHistory h;
    for (int i = 0; i < count; ++i) h.emplace(kFirstId + i, make_game(kFirstId + i, rng));
    std::string text;
    write_history(text, h);
    std::vector<SettleItem> items;
    for (const auto& [id, g] : h) items.push_back({id, verdict_of(g), false});
    auto fresh_file = [&] {
        if (replace_file_atomically(path, text)) std::abort();
    };
    AppState state;
    state.set_history_path(path);
    std::printf("%d unsettled games, %.1f MB\n", count, static_cast<double>(text.size()) / 1e6);

    // Before: one settle per game, each a read and a save of the whole file.
    fresh_file();
    auto start = Clock::now();
    for (int i = 0; i < sample; ++i) {
        auto r = settle_in_history(state, items[i].gameId, items[i].settlement, false);
        if (!r || !r->changed) std::abort();
    }
    const double one_each = ms_since(start) / sample;
    std::printf("one settle per game:  %8.2f ms per game (%d games measured), %9.0f ms for %d games\n", one_each,
                sample, one_each * count, count);

    // After: every game in one call, and in calls of 5,000 as the ledger sends them.
    const int runs = 5;
    auto median_of = [&](const std::function<void()>& settle_all) {
        std::vector<double> t;
        for (int run = 0; run < runs; ++run) {
            fresh_file();
            auto s = Clock::now();
            settle_all();
            t.push_back(ms_since(s));
        }
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    auto settle = [&](std::size_t from, std::size_t to) {
        auto r = settle_games_in_history(state, {items.begin() + from, items.begin() + to});
        if (!r || r->size() != to - from) std::abort();
        for (const auto& a : *r)
            if (!a || !a->changed) std::abort();
    };
    const double one_call = median_of([&] { settle(0, items.size()); });
    const double by_batch = median_of([&] {
        for (std::size_t from = 0; from < items.size(); from += 5000) settle(from, std::min(items.size(), from + 5000));
    });
    std::printf("settle_games, 1 call: %8.0f ms for %d games (median of %d)\n", one_call, count, runs);
    std::printf("settle_games, by 5000:%8.0f ms for %d games (median of %d)\n", by_batch, count, runs);

    const auto all = load_history(path);
    for (const auto& [id, g] : all)
        if (!g.settlement) std::abort();
    fs::remove_all(dir);
    return 0;
}

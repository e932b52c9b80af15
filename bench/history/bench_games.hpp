/*
 * make_game draws 36 numbers from the caller's generator per game, one for the duration and seven
 * per player, so a record depends on both its id and how many games that generator made before;
 * the same seed and call order give the same records.
 */
#pragma once
// The made-up games the history benchmarks store: five players each, names
// with quotes and CJK, numbers from a seeded generator so runs compare.
#include <cstdint>
#include <random>

#include "lib/records.hpp"

namespace tallyfox_bench {

using tallyfox_lib::GameResult;
using tallyfox_lib::PlayerData;

inline const char* const kNames[] = {"示例玩家", "夜雨声烦", "Quiet Harbor", "孤独的\"剑客\"", "北方的狼",
                                     "Snowball Enjoyer", "一只小熊猫", "风暴之眼", "清风徐来", "Mid or Feed"};

inline GameResult make_game(std::int64_t id, std::mt19937_64& rng) {
    GameResult g;
    g.gameId = id;
    // Ids divisible by 3 are CLASSIC, the rest ARAM; even ids have accurate floors.
    g.gameMode = (id % 3 == 0) ? "CLASSIC" : "ARAM";
    g.gameDuration = 900 + static_cast<std::int64_t>(rng() % 1500);
    g.timestamp = 1757000000000 + id * 1000;
    for (int p = 0; p < 5; ++p) {
        PlayerData pd;
        // Names rotate with the id, so consecutive games start at different names.
        pd.summonerName = kNames[(id + p) % 10];
        pd.championId = static_cast<std::int64_t>(rng() % 900);
        pd.damage = static_cast<std::int64_t>(rng() % 60000);
        pd.damageTaken = static_cast<std::int64_t>(rng() % 50000);
        pd.goldEarned = 5000 + static_cast<std::int64_t>(rng() % 15000);
        pd.kills = static_cast<std::int64_t>(rng() % 20);
        pd.deaths = static_cast<std::int64_t>(rng() % 15);
        pd.assists = static_cast<std::int64_t>(rng() % 30);
        pd.floor = static_cast<std::uint64_t>(p + 1);
        pd.isFriend = p < 3;
        pd.isMe = p == 0;
        g.players.push_back(pd);
    }
    g.hasAccurateFloors = id % 2 == 0;
    return g;
}

}  // namespace tallyfox_bench

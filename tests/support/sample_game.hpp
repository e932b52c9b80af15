#pragma once
// A plain five-player game with accurate floors, for tests that store many games
// and only care that each one comes back.
#include <cstdint>
#include <string>

#include "lib/records.hpp"

namespace tallyfox_test {

inline tallyfox_lib::GameResult sample_game(std::int64_t id) {
    tallyfox_lib::GameResult g;
    g.gameId = id;
    g.gameMode = "CLASSIC";
    g.gameDuration = 1800;
    g.hasAccurateFloors = true;
    for (int i = 1; i <= 5; ++i) {
        tallyfox_lib::PlayerData p;
        p.summonerName = "玩家" + std::to_string(i);
        p.championId = 10 * i;
        p.damage = 1000 * i;
        p.floor = static_cast<std::uint64_t>(i);
        p.isFriend = p.isMe = i == 1;
        g.players.push_back(p);
    }
    return g;
}

}  // namespace tallyfox_test

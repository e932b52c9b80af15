#pragma once
// Games and ledger files of a small group for the ledger's tests.
#include <string>
#include <vector>

#include "ledger/ledger_lines.hpp"

namespace ledger_fixture {

using namespace tallyfox_lib;

// A game as `me` recorded it: `me` and `friends` with their numbers, and a
// stranger whose name must never reach a ledger file.
inline GameResult game(std::int64_t id, std::int64_t timestamp, const std::string& me,
                       const std::vector<std::string>& friends, bool accurate = true) {
    GameResult g;
    g.gameId = id;
    g.gameMode = "ARAM";
    g.gameDuration = 1500;
    g.timestamp = timestamp;
    g.hasAccurateFloors = accurate;
    auto add = [&](const std::string& name, bool is_friend, bool is_me) {
        PlayerData p;
        p.summonerName = name;
        p.championId = 7;
        p.damage = 1000 + static_cast<std::int64_t>(name.size());
        p.kills = 3;
        p.floor = 2;
        p.isFriend = is_friend;
        p.isMe = is_me;
        g.players.push_back(p);
    };
    add(me, true, true);
    for (const auto& f : friends) add(f, true, false);
    add("路人甲", false, false);
    return g;
}

inline Settlement verdict(std::vector<std::string> payers, std::int64_t stake = 0, std::string rule = "classic",
                          std::int64_t settled_at = 1000) {
    Settlement s;
    s.rule = std::move(rule);
    s.mode = "solo";
    s.payers = std::move(payers);
    s.settledAt = settled_at;
    s.stake = stake;
    return s;
}

inline std::string device_id(char c) { return std::string(32, c); }

}  // namespace ledger_fixture

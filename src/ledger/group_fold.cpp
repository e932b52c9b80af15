/*
 * Merges ledger files from a group's devices into one view, then writes that view as the page's
 * JSON reply. add keeps, for each device, one header and one line per revision. It chooses these
 * so that the order in which files are added does not matter. It stores pointers into the given
 * vectors, so those vectors must outlive the fold and its views. version hashes all of this into a
 * short text that changes when the input does. view picks a record to show for each game, merges
 * its players, and drops games with fewer than two members. It then compares each device's latest
 * settlement to mark the game agreed or in conflict. group_ledger_reply filters the view by time,
 * tallies payments and writes the result.
 */
#include "ledger/group_fold.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "lib/json_writer.hpp"
#include "lib/records.hpp"

namespace tallyfox_lib::ledger {
namespace {

// Who pays, as devices must agree on it: the payers as a set, the rule, the
// mode and the stake. When or with which scores each device settled is its own.
bool same_verdict(const Settlement& a, const Settlement& b) {
    // Rule, mode and stake must match exactly before the payers are compared.
    if (a.rule != b.rule || a.mode != b.mode || a.stake != b.stake) return false;
    // The payers are compared as sets: ["b","a","a"] and ["a","b"] agree.
    std::vector<std::string> pa = a.payers, pb = b.payers;
    std::sort(pa.begin(), pa.end());
    std::sort(pb.begin(), pb.end());
    pa.erase(std::unique(pa.begin(), pa.end()), pa.end());
    pb.erase(std::unique(pb.begin(), pb.end()), pb.end());
    return pa == pb;
}

// Points into a device's line and its key in devices_, so it is valid only while the fold is
// unchanged.
struct Candidate {
    const LedgerLine* line;
    const std::string* deviceId;
};

// The record a game is shown with: one with accurate floors first, then the
// one written first; device and revision settle a tie, so that every device
// picks the same.
bool better_record(const Candidate& a, const Candidate& b) {
    // Only game lines become candidates, so game() is never null here.
    const auto& ga = *a.line->game();
    const auto& gb = *b.line->game();
    // false sorts before true, so records with accurate floors come first. Then the earlier at
    // wins, then the smaller device id, then the smaller rev. Example: two accurate records with
    // the same at, from devices "A" and "B": A's is chosen.
    return std::make_tuple(!ga.hasAccurateFloors, a.line->at, *a.deviceId, a.line->rev) <
           std::make_tuple(!gb.hasAccurateFloors, b.line->at, *b.deviceId, b.line->rev);
}

struct Accumulator {
    std::vector<Candidate> records;
    std::vector<std::pair<const std::string*, const LedgerLine*>> settled;  // device -> its latest
};

}  // namespace

void GroupFold::add(const LedgerHeader& header, const std::vector<LedgerLine>& lines) {
    // fresh is true only the first time a device id is seen.
    auto [it, fresh] = devices_.try_emplace(header.deviceId);
    Device& device = it->second;
    // Two copies of one device's file that name its owner differently: the
    // same choice on every machine.
    if (fresh || std::tie(header.owner, header.puuid) < std::tie(device.header.owner, device.header.puuid))
        device.header = header;
    for (const auto& line : lines) {
        // A revision seen twice keeps the line with the lower hash, so the result again does not
        // depend on the order of add calls.
        auto [at, added] = device.lines.try_emplace(line.rev, &line);
        if (!added && line.hash < at->second->hash) at->second = &line;
    }
}

void GroupFold::add_notice(LedgerNotice notice) { notices_.push_back(std::move(notice)); }

std::string GroupFold::version() const {
    // The chain starts from the hash of empty input.
    std::uint64_t h = hash_bytes({});
    std::size_t count = 0;
    for (const auto& [id, device] : devices_) {
        h = hash_bytes(id, h);
        h = hash_bytes(device.header.owner + '\n' + device.header.puuid + '\n', h);
        for (const auto& [rev, line] : device.lines) {
            // The revision and line hash are hashed as the raw bytes of two 64-bit numbers.
            const std::uint64_t pair[2] = {static_cast<std::uint64_t>(rev), line->hash};
            h = hash_bytes(std::string_view(reinterpret_cast<const char*>(pair), sizeof pair), h);
            ++count;
        }
    }
    // A sorted copy makes the version independent of the order of add_notice calls. Duplicate
    // notices still count here.
    auto notices = notices_;
    std::sort(notices.begin(), notices.end());
    for (const auto& n : notices) h = hash_bytes(n.file + '\n' + n.text + '\n', h);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    // Example: 12 lines and a final hash of 0x1f give "12-000000000000001f".
    return std::to_string(count) + "-" + buf;
}

GroupFold::View GroupFold::view() const {
    View out;
    // The owner of every device. A player counts as a member only if their name appears here.
    std::unordered_set<std::string> member_names;
    for (const auto& [id, device] : devices_) {
        out.members.push_back({device.header.owner, device.header.puuid, id});
        member_names.insert(device.header.owner);
    }
    std::sort(out.members.begin(), out.members.end(), [](const Member& a, const Member& b) {
        return std::tie(a.name, a.deviceId) < std::tie(b.name, b.deviceId);
    });

    std::unordered_map<std::int64_t, Accumulator> games;
    for (const auto& [id, device] : devices_) {
        // The device's latest settlement of each game: its highest revision.
        std::unordered_map<std::int64_t, const LedgerLine*> latest;
        for (const auto& [rev, line] : device.lines) {
            if (const auto* g = line->game()) games[g->gameId].records.push_back({line, &id});
            else if (const auto* settle = line->settle()) latest[settle->gameId] = line;
        }
        // Each device contributes at most one settlement per game.
        for (const auto& [game_id, line] : latest) games[game_id].settled.emplace_back(&id, line);
    }

    out.games.reserve(games.size());
    for (auto& [game_id, acc] : games) {
        if (acc.records.empty()) continue;  // a settlement of a game nobody's file holds
        std::sort(acc.records.begin(), acc.records.end(), better_record);
        Game game;
        // The first record after sorting, the best one, supplies the row's game data.
        game.record = acc.records.front().line->game();
        std::set<std::string> devices;
        std::unordered_set<std::string> names;
        std::size_t members = 0;
        for (const auto& c : acc.records) {
            devices.insert(*c.deviceId);
            for (const auto& p : c.line->game()->players) {
                // Players are merged by summoner name across all records. The first occurrence in
                // best-first order is kept, so the best record's figures win.
                if (!names.insert(p.summonerName).second) continue;
                PlayerData merged = p;
                // The writer's own view of who is a friend means nothing here:
                // in the group the players who count are the group's members.
                merged.isMe = false;
                merged.isFriend = member_names.count(p.summonerName) > 0;
                if (merged.isFriend) ++members;
                game.players.push_back(std::move(merged));
            }
        }
        // A game with fewer than two group members is dropped from the view entirely, settlements
        // included.
        if (members < 2) continue;
        // Counts distinct devices whose files hold a record of the game.
        game.devices = devices.size();
        for (const auto& [device_id, line] : acc.settled) {
            // at() finds the device, since every settled entry was keyed from devices_.
            const auto& header = devices_.at(*device_id).header;
            game.verdicts.push_back({*device_id, header.owner, line->settle()->by, line->rev, &line->settle()->settlement});
        }
        // Sorted by owner, then device, so every device lists the verdicts in the same order.
        std::sort(game.verdicts.begin(), game.verdicts.end(), [](const Verdict& a, const Verdict& b) {
            return std::tie(a.owner, a.deviceId) < std::tie(b.owner, b.deviceId);
        });
        if (!game.verdicts.empty()) {
            // Verdicts agree when each one matches the first. Otherwise the game is in conflict.
            const bool agree = std::all_of(game.verdicts.begin(), game.verdicts.end(), [&](const Verdict& v) {
                return same_verdict(*v.settlement, *game.verdicts.front().settlement);
            });
            game.status = agree ? Status::Agreed : Status::Conflict;
            if (agree) {
                // Among agreeing verdicts, the earliest settledAt is shown, with the smaller
                // device id breaking ties.
                const auto first = std::min_element(game.verdicts.begin(), game.verdicts.end(),
                                                    [](const Verdict& a, const Verdict& b) {
                                                        return std::tie(a.settlement->settledAt, a.deviceId) <
                                                               std::tie(b.settlement->settledAt, b.deviceId);
                                                    });
                game.agreed = first->settlement;
            }
        }
        out.games.push_back(std::move(game));
    }
    // Newest game first. The larger game id comes first when timestamps tie.
    std::sort(out.games.begin(), out.games.end(), [](const Game& a, const Game& b) {
        return std::tie(b.record->timestamp, b.record->gameId) < std::tie(a.record->timestamp, a.record->gameId);
    });
    out.notices = notices_;
    std::sort(out.notices.begin(), out.notices.end());
    // After sorting, equal notices sit together and only one of each is kept.
    out.notices.erase(std::unique(out.notices.begin(), out.notices.end()), out.notices.end());
    return out;
}

namespace {

// Unsettled, and any value not listed, is written as "unsettled".
std::string_view status_name(GroupFold::Status s) {
    switch (s) {
        case GroupFold::Status::Agreed: return "agreed";
        case GroupFold::Status::Conflict: return "conflict";
        case GroupFold::Status::Unsettled: break;
    }
    return "unsettled";
}

// The ledger's row of a player: [summonerName, damage, damageTaken,
// goldEarned, kills, deaths, assists, floor, flags] as get_history_games
// sends it; flag 1 marks a member of the group.
void write_player(JsonWriter& w, const PlayerData& p) {
    w.begin_array();
    w.string(p.summonerName);
    w.int64(p.damage);
    w.int64(p.damageTaken);
    w.int64(p.goldEarned);
    w.int64(p.kills);
    w.int64(p.deaths);
    w.int64(p.assists);
    w.uint64(p.floor);
    w.int64(p.isFriend ? 1 : 0);
    w.end_array();
}

// The row is [gameId, gameMode, gameDuration, timestamp, players, agreed settlement or null,
// status, device count].
void write_row(JsonWriter& w, const GroupFold::Game& game) {
    const GameResult& g = *game.record;
    w.begin_array();
    w.int64(g.gameId);
    w.string(g.gameMode);
    w.int64(g.gameDuration);
    w.int64(g.timestamp);
    w.begin_array();
    for (const auto& p : game.players) write_player(w, p);
    w.end_array();
    if (game.agreed) write_json(w, *game.agreed);
    else w.null();
    w.string(status_name(game.status));
    w.int64(static_cast<std::int64_t>(game.devices));
    w.end_array();
}

// receivedFen is a double because shares can be fractions. It is rounded only once, when written.
struct Total {
    bool member = false;
    std::int64_t paidTimes = 0;
    std::int64_t paidFen = 0;
    double receivedFen = 0;
};

}  // namespace

std::string group_ledger_reply(const GroupFold::View& view, const std::string& version, std::int64_t from,
                               std::int64_t to, std::string_view sharing, std::optional<std::int64_t> last_read_at) {
    // A std::map, so the totals are written in name order. Every member has a total even with no
    // games.
    std::map<std::string, Total> totals;
    for (const auto& m : view.members) totals[m.name].member = true;
    std::vector<const GroupFold::Game*> shown;
    for (const auto& game : view.games) {
        // The time window is half-open: from is included, to is not.
        if (game.record->timestamp < from || game.record->timestamp >= to) continue;
        shown.push_back(&game);
        // Conflicting and unsettled games are shown but not counted in the totals.
        if (game.status != GroupFold::Status::Agreed) continue;
        const Settlement& s = *game.agreed;
        // A name listed twice among the payers pays once. A payer who is not a member still gets a
        // total, with member false.
        std::set<std::string> payers(s.payers.begin(), s.payers.end());
        for (const auto& payer : payers) {
            Total& t = totals[payer];
            ++t.paidTimes;
            t.paidFen += s.stake;
            // Each payer's stake is shared equally by the game's other members.
            std::vector<const std::string*> others;
            for (const auto& p : game.players)
                if (p.isFriend && p.summonerName != payer) others.push_back(&p.summonerName);
            // A payer with no other member in the game, or a zero stake, still has the game
            // counted as paid, but nobody receives a share.
            if (others.empty() || s.stake == 0) continue;
            // Example: stake 300 paid by A with members A, B, C and D gives B, C and D 100 each. A
            // stake of 100 among three gives 33.33 each.
            const double share = static_cast<double>(s.stake) / static_cast<double>(others.size());
            for (const auto* name : others) totals[*name].receivedFen += share;
        }
    }

    std::string out;
    out.reserve(4096 + shown.size() * 400);
    JsonWriter w(out);
    w.begin_object();
    w.plain_key("version");
    w.string(version);
    w.plain_key("sharing");
    w.begin_object();
    w.plain_key("state");
    w.string(sharing);
    w.plain_key("lastReadAt");
    if (last_read_at) w.int64(*last_read_at);
    else w.null();
    w.end_object();
    w.plain_key("members");
    w.begin_array();
    for (const auto& m : view.members) {
        w.begin_object();
        w.plain_key("name");
        w.string(m.name);
        w.plain_key("puuid");
        w.string(m.puuid);
        w.plain_key("deviceId");
        w.string(m.deviceId);
        w.end_object();
    }
    w.end_array();
    w.plain_key("games");
    w.begin_array();
    for (const auto* game : shown) write_row(w, *game);
    w.end_array();
    w.plain_key("totals");
    w.begin_array();
    for (const auto& [name, t] : totals) {
        // Rounded to the nearest whole fen. Example: 33.33 becomes 33, so received and paid totals
        // need not balance exactly.
        const auto received = static_cast<std::int64_t>(std::llround(t.receivedFen));
        w.begin_object();
        w.plain_key("name");
        w.string(name);
        w.plain_key("member");
        w.boolean(t.member);
        w.plain_key("paidTimes");
        w.int64(t.paidTimes);
        w.plain_key("paidFen");
        w.int64(t.paidFen);
        w.plain_key("receivedFen");
        w.int64(received);
        w.plain_key("netFen");
        // Example: a member who paid 300 and received 100 has a net of -200.
        w.int64(received - t.paidFen);
        w.end_object();
    }
    w.end_array();
    w.plain_key("conflicts");
    w.begin_array();
    // Lists only the shown games in conflict, each with every device's verdict.
    for (const auto* game : shown) {
        if (game->status != GroupFold::Status::Conflict) continue;
        w.begin_object();
        w.plain_key("gameId");
        w.int64(game->record->gameId);
        w.plain_key("timestamp");
        w.int64(game->record->timestamp);
        w.plain_key("verdicts");
        w.begin_array();
        for (const auto& v : game->verdicts) {
            w.begin_object();
            w.plain_key("deviceId");
            w.string(v.deviceId);
            w.plain_key("owner");
            w.string(v.owner);
            w.plain_key("by");
            w.string(v.by);
            w.plain_key("rev");
            w.int64(v.rev);
            w.plain_key("settlement");
            write_json(w, *v.settlement);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.plain_key("notices");
    w.begin_array();
    for (const auto& n : view.notices) {
        w.begin_object();
        w.plain_key("file");
        w.string(n.file);
        w.plain_key("text");
        w.string(n.text);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

}  // namespace tallyfox_lib::ledger

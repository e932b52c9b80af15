#include "records.hpp"

#include <charconv>

#include <boost/json.hpp>

#include "json_writer.hpp"

namespace tallyfox_lib {

void write_json(JsonWriter& w, const PlayerData& p) {
    w.begin_object();
    w.plain_key("summonerName"); w.string(p.summonerName);
    w.plain_key("championId"); w.int64(p.championId);
    w.plain_key("damage"); w.int64(p.damage);
    w.plain_key("damageTaken"); w.int64(p.damageTaken);
    w.plain_key("goldEarned"); w.int64(p.goldEarned);
    w.plain_key("kills"); w.int64(p.kills);
    w.plain_key("deaths"); w.int64(p.deaths);
    w.plain_key("assists"); w.int64(p.assists);
    w.plain_key("floor"); w.uint64(p.floor);
    w.plain_key("isFriend"); w.boolean(p.isFriend);
    w.plain_key("isMe"); w.boolean(p.isMe);
    w.end_object();
}

bool is_settlement_mode(std::string_view mode) { return mode == "team" || mode == "solo"; }

void write_json(JsonWriter& w, const Settlement& s) {
    w.begin_object();
    w.plain_key("rule"); w.string(s.rule);
    w.plain_key("mode"); w.string(s.mode);
    w.plain_key("payers");
    w.begin_array();
    for (const auto& name : s.payers) w.string(name);
    w.end_array();
    w.plain_key("groups");
    w.begin_array();
    for (const auto& g : s.groups) {
        w.begin_array();
        w.string(g.name);
        w.number(g.score);
        w.end_array();
    }
    w.end_array();
    w.plain_key("settledAt"); w.int64(s.settledAt);
    w.end_object();
}

void write_json(JsonWriter& w, const GameResult& g) {
    w.begin_object();
    w.plain_key("gameId"); w.int64(g.gameId);
    w.plain_key("gameMode"); w.string(g.gameMode);
    w.plain_key("gameDuration"); w.int64(g.gameDuration);
    w.plain_key("timestamp"); w.int64(g.timestamp);
    w.plain_key("players");
    w.begin_array();
    for (const auto& p : g.players) write_json(w, p);
    w.end_array();
    w.plain_key("hasAccurateFloors"); w.boolean(g.hasAccurateFloors);
    if (g.settlement) {
        w.plain_key("settlement");
        write_json(w, *g.settlement);
    }
    w.end_object();
}

void write_json(JsonWriter& w, const MatchSummary& m) {
    w.begin_object();
    w.plain_key("gameId"); w.int64(m.gameId);
    w.plain_key("gameMode"); w.string(m.gameMode);
    w.plain_key("gameDuration"); w.int64(m.gameDuration);
    w.plain_key("timestamp"); w.int64(m.timestamp);
    w.plain_key("championId"); w.int64(m.championId);
    w.end_object();
}

std::string to_json_text(const GameResult& g) {
    std::string out;
    JsonWriter w(out);
    write_json(w, g);
    return out;
}

std::string to_json_text(const MatchSummary& m) {
    std::string out;
    JsonWriter w(out);
    write_json(w, m);
    return out;
}

namespace {

boost::json::object player_value(const PlayerData& p) {
    boost::json::object o;
    o["summonerName"] = p.summonerName;
    o["championId"] = p.championId;
    o["damage"] = p.damage;
    o["damageTaken"] = p.damageTaken;
    o["goldEarned"] = p.goldEarned;
    o["kills"] = p.kills;
    o["deaths"] = p.deaths;
    o["assists"] = p.assists;
    o["floor"] = p.floor;
    o["isFriend"] = p.isFriend;
    o["isMe"] = p.isMe;
    return o;
}

}  // namespace

boost::json::value to_json_value(const Settlement& s) {
    boost::json::object o;
    o["rule"] = s.rule;
    o["mode"] = s.mode;
    boost::json::array payers;
    for (const auto& name : s.payers) payers.emplace_back(name);
    o["payers"] = std::move(payers);
    boost::json::array groups;
    for (const auto& g : s.groups) groups.emplace_back(boost::json::array{boost::json::string_view(g.name), g.score});
    o["groups"] = std::move(groups);
    o["settledAt"] = s.settledAt;
    return o;
}

boost::json::value to_json_value(const GameResult& g) {
    boost::json::object o;
    o["gameId"] = g.gameId;
    o["gameMode"] = g.gameMode;
    o["gameDuration"] = g.gameDuration;
    o["timestamp"] = g.timestamp;
    boost::json::array players;
    players.reserve(g.players.size());
    for (const auto& p : g.players) players.emplace_back(player_value(p));
    o["players"] = std::move(players);
    o["hasAccurateFloors"] = g.hasAccurateFloors;
    if (g.settlement) o["settlement"] = to_json_value(*g.settlement);
    return o;
}

boost::json::value to_json_value(const std::vector<MatchSummary>& list) {
    boost::json::array a;
    a.reserve(list.size());
    for (const auto& m : list) {
        boost::json::object o;
        o["gameId"] = m.gameId;
        o["gameMode"] = m.gameMode;
        o["gameDuration"] = m.gameDuration;
        o["timestamp"] = m.timestamp;
        o["championId"] = m.championId;
        a.emplace_back(std::move(o));
    }
    return a;
}

void write_history(std::string& out, const GameHistory& history) {
    JsonWriter w(out);
    w.begin_object();
    char buf[24];
    for (const auto& [id, game] : history) {
        auto r = std::to_chars(buf, buf + sizeof buf, id);
        w.key(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        write_json(w, game);
    }
    w.end_object();
}

}  // namespace tallyfox_lib

#include "history_commands.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "history.hpp"

namespace tallyfox_lib {
namespace {

boost::json::object ledger_player(const PlayerData& p) {
    boost::json::object o;
    o.reserve(10);
    o.emplace("summonerName", p.summonerName);
    o.emplace("damage", p.damage);
    o.emplace("damageTaken", p.damageTaken);
    o.emplace("goldEarned", p.goldEarned);
    o.emplace("kills", p.kills);
    o.emplace("deaths", p.deaths);
    o.emplace("assists", p.assists);
    o.emplace("floor", p.floor);
    o.emplace("isFriend", p.isFriend);
    o.emplace("isMe", p.isMe);
    return o;
}

boost::json::object ledger_game(const GameResult& g) {
    boost::json::object o;
    o.reserve(5);
    o.emplace("gameId", g.gameId);
    o.emplace("gameMode", g.gameMode);
    o.emplace("gameDuration", g.gameDuration);
    o.emplace("timestamp", g.timestamp);
    boost::json::array players;
    players.reserve(g.players.size());
    for (const auto& p : g.players) players.emplace_back(ledger_player(p));
    o.emplace("players", std::move(players));
    return o;
}

}  // namespace

Json history_games_reply(const GameHistory& history, std::int64_t from, std::int64_t to) {
    std::vector<const GameResult*> in_range;
    for (const auto& [id, game] : history)
        if (game.timestamp >= from && game.timestamp < to) in_range.push_back(&game);
    std::sort(in_range.begin(), in_range.end(), [](const GameResult* a, const GameResult* b) {
        if (a->timestamp != b->timestamp) return a->timestamp > b->timestamp;
        return a->gameId > b->gameId;
    });
    boost::json::array games;
    games.reserve(in_range.size());
    for (const GameResult* g : in_range) games.emplace_back(ledger_game(*g));
    boost::json::object reply;
    reply.emplace("stored", static_cast<std::int64_t>(history.size()));
    reply.emplace("games", std::move(games));
    return reply;
}

void register_history_commands(CommandTable& table) {
    table.add({"get_history_games", {ArgSpec{"from", ArgKind::Int64}, ArgSpec{"to", ArgKind::Int64}},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   const std::int64_t from = args.get("from");
                   const std::int64_t to = args.get("to");
                   if (from > to) return fail("命令 get_history_games 的参数 from 不能大于 to");
                   return history_games_reply(read_whole_history(ctx.state), from, to);
               }});
}

}  // namespace tallyfox_lib

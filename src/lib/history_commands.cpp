#include "history_commands.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string_view.hpp>

#include "history.hpp"

namespace tallyfox_lib {
namespace {

boost::json::array ledger_player(const PlayerData& p) {
    const std::int64_t flags = (p.isFriend ? 1 : 0) | (p.isMe ? 2 : 0);
    return boost::json::array{p.isFriend ? boost::json::string_view(p.summonerName) : boost::json::string_view(),
                              p.damage, p.damageTaken, p.goldEarned, p.kills, p.deaths, p.assists, p.floor, flags};
}

boost::json::array ledger_game(const GameResult& g) {
    boost::json::array players;
    players.reserve(g.players.size());
    for (const auto& p : g.players) players.emplace_back(ledger_player(p));
    return boost::json::array{g.gameId, boost::json::string_view(g.gameMode), g.gameDuration, g.timestamp,
                              std::move(players)};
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

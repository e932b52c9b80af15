#include "history_commands.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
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
    Json settlement = g.settlement ? to_json_value(*g.settlement) : Json(nullptr);
    return boost::json::array{g.gameId, boost::json::string_view(g.gameMode), g.gameDuration, g.timestamp,
                              std::move(players), std::move(settlement)};
}

Failure bad_arg(std::string_view key, std::string_view needed) {
    return fail("命令 settle_game 的参数 " + std::string(key) + " 无效：需要" + std::string(needed));
}

std::optional<std::string> text_of(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string(v.get_string());
}

// Only a finite JSON number: a text of digits, a boolean or null is no score.
std::optional<double> number_of(const Json& v) {
    double d;
    if (v.is_int64()) d = static_cast<double>(v.get_int64());
    else if (v.is_uint64()) d = static_cast<double>(v.get_uint64());
    else if (v.is_double()) d = v.get_double();
    else return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

Result<SettleRequest> read_settle_request(const Json& args) {
    const auto* obj = args.if_object();
    if (obj == nullptr) return fail("命令 settle_game 的参数必须是 JSON 对象");
    auto field = [&](std::string_view key) -> Result<const Json*> {
        const Json* v = obj->if_contains(key);
        if (v == nullptr) return fail("命令 settle_game 缺少参数 " + std::string(key));
        return v;
    };
    SettleRequest out;

    auto id = field("gameId");
    if (!id) return id.failure();
    if (!(*id)->is_int64() || !is_valid_game_id((*id)->get_int64()))
        return bad_arg("gameId", "1 到 9007199254740991 之间的整数");
    out.gameId = (*id)->get_int64();

    auto rule = field("rule");
    if (!rule) return rule.failure();
    auto rule_text = text_of(**rule);
    if (!rule_text || rule_text->empty()) return bad_arg("rule", "非空的文本");
    out.settlement.rule = std::move(*rule_text);

    auto mode = field("mode");
    if (!mode) return mode.failure();
    auto mode_text = text_of(**mode);
    if (!mode_text || !is_settlement_mode(*mode_text)) return bad_arg("mode", "\"team\" 或 \"solo\"");
    out.settlement.mode = std::move(*mode_text);

    auto payers = field("payers");
    if (!payers) return payers.failure();
    if (!(*payers)->is_array()) return bad_arg("payers", "由名字（文本）组成的数组");
    for (const auto& p : (*payers)->get_array()) {
        auto name = text_of(p);
        if (!name) return bad_arg("payers", "由名字（文本）组成的数组");
        out.settlement.payers.push_back(std::move(*name));
    }

    auto groups = field("groups");
    if (!groups) return groups.failure();
    constexpr std::string_view kGroups = "由 [名字, 分数] 组成的数组，分数为有限的数字";
    if (!(*groups)->is_array()) return bad_arg("groups", kGroups);
    for (const auto& g : (*groups)->get_array()) {
        const auto* pair = g.if_array();
        if (pair == nullptr || pair->size() != 2) return bad_arg("groups", kGroups);
        auto name = text_of((*pair)[0]);
        auto score = number_of((*pair)[1]);
        if (!name || !score) return bad_arg("groups", kGroups);
        out.settlement.groups.push_back({std::move(*name), *score});
    }

    if (const Json* resettle = obj->if_contains("resettle")) {
        if (!resettle->is_bool()) return bad_arg("resettle", "true 或 false");
        out.resettle = resettle->get_bool();
    }
    return out;
}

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
    table.add({"settle_game", {},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto request = read_settle_request(args.raw());
                   if (!request) return request.failure();
                   auto settled = settle_in_history(ctx.state, request->gameId, std::move(request->settlement),
                                                    request->resettle);
                   if (!settled) return settled.failure();
                   boost::json::object reply;
                   reply.emplace("settlement", to_json_value(settled->settlement));
                   reply.emplace("changed", settled->changed);
                   return Json(std::move(reply));
               }});
}

}  // namespace tallyfox_lib

#include "history_commands.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string_view.hpp>

#include "history.hpp"

namespace tallyfox_lib {
namespace {

boost::json::array ledger_player(const PlayerData& p, const boost::json::storage_ptr& sp) {
    const std::int64_t flags = (p.isFriend ? 1 : 0) | (p.isMe ? 2 : 0);
    boost::json::array out(sp);
    out.reserve(9);
    out.emplace_back(p.isFriend ? boost::json::string_view(p.summonerName) : boost::json::string_view());
    for (std::int64_t v : {p.damage, p.damageTaken, p.goldEarned, p.kills, p.deaths, p.assists}) out.emplace_back(v);
    out.emplace_back(p.floor);
    out.emplace_back(flags);
    return out;
}

boost::json::array ledger_game(const GameResult& g, const boost::json::storage_ptr& sp) {
    boost::json::array players(sp);
    players.reserve(g.players.size());
    for (const auto& p : g.players) players.emplace_back(ledger_player(p, sp));
    boost::json::array out(sp);
    out.reserve(5);
    out.emplace_back(g.gameId);
    out.emplace_back(boost::json::string_view(g.gameMode));
    out.emplace_back(g.gameDuration);
    out.emplace_back(g.timestamp);
    out.emplace_back(std::move(players));
    return out;
}

// The ledger's games, built as the file is read: only the range's games are
// kept, and only as the small arrays the reply carries.
class LedgerRows : public HistorySink {
public:
    LedgerRows(std::int64_t from, std::int64_t to) : from_(from), to_(to) {}
    void restart() override { rows.clear(); }
    void take(GameResult& g) override {
        if (g.timestamp >= from_ && g.timestamp < to_) rows.emplace_back(ledger_game(g, rows.storage()));
    }
    boost::json::array rows;

private:
    std::int64_t from_, to_;
};

// Newest first; the game id orders games of the same moment.
void sort_rows(boost::json::array& rows) {
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        const auto& x = a.get_array();
        const auto& y = b.get_array();
        if (x[3].get_int64() != y[3].get_int64()) return x[3].get_int64() > y[3].get_int64();
        return x[0].get_int64() > y[0].get_int64();
    });
}

}  // namespace

Json history_notices_json(const std::vector<HistoryNotice>& notices) {
    boost::json::array list;
    for (const auto& n : notices)
        list.push_back(boost::json::object{{"unreadable", static_cast<std::int64_t>(n.unreadable)},
                                           {"copy", n.copy},
                                           {"text", n.text()}});
    return list;
}

void add_history_notices(Json& reply, const std::vector<HistoryNotice>& notices) {
    if (notices.empty()) return;
    if (auto* o = reply.if_object()) (*o)["historyNotices"] = history_notices_json(notices);
}

Json history_games_reply(const GameHistory& history, std::int64_t from, std::int64_t to) {
    LedgerRows ledger(from, to);
    for (const auto& [id, game] : history) {
        GameResult copy = game;
        ledger.take(copy);
    }
    sort_rows(ledger.rows);
    boost::json::object reply;
    reply.emplace("stored", static_cast<std::int64_t>(history.size()));
    reply.emplace("games", std::move(ledger.rows));
    return reply;
}

void register_history_commands(CommandTable& table) {
    table.add({"get_history_games", {ArgSpec{"from", ArgKind::Int64}, ArgSpec{"to", ArgKind::Int64}},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   const std::int64_t from = args.get("from");
                   const std::int64_t to = args.get("to");
                   if (from > to) return fail("命令 get_history_games 的参数 from 不能大于 to");
                   LedgerRows ledger(from, to);
                   auto read = read_history_games(ctx.state, ledger);
                   if (!read) return read.failure();
                   sort_rows(ledger.rows);
                   Json reply = boost::json::object{{"stored", static_cast<std::int64_t>(read->stored)},
                                                    {"games", std::move(ledger.rows)}};
                   add_history_notices(reply, read->notices);
                   return reply;
               },
               true});
    // For pages that show no stored game (the recent-games list): reads the
    // file so that a damage is found, and answers only the notices.
    table.add({"get_history_notices", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   struct Nothing : HistorySink {
                       void restart() override {}
                       void take(GameResult&) override {}
                   } nothing;
                   auto read = read_history_games(ctx.state, nothing);
                   if (!read) return read.failure();
                   return Json(boost::json::object{{"historyNotices", history_notices_json(read->notices)}});
               },
               true});
    table.add({"dismiss_history_notices", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto done = dismiss_history_notices(ctx.state);
                   if (!done) return done.failure();
                   return Json(nullptr);
               },
               true});
}

}  // namespace tallyfox_lib

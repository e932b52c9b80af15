/*
 * Serves the history commands: the ledger's games for a time range, the history notices and their
 * dismissal, and the settling of one game or of a batch. For the ledger, read_history_games feeds
 * each stored game to a LedgerRows sink, which keeps only games in range and writes each straight
 * to text as a positional row built from the record schema; reply then sorts those rows and joins
 * them. Settle arguments are checked by read_settle_request, and read_settle_batch applies it to
 * each game so that a bad entry fails alone. Notices from reads and saves ride on replies under
 * "historyNotices".
 */
#include "lib/history_commands.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include "lib/history.hpp"
#include "lib/json_writer.hpp"
#include "lib/record_schema.hpp"

namespace tallyfox_lib {
namespace {

// The ledger's rows are positional: each record's fields in list order,
// less those the ledger never shows, with its flag fields packed into one
// number where the first of them stands. What it shows of other players is
// decided here, beside the form.
struct LedgerView {
    // Set from whether the game has a settlement (see write_ledger_row); it decides which players
    // appear in the row.
    bool settled = false;
    // A settled game is never judged again: only its friends are shown.
    bool shows(const PlayerData& p) const { return !settled || p.isFriend; }
    // Only friends are named.
    static bool hides_private(const PlayerData& p) { return !p.isFriend; }
};

// Declared ahead because write_ledger_value recurses into it for each PlayerData in a list, and it
// calls write_ledger_value in turn.
template <class R>
void write_ledger_form(JsonWriter& w, const R& r, const LedgerView& view, bool hide_private);

// Picks the JSON form from the field's C++ type at compile time; any type not matched below falls
// through to write_json in its stored form.
template <class T>
void write_ledger_value(JsonWriter& w, const T& v, const LedgerView& view) {
    if constexpr (std::is_same_v<T, std::int64_t>) w.int64(v);
    else if constexpr (std::is_same_v<T, std::uint64_t>) w.uint64(v);
    else if constexpr (std::is_same_v<T, double>) w.number(v);
    else if constexpr (std::is_same_v<T, bool>) w.boolean(v);
    else if constexpr (std::is_same_v<T, std::string>) w.string(v);
    else if constexpr (schema::is_optional<T>::value) {
        // An empty optional is written as null, so the column keeps its place in the positional
        // row.
        if (v) write_ledger_value(w, *v, view);
        else w.null();
    } else if constexpr (schema::is_vector<T>::value) {
        w.begin_array();
        for (const auto& e : v) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, PlayerData>) {
                // A player not shown is dropped from the list entirely rather than nulled, so in a
                // settled game the list holds only friends.
                if (!view.shows(e)) continue;
                // Private columns are blanked per player: a friend's are written, anyone else's
                // become default values.
                write_ledger_form(w, e, view, LedgerView::hides_private(e));
            } else {
                write_ledger_value(w, e, view);
            }
        }
        w.end_array();
    } else {
        // A record nested whole (the settlement) keeps its stored form.
        write_json(w, v);
    }
}

template <class R>
void write_ledger_form(JsonWriter& w, const R& r, const LedgerView& view, bool hide_private) {
    // Flags are gathered in a first pass so that the packed number is already complete when the
    // first Flag column is reached in the second pass.
    std::int64_t flags = 0;
    schema::for_each_field<R>([&](const auto& f) {
        // Only bool fields can contribute bits; the if constexpr keeps the truth test of
        // r.*f.member from being compiled for other types. E.g. flags 1 and 4 both true give 5.
        if constexpr (std::is_same_v<typename std::decay_t<decltype(f)>::Type, bool>)
            if (f.ledger == schema::Ledger::Flag && r.*f.member) flags |= f.flag;
    });
    bool flags_written = false;
    w.begin_array();
    schema::for_each_field<R>([&](const auto& f) {
        using T = typename std::decay_t<decltype(f)>::Type;
        switch (f.ledger) {
            case schema::Ledger::Omit: return;
            case schema::Ledger::Flag:
                // Only the first Flag field writes the packed number; every later Flag field adds
                // no column.
                if (!flags_written) w.int64(flags);
                flags_written = true;
                return;
            case schema::Ledger::Private:
                if (hide_private) {
                    // T{} writes the type's empty value (0, "", false, null for an optional, []
                    // for a list), so the column stays but tells nothing.
                    write_ledger_value(w, T{}, view);
                    return;
                }
                break;
            case schema::Ledger::Column: break;
        }
        write_ledger_value(w, r.*f.member, view);
    });
    w.end_array();
}

// One game as the ledger's row (see history_games_reply), written straight
// from the record: years of games are megabytes, and a tree of values for
// every row cost more than reading the file.
void write_ledger_row(std::string& out, const GameResult& g) {
    JsonWriter w(out);
    // The record itself hides nothing; hiding applies only to the players nested in it.
    write_ledger_form(w, g, LedgerView{g.settlement.has_value()}, false);
}

// The ledger's games, written as the file is read: only the range's games are
// kept, each as its row's text, and an index to put them in order.
class LedgerRows : public HistorySink {
public:
    // The range is half-open: from is included and to is not (see take).
    LedgerRows(std::int64_t from, std::int64_t to) : from_(from), to_(to) {}
    // Clears both the text and its index, so games handed over again after a damaged file is
    // reread are not doubled.
    void restart() override {
        text_.clear();
        rows_.clear();
    }
    void take(GameResult& g) override {
        if (g.timestamp < from_ || g.timestamp >= to_) return;
        // Each row is kept as an offset and length into one shared string rather than as its own
        // string, so rows cost no per-row allocation.
        const std::size_t begin = text_.size();
        write_ledger_row(text_, g);
        rows_.push_back({g.timestamp, g.gameId, begin, text_.size() - begin});
    }

    // The reply's text; the rows are given up on the way.
    std::string reply(std::size_t stored, const std::vector<HistoryNotice>& notices, const std::string& version) {
        // Newest first; the game id orders games of the same moment.
        std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
            // Timestamp descending, then game id descending: timestamps 100, 100, 90 with ids 7,
            // 9, 3 come out as 9, 7, 3.
            return a.timestamp != b.timestamp ? a.timestamp > b.timestamp : a.id > b.id;
        });
        std::string out;
        // Room for every row's text, one comma per row and a margin for the head and tail.
        out.reserve(text_.size() + rows_.size() + 256);
        out += "{\"stored\":";
        out += std::to_string(stored);
        out += ",\"games\":[";
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (i) out += ',';
            out.append(text_, rows_[i].begin, rows_[i].size);
        }
        out += ']';
        // Swapping with empties frees the memory at once; after this the sink holds nothing, so a
        // second reply would list no games.
        std::string().swap(text_);
        std::vector<Row>().swap(rows_);
        // The version is left out when it is empty, so a client then has nothing to send as
        // "unless".
        if (!version.empty()) {
            out += ",\"version\":";
            out += boost::json::serialize(Json(version));
        }
        if (!notices.empty()) {
            out += ",\"historyNotices\":";
            out += boost::json::serialize(history_notices_json(notices));
        }
        out += '}';
        return out;
    }

private:
    struct Row {
        std::int64_t timestamp;
        std::int64_t id;
        std::size_t begin;
        std::size_t size;
    };
    std::int64_t from_, to_;
    std::string text_;
    std::vector<Row> rows_;
};

// A BadCall failure naming the command, the argument and what it needs.
Failure bad_arg(std::string_view command, std::string_view key, std::string_view needed) {
    return fail(FailureKind::BadCall, "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 无效：需要" + std::string(needed));
}

std::optional<std::string> text_of(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string(v.get_string());
}

// Only a finite JSON number: a text of digits, a boolean or null is no score.
std::optional<double> number_of(const Json& v) {
    // Both integer kinds are widened to double; a uint64 beyond 2^53 loses precision but is still
    // accepted.
    double d;
    if (v.is_int64()) d = static_cast<double>(v.get_int64());
    else if (v.is_uint64()) d = static_cast<double>(v.get_uint64());
    else if (v.is_double()) d = v.get_double();
    else return std::nullopt;
    // A parsed double can be infinite; such a value is refused like a non-number.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// The game id appears only in batch replies, where each result must say which game it answers.
Json settle_reply(const SettleOutcome& outcome, std::optional<std::int64_t> game_id = std::nullopt) {
    boost::json::object reply;
    if (game_id) reply.emplace("gameId", *game_id);
    reply.emplace("settlement", to_json_value(outcome.settlement));
    reply.emplace("changed", outcome.changed);
    return reply;
}

// A game of a batch that was not settled: its id where it had a valid one.
Json item_failure(std::optional<std::int64_t> game_id, const std::string& error) {
    boost::json::object out;
    // null when the entry had no valid gameId, so the failure still has a slot for it.
    out.emplace("gameId", game_id ? Json(*game_id) : Json(nullptr));
    out.emplace("error", error);
    return out;
}

}  // namespace

// Each notice becomes an object holding the unreadable count, the copy's file name and its text()
// for the user.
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
    // A reply that is not a JSON object gets no notices.
    if (auto* o = reply.if_object()) (*o)["historyNotices"] = history_notices_json(notices);
}

// The required arguments are checked in order (gameId, rule, mode, payers, groups) and the first
// problem is returned; stake and resettle are optional and keep the defaults of SettleRequest when
// absent.
Result<SettleRequest> read_settle_request(const Json& args, std::string_view command) {
    const auto* obj = args.if_object();
    if (obj == nullptr) return fail(FailureKind::BadCall, "命令 " + std::string(command) + " 的参数必须是 JSON 对象");
    auto field = [&](std::string_view key) -> Result<const Json*> {
        const Json* v = obj->if_contains(key);
        if (v == nullptr) return fail(FailureKind::BadCall, "命令 " + std::string(command) + " 缺少参数 " + std::string(key));
        return v;
    };
    SettleRequest out;

    auto id = field("gameId");
    if (!id) return id.failure();
    // A gameId sent as a double or as an out-of-range unsigned number fails the is_int64 test
    // before any range check.
    if (!(*id)->is_int64() || !is_valid_game_id((*id)->get_int64()))
        return bad_arg(command, "gameId", "1 到 9007199254740991 之间的整数");
    out.gameId = (*id)->get_int64();

    auto rule = field("rule");
    if (!rule) return rule.failure();
    auto rule_text = text_of(**rule);
    // The rule must be non-empty text; names in payers may be empty.
    if (!rule_text || rule_text->empty()) return bad_arg(command, "rule", "非空的文本");
    out.settlement.rule = std::move(*rule_text);

    auto mode = field("mode");
    if (!mode) return mode.failure();
    auto mode_text = text_of(**mode);
    if (!mode_text || !is_settlement_mode(*mode_text)) return bad_arg(command, "mode", "\"team\" 或 \"solo\"");
    out.settlement.mode = std::move(*mode_text);

    auto payers = field("payers");
    if (!payers) return payers.failure();
    if (!(*payers)->is_array()) return bad_arg(command, "payers", "由名字（文本）组成的数组");
    // Every element must be text; one non-text element fails the whole argument.
    for (const auto& p : (*payers)->get_array()) {
        auto name = text_of(p);
        if (!name) return bad_arg(command, "payers", "由名字（文本）组成的数组");
        out.settlement.payers.push_back(std::move(*name));
    }

    auto groups = field("groups");
    if (!groups) return groups.failure();
    constexpr std::string_view kGroups = "由 [名字, 分数] 组成的数组，分数为有限的数字";
    if (!(*groups)->is_array()) return bad_arg(command, "groups", kGroups);
    for (const auto& g : (*groups)->get_array()) {
        const auto* pair = g.if_array();
        // Each group must be exactly a two-element array such as ["甲", 12.5]; a wrong length,
        // non-text name or non-finite score fails.
        if (pair == nullptr || pair->size() != 2) return bad_arg(command, "groups", kGroups);
        auto name = text_of((*pair)[0]);
        auto score = number_of((*pair)[1]);
        if (!name || !score) return bad_arg(command, "groups", kGroups);
        out.settlement.groups.push_back({std::move(*name), *score});
    }

    if (const Json* stake = obj->if_contains("stake")) {
        // Fen, as a JSON integer: 1.5 or "100" is no amount of money, and a
        // stake above a million yuan is a slip of the keyboard.
        if (!stake->is_int64() || stake->get_int64() < 0 || stake->get_int64() > kMaxStake)
            return bad_arg(command, "stake", "0 到 100000000 之间的整数（单位：分）");
        out.settlement.stake = stake->get_int64();
    }

    if (const Json* resettle = obj->if_contains("resettle")) {
        if (!resettle->is_bool()) return bad_arg(command, "resettle", "true 或 false");
        out.resettle = resettle->get_bool();
    }
    return out;
}

// Only a non-object argument, a missing or non-array games, or a bad top-level resettle fail the
// whole batch; each game is then checked alone.
Result<std::vector<SettleBatchEntry>> read_settle_batch(const Json& args) {
    constexpr std::string_view kCommand = "settle_games";
    const auto* obj = args.if_object();
    if (obj == nullptr) return fail(FailureKind::BadCall, "命令 settle_games 的参数必须是 JSON 对象");
    const Json* games = obj->if_contains("games");
    if (games == nullptr) return fail(FailureKind::BadCall, "命令 settle_games 缺少参数 games");
    if (!games->is_array()) return bad_arg(kCommand, "games", "由对局的结算组成的数组");
    bool resettle_all = false;
    if (const Json* resettle = obj->if_contains("resettle")) {
        if (!resettle->is_bool()) return bad_arg(kCommand, "resettle", "true 或 false");
        resettle_all = resettle->get_bool();
    }
    std::vector<SettleBatchEntry> out;
    out.reserve(games->get_array().size());
    for (const auto& game : games->get_array()) {
        SettleBatchEntry entry;
        // The id is read before the full check so that an entry failing on another argument can
        // still report its game.
        if (const auto* o = game.if_object())
            if (const auto* id = o->if_contains("gameId"); id && id->is_int64() && is_valid_game_id(id->get_int64()))
                entry.gameId = id->get_int64();
        // The batch's command name is passed so that an entry's failure text names settle_games.
        auto request = read_settle_request(game, kCommand);
        if (request) {
            // A game's own "resettle" wins over the batch's.
            const auto* o = game.if_object();
            // E.g. batch resettle true with an entry saying "resettle": false settles that entry
            // without resettling; an entry silent on it takes true.
            if (!o->contains("resettle")) request->resettle = resettle_all;
            entry.request = SettleItem{request->gameId, std::move(request->settlement), request->resettle};
        } else {
            entry.error = request.error();
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// Serves an in-memory history: each game is copied because take may move from it, stored counts
// every game in the map, and no notices or version are sent.
std::string history_games_reply(const GameHistory& history, std::int64_t from, std::int64_t to) {
    LedgerRows ledger(from, to);
    for (const auto& [id, game] : history) {
        GameResult copy = game;
        ledger.take(copy);
    }
    return ledger.reply(history.size(), {}, {});
}

void register_history_commands(CommandTable& table) {
    table.add({"get_history_games", {ArgSpec{"from", ArgKind::Int64}, ArgSpec{"to", ArgKind::Int64}}, {}, true,
               [](CommandContext& ctx, const CommandArgs& args) -> Result<std::string> {
                   const std::int64_t from = args.get("from");
                   const std::int64_t to = args.get("to");
                   if (from > to) return fail(FailureKind::BadCall, "命令 get_history_games 的参数 from 不能大于 to");
                   // Taken before the read: a file replaced meanwhile is read again next time.
                   const std::string version = history_version(ctx.state);
                   std::string unless;
                   if (const auto* o = args.raw().if_object())
                       if (const auto* u = o->if_contains("unless"); u != nullptr && u->is_string())
                           unless = std::string(u->get_string());
                   // An empty version never counts as a match, so a file whose version cannot be
                   // told is always read in full.
                   if (!version.empty() && unless == version) {
                       std::string out = "{\"unchanged\":true,\"version\":";
                       out += boost::json::serialize(Json(version));
                       // An unchanged answer still carries the standing notices, which needs no
                       // read of the file.
                       if (auto notices = standing_history_notices(ctx.state); !notices.empty()) {
                           out += ",\"historyNotices\":";
                           out += boost::json::serialize(history_notices_json(notices));
                       }
                       return out + '}';
                   }
                   LedgerRows ledger(from, to);
                   auto read = read_history_games(ctx.state, ledger);
                   if (!read) return read.failure();
                   return ledger.reply(read->stored, read->notices, version);
               }});
    // For pages that show no stored game (the recent-games list): reads the
    // file so that a damage is found, and answers only the notices.
    table.add({"get_history_notices", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   // The sink discards every game; the read is made only for the damage check and
                   // the notices it yields.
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
    table.add({"settle_game", {},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto request = read_settle_request(args.raw());
                   if (!request) return request.failure();
                   std::vector<HistoryNotice> notices;
                   auto settled = settle_in_history(ctx.state, request->gameId, std::move(request->settlement),
                                                    request->resettle, &notices);
                   if (!settled) return settled.failure();
                   Json reply = settle_reply(*settled);
                   add_history_notices(reply, notices);
                   return reply;
               },
               true});
    table.add({"settle_games", {},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto batch = read_settle_batch(args.raw());
                   if (!batch) return batch.failure();
                   std::vector<SettleItem> items;
                   items.reserve(batch->size());
                   // Only entries that parsed are settled; settle_games_in_history answers one
                   // result per item in the same order.
                   for (auto& entry : *batch)
                       if (entry.request) items.push_back(std::move(*entry.request));
                   std::vector<HistoryNotice> notices;
                   auto settled = settle_games_in_history(ctx.state, std::move(items), &notices);
                   if (!settled) return settled.failure();
                   boost::json::array results;
                   results.reserve(batch->size());
                   std::size_t next = 0;
                   for (const auto& entry : *batch) {
                       if (!entry.request) {
                           results.push_back(item_failure(entry.gameId, entry.error));
                           continue;
                       }
                       // next advances only for parsed entries, keeping it in step with the
                       // answers for the items passed above.
                       const auto& answer = (*settled)[next++];
                       if (!answer) {
                           results.push_back(item_failure(entry.gameId, answer.error()));
                           continue;
                       }
                       results.push_back(settle_reply(*answer, entry.request->gameId));
                   }
                   Json reply = boost::json::object{{"results", std::move(results)}};
                   add_history_notices(reply, notices);
                   return reply;
               },
               true});
}

}  // namespace tallyfox_lib

/*
 * Registers five commands on the table: capture_champ_select, get_damage_ranking, get_game_result,
 * get_match_list and get_queue_names. Each handler calls one game-data function, passes its
 * failure on unchanged and otherwise turns its value into the JSON reply. The replies of
 * get_damage_ranking and get_game_result also carry the history's notices.
 */
#include "lcu/game_commands.hpp"

#include "lcu/champ_select.hpp"
#include "lcu/game_result.hpp"
#include "lcu/match_list.hpp"
#include "lcu/queues.hpp"
#include "lib/history_commands.hpp"

namespace tallyfox_lib::lcu {

void register_game_commands(CommandTable& table) {
    table.add({"capture_champ_select", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto done = capture_champ_select(ctx.state);
                   if (!done) return done.failure();
                   // Success carries no data, so the reply is a JSON null.
                   return Json(nullptr);
               }});
    table.add({"get_damage_ranking", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto ended = get_damage_ranking(ctx.state);
                   if (!ended) return ended.failure();
                   // Only in the reply: the stored record never carries them.
                   Json reply = to_json_value(ended->game);
                   // The game is still shown when storing it failed; the reply then carries the
                   // save failure's text and kind beside the game.
                   if (const auto& failed = ended->save_failure) {
                       auto& members = reply.as_object();
                       members["historyError"] = failed->text;
                       members["historyErrorKind"] = kind_name(failed->kind);
                   }
                   // A damaged file found by the save has its notice noted by now.
                   add_history_notices(reply, history_notices(ctx.state));
                   return reply;
               },
               true});
    table.add({"get_game_result", {ArgSpec{"gameId", ArgKind::Int64}},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   std::vector<HistoryNotice> notices;
                   // get_game_result fills notices from the history lookup, even when the game
                   // must be rebuilt from the client.
                   auto result = get_game_result(ctx.state, args.get("gameId"), &notices);
                   if (!result) return result.failure();
                   Json reply = to_json_value(*result);
                   add_history_notices(reply, notices);
                   return reply;
               },
               true});
    table.add({"get_match_list", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto list = get_match_list(ctx.state);
                   if (!list) return list.failure();
                   return to_json_value(*list);
               }});
    // Never a failure: without the client's names the page names games by mode.
    table.add({"get_queue_names", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> { return get_queue_names(ctx.state); }});
}

}  // namespace tallyfox_lib::lcu

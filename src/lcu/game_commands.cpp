#include "game_commands.hpp"

#include "champ_select.hpp"
#include "game_result.hpp"
#include "match_list.hpp"

namespace tallyfox_lib::lcu {

void register_game_commands(CommandTable& table) {
    table.add({"capture_champ_select", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto done = capture_champ_select(ctx.state);
                   if (!done) return done.failure();
                   return Json(nullptr);
               }});
    table.add({"get_damage_ranking", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   std::string history_error;
                   auto result = get_damage_ranking(ctx.state, &history_error);
                   if (!result) return result.failure();
                   // Only in the reply: the stored record never carries it.
                   Json reply = to_json_value(*result);
                   if (!history_error.empty()) reply.as_object()["historyError"] = history_error;
                   return reply;
               }});
    table.add({"get_game_result", {ArgSpec{"gameId", ArgKind::Int64}},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto result = get_game_result(ctx.state, args.get("gameId"));
                   if (!result) return result.failure();
                   return to_json_value(*result);
               }});
    table.add({"get_match_list", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto list = get_match_list(ctx.state);
                   if (!list) return list.failure();
                   return to_json_value(*list);
               }});
}

}  // namespace tallyfox_lib::lcu

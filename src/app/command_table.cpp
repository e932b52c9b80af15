#include "app/command_table.hpp"

#include "lcu/connection_commands.hpp"
#include "lcu/game_commands.hpp"
#include "lcu/game_watcher.hpp"
#include "lib/history.hpp"
#include "lib/history_commands.hpp"
#include "window_layout/window_commands.hpp"

namespace tallyfox_lib {

CommandTable build_command_table() {
    CommandTable table;
    lcu::register_connection_commands(table);
    lcu::register_game_commands(table);
    register_history_commands(table);
    window_layout::register_window_commands(table);
    return table;
}

void add_watch_command(CommandTable& table, lcu::GameWatcher& watcher) {
    // Only the notices file is read, under no lock: the watcher's state must
    // answer at once, even while another process holds the history.
    table.add({"get_watch_state", {}, [w = &watcher](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   Json reply = w->status();
                   add_history_notices(reply, history_notices(ctx.state));
                   return reply;
               }});
    // A game whose data could not be read: asked for once more, now.
    table.add({"retry_game", {ArgSpec{"gameId", ArgKind::Int64}},
               [w = &watcher](CommandContext&, const CommandArgs& args) -> Result<Json> {
                   if (!w->retry_game(args.get("gameId")))
                       return fail(FailureKind::BadCall, "这局对局不在等待重试的对局中");
                   return Json(nullptr);
               }});
}

}  // namespace tallyfox_lib

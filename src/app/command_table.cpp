#include <chrono>

#include "app/command_table.hpp"

#include "ledger/group_ledger.hpp"
#include "ledger/ledger_commands.hpp"
#include "lcu/client_api.hpp"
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
    ledger::register_ledger_commands(table);
    window_layout::register_window_commands(table);
    return table;
}

void install_parts(AppState& state) {
    // Who owns this machine's ledger file, asked only when the file is made.
    ledger::install_group_ledger(state, [&state]() -> std::optional<ledger::LedgerOwner> {
        auto api = lcu::acquire_client(state);
        if (!api) return std::nullopt;
        auto summoner = api->get("/lol-summoner/v1/current-summoner");
        if (!summoner) return std::nullopt;
        ledger::LedgerOwner owner{lcu::summoner_name(*summoner), ""};
        if (const auto* o = summoner->if_object())
            if (const auto* p = o->if_contains("puuid"); p && p->is_string()) owner.puuid = std::string(p->get_string());
        return owner;
    });
}

void add_watch_command(CommandTable& table, lcu::GameWatcher& watcher) {
    // Only the notices file is read, under no lock: the watcher's state must
    // answer at once, even while another process holds the history.
    table.add({"get_watch_state", {}, [w = &watcher](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   Json reply = w->status();
                   add_history_notices(reply, history_notices(ctx.state));
                   return reply;
               }});
    // Long enough for discovery on a busy machine; the answer is the state as
    // it then stands, connected or not.
    table.add({"reconnect", {}, [w = &watcher](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   Json reply = w->reconnect(std::chrono::seconds(15));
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

/*
 * Serves the page's connection commands. Each one acquires a client from cached or freshly
 * discovered credentials and then makes one request. The overloads without a platform use the
 * system one, and registration wraps their text results as JSON strings for the command table.
 */
#include "lcu/connection_commands.hpp"

#include "lcu/client_api.hpp"
#include "lcu/discovery.hpp"

namespace tallyfox_lib::lcu {

Result<std::string> check_connection(AppState& state, DiscoveryPlatform& platform) {
    const auto api = acquire_client(state, platform);
    if (!api) return api.failure();
    return current_summoner_name(*api);
}

Result<std::string> check_connection(AppState& state) {
    return check_connection(state, system_discovery_platform());
}

Result<std::string> get_gameflow_phase(AppState& state, DiscoveryPlatform& platform) {
    const auto api = acquire_client(state, platform);
    if (!api) return api.failure();
    const auto answer = api->get("/lol-gameflow/v1/gameflow-phase");
    if (!answer) return answer.failure();
    // Any other JSON answer, such as null, is reported as "None" rather than as a failure.
    if (const auto* phase = answer->if_string()) return std::string(*phase);
    return std::string("None");
}

Result<std::string> get_gameflow_phase(AppState& state) {
    return get_gameflow_phase(state, system_discovery_platform());
}

namespace {

Result<Json> as_json(Result<std::string> text) {
    // A failure passes through with its kind and text.
    if (!text) return text.failure();
    return Json(std::move(text).value());
}

}  // namespace

void register_connection_commands(CommandTable& table) {
    table.add({"check_connection", {},
               [](CommandContext& ctx, const CommandArgs&) { return as_json(check_connection(ctx.state)); }});
    table.add({"get_gameflow_phase", {},
               [](CommandContext& ctx, const CommandArgs&) { return as_json(get_gameflow_phase(ctx.state)); }});
}

}  // namespace tallyfox_lib::lcu

#pragma once
// The page's connection commands: check_connection (the user's display name)
// and get_gameflow_phase (what the game client is doing).
#include <string>

#include "lib/commands.hpp"

namespace tallyfox_lib::lcu {

class DiscoveryPlatform;

Result<std::string> check_connection(AppState& state);
Result<std::string> check_connection(AppState& state, DiscoveryPlatform& platform);

// The phase text as the client gives it; "None" when the answer is not a JSON string.
Result<std::string> get_gameflow_phase(AppState& state);
Result<std::string> get_gameflow_phase(AppState& state, DiscoveryPlatform& platform);

void register_connection_commands(CommandTable& table);

}  // namespace tallyfox_lib::lcu

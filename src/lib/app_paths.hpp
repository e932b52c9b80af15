#pragma once
#include <filesystem>
#include <optional>

#include "lib/app_state.hpp"

namespace tallyfox_lib {

inline constexpr const char* kAppIdentifier = "com.quillon.tallyfox";
inline constexpr const char* kHistoryFileName = "game_history.json";

// The per-user application-data folder joined with the identifier:
// $XDG_DATA_HOME/com.quillon.tallyfox (~/.local/share/... when unset or empty)
// on Linux, the roaming application-data folder on Windows. Nothing when it
// cannot be resolved.
std::optional<std::filesystem::path> app_data_dir();

// Creates the folder with its parents (a failure is ignored) and sets the
// history path; leaves it empty when the folder cannot be resolved.
void setup_history_path(AppState& state);

}  // namespace tallyfox_lib

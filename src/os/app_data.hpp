#pragma once
#include <filesystem>
#include <optional>

namespace tallyfox_lib::os {

// The per-user folder where programs keep their data: $XDG_DATA_HOME
// (~/.local/share when unset, empty or relative) on POSIX, the roaming
// application-data folder on Windows. Nothing when it cannot be resolved.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace tallyfox_lib::os

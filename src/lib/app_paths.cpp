/*
 * Resolves the per-user data folder for the app and points the state's history file into it.
 */
#include "lib/app_paths.hpp"

#include "os/app_data.hpp"

namespace tallyfox_lib {

std::optional<std::filesystem::path> app_data_dir() {
    auto base = os::user_data_folder();
    if (!base) return std::nullopt;
    return *base / kAppIdentifier;
}

void setup_history_path(AppState& state) {
    auto dir = app_data_dir();
    // Without a folder, the history path stays as it was.
    if (!dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    state.set_history_path(*dir / kHistoryFileName);
}

}  // namespace tallyfox_lib

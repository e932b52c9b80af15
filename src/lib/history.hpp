#pragma once
// The history file game_history.json: one JSON object, game id -> GameResult.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app_state.hpp"
#include "records.hpp"

namespace tallyfox_lib {

enum class HistoryFileState { Missing, Readable, Unreadable };

struct LoadedHistory {
    GameHistory games;
    HistoryFileState state = HistoryFileState::Missing;
};

// Reads the file; anything it cannot read yields an empty history.
GameHistory load_history(const std::filesystem::path& path);
LoadedHistory load_history_checked(const std::filesystem::path& path,
                                   std::optional<std::int64_t> only = std::nullopt);

// Stores the result under the replacement rule: a stored record with accurate
// floors is never replaced by one without. A file that cannot be read is moved
// aside first, so nothing the user had is lost. Reports nothing.
void save_to_history(AppState& state, const GameResult& result);

std::optional<GameResult> find_in_history(AppState& state, std::int64_t game_id);

// Writes the whole text to a temporary file beside `path`, flushes it to disk
// and renames it over `path`: a reader never sees a half-written file.
bool replace_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tallyfox_lib

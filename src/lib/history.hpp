#pragma once
// The history file game_history.json: one JSON object, game id -> GameResult.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app_state.hpp"
#include "records.hpp"
#include "result.hpp"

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

enum class SaveOutcome {
    Stored,
    Kept,      // the stored record has accurate floors and the new one has not
    StoreOff,  // no history path: nothing is stored by design
};

// Stores the result under the replacement rule: a stored record with accurate
// floors is never replaced by one without. A file that cannot be read is moved
// aside first, so nothing the user had is lost.
//
// The whole read-modify-write runs under history_lock and under a file lock
// beside the history (history_lock_path), so other processes using the same
// file (a second instance, tallyfox-bridge) wait for each other instead of
// losing each other's games. Our temporary files left by a killed save are
// removed on the way. A failure is the reason in words a user understands;
// the file is then as it was.
Result<SaveOutcome> save_to_history(AppState& state, const GameResult& result);

// What the history file holds for a game after record_if_new: the stored
// record when it already had one, otherwise `result` (fresh: written now).
struct RecordOutcome {
    GameResult record;
    bool fresh = false;
};

// Stores a newly built game unless the file already holds it: a stored game
// is served as stored, and two callers recording the same game at once both
// get the one record that stays. With the store off, `result` as it is.
Result<RecordOutcome> record_if_new(AppState& state, const GameResult& result);

inline constexpr std::string_view kNotInHistory = "历史记录中没有这局对局，无法结算";
inline constexpr std::string_view kHistoryUnreadable = "历史记录文件无法读取，无法结算";

struct SettleOutcome {
    Settlement settlement;  // the one stored now
    bool changed = false;
};

// Settles a stored game once: a game already settled keeps its settlement
// (and the file its bytes) unless `resettle`. settledAt is set here.
Result<SettleOutcome> settle_in_history(AppState& state, std::int64_t game_id, Settlement settlement,
                                        bool resettle);

// Lookups take only history_lock: the file is only ever replaced by a rename,
// so a reader sees either the old or the new file, whoever writes it.
std::optional<GameResult> find_in_history(AppState& state, std::int64_t game_id);

// Every stored game, for readers of the whole history (the ledger). A file
// that cannot be read is moved aside, as a save would do, and reads as empty;
// nothing stored is lost and the next save starts a new file.
GameHistory read_whole_history(AppState& state);

// "<history>.lock": kept for good; only its lock matters.
std::filesystem::path history_lock_path(const std::filesystem::path& path);

// The reason a save failed, for the user: "磁盘空间已满", "没有写入权限", ...
std::string save_failure_reason(const std::error_code& ec);

// Writes the whole text to a temporary file beside `path`, flushes it to disk
// and renames it over `path`: a reader never sees a half-written file. The
// system's reason on failure; the temporary file is then removed.
std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tallyfox_lib

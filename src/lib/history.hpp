#pragma once
// The history file game_history.json: one JSON object, game id -> GameResult.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"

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

// A history file found damaged: its original bytes were kept in `copy` (a
// file name beside the history) and `unreadable` of its games could not be
// read. Kept in "<history>.notices" until the user dismisses it, and carried
// by the reply of every command that reads or writes the history.
struct HistoryNotice {
    std::size_t unreadable = 0;
    std::string copy;
    std::string problem;  // why there is no copy, when `copy` is empty
    std::string text() const;
};

// Stores the result under the replacement rule: a stored record with accurate
// floors is never replaced by one without. A damaged file is copied aside
// first (its readable records are kept, the copy noted in `*notices`); a file
// that exists but cannot be read is a failure and is left as it is. A symbolic
// link in the file's place is written through, never replaced.
//
// The whole read-modify-write runs under history_lock and under a file lock
// beside the history (history_lock_path), so other processes using the same
// file (a second instance, tallyfox-bridge) wait for each other instead of
// losing each other's games. Our temporary files left by a killed save are
// removed on the way. A failure is the reason in words a user understands;
// the file is then as it was. Waits at most 10 s for the locks.
Result<SaveOutcome> save_to_history(AppState& state, const GameResult& result,
                                    std::vector<HistoryNotice>* notices = nullptr);

// A reader of the stored games: `take` gets each readable game (and may move
// from it); `restart` drops what was taken, when a file turned out damaged
// midway and is read again the careful way.
class HistorySink {
public:
    virtual ~HistorySink() = default;
    virtual void restart() = 0;
    virtual void take(GameResult& game) = 0;
};

struct HistoryReadInfo {
    std::size_t stored = 0;  // readable games in the file
    std::vector<HistoryNotice> notices;
};

// Hands every readable stored game to `sink`, reading the file a piece at a
// time. A damaged file serves what can be read and is copied aside once (see
// HistoryNotice). Fails, in words for the user, when the file exists but
// cannot be read (naming it and the reason) or the locks are not had within
// 10 s. A missing file or an empty path is an empty history.
Result<HistoryReadInfo> read_history_games(AppState& state, HistorySink& sink);

// What tells the history file's present content apart for a reader that kept
// an earlier answer: its size and time of last change, or "missing" without a
// file. Empty when that cannot be told; the file must then be read.
std::string history_version(const AppState& state);
// The notices that stand for the history file, without reading the file.
std::vector<HistoryNotice> standing_history_notices(const AppState& state);

// One stored game, with the notices, for commands that serve a stored record.
struct HistoryLookup {
    std::optional<GameResult> game;
    std::vector<HistoryNotice> notices;
};
Result<HistoryLookup> lookup_in_history(AppState& state, std::int64_t game_id);

// The notices not yet dismissed, and their dismissal.
std::vector<HistoryNotice> history_notices(AppState& state);
Result<void> dismiss_history_notices(AppState& state);

// "<history>.notices": where the notices are kept.
std::filesystem::path history_notices_path(const std::filesystem::path& path);

// The failure text of any history command while another process holds the file.
inline constexpr std::string_view kHistoryBusyText = "历史记录正被另一个 Tallyfox 使用，请稍后再试";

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
// (and the file its bytes) unless `resettle`. settledAt is set here. A damaged
// file is settled as a save treats it: its bytes are kept aside first (noted
// in `*notices`), then every readable record is written with the settlement.
// A file that cannot be read is left as it is, and the failure names it.
Result<SettleOutcome> settle_in_history(AppState& state, std::int64_t game_id, Settlement settlement,
                                        bool resettle, std::vector<HistoryNotice>* notices = nullptr);

struct SettleItem {
    std::int64_t gameId = 0;
    Settlement settlement;
    bool resettle = false;
};

// Settles many stored games in one step: one read and at most one save under
// the history locks, each game exactly as settle_in_history would, in order
// (a game named twice is settled by the first unless the second resettles).
// One answer per item, in the items' order; a game the file does not hold is
// that item's failure only. The whole call fails only when nothing could be
// stored (the file unreadable, the locks not had, the save failed).
Result<std::vector<Result<SettleOutcome>>> settle_games_in_history(AppState& state, std::vector<SettleItem> items,
                                                                   std::vector<HistoryNotice>* notices = nullptr);

// A stored game changed in one step under the history locks, so that nothing
// another thread or process stores meanwhile (a settlement) is lost: `change`
// gets the record as stored at that moment and answers the record to store,
// or nothing to leave it. `record` is the stored record after the step, empty
// when the file does not hold the game (then `change` is not called).
struct StoredUpdate {
    std::optional<GameResult> record;
    bool changed = false;
};
using StoredChange = std::function<std::optional<GameResult>(const GameResult& stored)>;
Result<StoredUpdate> update_stored_game(AppState& state, std::int64_t game_id, const StoredChange& change,
                                        std::vector<HistoryNotice>* notices = nullptr);

// Reads take no lock (a damaged file's copy is made under the other
// processes' lock): the file is only ever replaced by a rename, so a reader
// sees either the old or the new file, whoever writes it. Nothing
// when the history cannot be read (lookup_in_history tells why).
std::optional<GameResult> find_in_history(AppState& state, std::int64_t game_id);

// Every readable stored game (read_history_games without its failures: an
// unreadable history reads as empty).
GameHistory read_whole_history(AppState& state);

// "<history>.lock": kept for good; only its lock matters.
std::filesystem::path history_lock_path(const std::filesystem::path& path);

// The reason a save failed, for the user: "磁盘空间已满", "没有写入权限", ...
std::string save_failure_reason(const std::error_code& ec);
// That reason as a failure: a full disk, a refused write or another failed write.
Failure save_failure(const std::error_code& ec);

// Writes the whole text to a temporary file beside `path`, flushes it to disk
// and renames it over `path`: a reader never sees a half-written file. The
// system's reason on failure; the temporary file is then removed.
std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tallyfox_lib

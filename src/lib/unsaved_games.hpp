#pragma once
// Games whose record was built but could not be written to the history file
// (a full disk, no permission, a folder in the file's place, the file
// unreadable, the lock held elsewhere). The result is shown from the record all
// the same; the record waits here, is settled here, and is saved as soon as
// the file takes it again. At quit what is still here goes to a small file
// beside the history ("<history>.unsaved") and is saved at the next start.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/records.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib {

class AppState;
struct HistoryNotice;
enum class SaveOutcome;

struct UnsavedGame {
    GameResult record;
    Failure failure;  // why the last try to save it failed
};

// Thread-safe: the watcher holds and saves, the page's commands settle.
class UnsavedGames {
public:
    // Keeps the record (a settlement made here meanwhile stays with it).
    void hold(GameResult record, Failure why);
    std::optional<UnsavedGame> get(std::int64_t game_id) const;
    std::vector<UnsavedGame> all() const;
    std::size_t count() const;
    bool empty() const { return count() == 0; }
    void note_failure(std::int64_t game_id, Failure why);

    // Settles a held game in memory, as the history would (the first
    // settlement stays unless `resettle`). Nothing when it is not held.
    struct Settled {
        Settlement settlement;
        bool changed = false;
    };
    std::optional<Settled> settle(std::int64_t game_id, Settlement settlement, bool resettle, std::int64_t now_ms);

    // `saved` is in the file now: forgotten unless it changed here meanwhile
    // (settled while it was being written), which then needs another save.
    bool forget_saved(const GameResult& saved);

private:
    mutable std::mutex mu_;
    std::map<std::int64_t, UnsavedGame> games_;
};

// The games waiting for the history file of `state`: one store per history
// file for the whole process, whichever state object reaches it.
UnsavedGames& unsaved_games(const AppState& state);

// The same, waiting at most `lock_wait` for the locks (a game just ended is
// shown at once; its save is tried again later).
Result<SaveOutcome> save_to_history_within(AppState& state, const GameResult& result, std::chrono::milliseconds lock_wait,
                                           std::vector<HistoryNotice>* notices = nullptr);

// Saves a game that waited for the history file (see unsaved_games.hpp): a
// record the file holds by now stays, taking only this record's settlement
// when it has none. The record as the file holds it afterwards.
Result<GameResult> store_waiting_game(AppState& state, const GameResult& record, std::chrono::milliseconds lock_wait,
                                      std::vector<HistoryNotice>* notices = nullptr);

// "<history>.unsaved".
std::filesystem::path unsaved_games_path(const std::filesystem::path& history);

// A cheap look at whether a save could work now (the folder takes a new file,
// the file's place holds a readable file or nothing, room for it, the lock
// free), so that waiting games are saved soon after a fault is mended
// without rewriting the history every few seconds.
bool history_save_may_work(const std::filesystem::path& history);

struct FlushOutcome {
    std::vector<GameResult> saved;  // the records as the history file holds them now
    std::optional<Failure> failure; // why the rest are still waiting
};

// Tries to save every held game, waiting at most `lock_wait` for the locks.
FlushOutcome save_unsaved_games(AppState& state, std::chrono::milliseconds lock_wait);

// For quit: the held games saved, or else kept in "<history>.unsaved". The
// number of games that could be kept nowhere (lost if the program ends now).
std::size_t keep_unsaved_games(AppState& state, std::chrono::milliseconds lock_wait);

// At start: the games a former run kept in "<history>.unsaved" are held again
// (and the file removed once they are all in the history).
void restore_unsaved_games(AppState& state);

}  // namespace tallyfox_lib

/*
 * Holds finished games that could not yet be written to the history file, one process-wide store
 * per history path, each game with the failure that kept it out. Callers hold games, settle them
 * and later call save_unsaved_games, which stores each through store_waiting_game and drops it
 * only if the held record still equals what was saved. At exit keep_unsaved_games writes what
 * remains to "<history>.unsaved", and restore_unsaved_games reads that file back on the next run.
 */
#include "lib/unsaved_games.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "lib/app_state.hpp"
#include "lib/history.hpp"
#include "os/file.hpp"
#include "os/file_lock.hpp"
#include "os/process_table.hpp"

namespace tallyfox_lib {

void UnsavedGames::hold(GameResult record, Failure why) {
    std::lock_guard lock(mu_);
    auto it = games_.find(record.gameId);
    // A newer record without a settlement keeps the one the held record already had, so holding
    // again never loses a settlement.
    if (it != games_.end() && !record.settlement) record.settlement = it->second.record.settlement;
    const auto id = record.gameId;
    games_.insert_or_assign(id, UnsavedGame{std::move(record), std::move(why)});
}

std::optional<UnsavedGame> UnsavedGames::get(std::int64_t game_id) const {
    std::lock_guard lock(mu_);
    auto it = games_.find(game_id);
    if (it == games_.end()) return std::nullopt;
    return it->second;
}

std::vector<UnsavedGame> UnsavedGames::all() const {
    std::lock_guard lock(mu_);
    std::vector<UnsavedGame> out;
    out.reserve(games_.size());
    for (const auto& [id, game] : games_) out.push_back(game);
    return out;
}

std::size_t UnsavedGames::count() const {
    std::lock_guard lock(mu_);
    return games_.size();
}

void UnsavedGames::note_failure(std::int64_t game_id, Failure why) {
    std::lock_guard lock(mu_);
    if (auto it = games_.find(game_id); it != games_.end()) it->second.failure = std::move(why);
}

// Returns nullopt for a game not held; an already settled game keeps its settlement, reported with
// false, unless resettle is set.
std::optional<UnsavedGames::Settled> UnsavedGames::settle(std::int64_t game_id, Settlement settlement, bool resettle,
                                                          std::int64_t now_ms) {
    std::lock_guard lock(mu_);
    auto it = games_.find(game_id);
    if (it == games_.end()) return std::nullopt;
    auto& record = it->second.record;
    if (record.settlement && !resettle) return Settled{*record.settlement, false};
    // The stored settlement always carries the time it was settled here, not any time the caller
    // put in.
    settlement.settledAt = now_ms;
    record.settlement = settlement;
    return Settled{std::move(settlement), true};
}

bool UnsavedGames::forget_saved(const GameResult& saved) {
    std::lock_guard lock(mu_);
    auto it = games_.find(saved.gameId);
    if (it == games_.end()) return true;
    // A record changed while the save ran stays held with false, so the newer version is not lost;
    // an absent game counts as forgotten.
    if (it->second.record != saved) return false;
    games_.erase(it);
    return true;
}

UnsavedGames& unsaved_games(const AppState& state) {
    // Never freed: threads still running at exit may reach it.
    static auto* mu = new std::mutex;
    // Keyed by history path, so two states naming the same file share one store.
    static auto* stores = new std::map<std::filesystem::path, std::unique_ptr<UnsavedGames>>;
    std::lock_guard lock(*mu);
    auto& store = (*stores)[state.history_path()];
    if (!store) store = std::make_unique<UnsavedGames>();
    return *store;
}

std::filesystem::path unsaved_games_path(const std::filesystem::path& history) {
    auto path = history;
    path += ".unsaved";
    return path;
}

// Checks whether a save could succeed now, without writing the history file: it must be a readable
// regular file or absent, the folder must have room, a probe file is tried, and the history lock
// must be free.
bool history_save_may_work(const std::filesystem::path& history) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto folder = history.parent_path().empty() ? fs::path(".") : history.parent_path();
    const auto status = fs::status(history, ec);
    std::uintmax_t size = 0;
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) return false;
        std::FILE* f = os::open_for_reading(history);
        if (f == nullptr) return false;
        std::fclose(f);
        size = fs::file_size(history, ec);
        if (ec) return false;
    }
    // The save writes a whole new copy beside the file.
    const auto space = fs::space(folder, ec);
    // Needs the file's size plus 64 KiB free, e.g. 10 MiB history needs 10 MiB + 64 KiB; a failed
    // space query skips this check.
    if (!ec && space.available < size + 64 * 1024) return false;
    static std::atomic<unsigned> counter{0};
    auto probe = history;
    // Process id and a counter keep probes from concurrent checks and processes apart.
    probe += ".probe-" + std::to_string(os::current_process_id()) + "-" + std::to_string(counter++);
    if (os::write_flushed_file(probe, "")) {
        fs::remove(probe, ec);
        return false;
    }
    fs::remove(probe, ec);
    // A zero wait means a lock held elsewhere answers false at once instead of blocking.
    auto lock = os::FileLock::acquire(history_lock_path(history), ec, std::chrono::milliseconds(0));
    return lock.has_value();
}

namespace {

// The games kept in "<history>.unsaved" by a former run, or none.
GameHistory read_kept(const std::filesystem::path& kept) {
    std::string text;
    // A missing, unreadable or unparsable kept file yields no games.
    if (os::read_whole_file(kept, text) != os::ReadOutcome::Ok) return {};
    auto games = read_history(text);
    if (!games) return {};
    return std::move(games.value());
}

// The kept file follows what is still held: removed once nothing is.
void update_kept_file(AppState& state) {
    const auto path = state.history_path();
    if (path.empty()) return;
    const auto kept = unsaved_games_path(path);
    std::error_code ec;
    // Only an existing kept file is rewritten; this never creates one.
    if (!std::filesystem::exists(kept, ec)) return;
    const auto held = unsaved_games(state).all();
    if (held.empty()) {
        std::filesystem::remove(kept, ec);
        return;
    }
    GameHistory games;
    for (const auto& game : held) games.emplace(game.record.gameId, game.record);
    std::string text;
    write_history(text, games);
    (void)replace_file_atomically(kept, text);
}

}  // namespace

FlushOutcome save_unsaved_games(AppState& state, std::chrono::milliseconds lock_wait) {
    FlushOutcome out;
    bool any = false;
    for (const auto& game : unsaved_games(state).all()) {
        auto stored = store_waiting_game(state, game.record, lock_wait);
        if (!stored) {
            // The failure is recorded on the game itself and returned; games after it are not
            // tried.
            unsaved_games(state).note_failure(game.record.gameId, stored.failure());
            out.failure = stored.failure();
            // The same fault stands in the way of the others.
            break;
        }
        any = true;
        // Games saved but changed meanwhile stay held and are not reported as saved.
        if (unsaved_games(state).forget_saved(game.record)) out.saved.push_back(std::move(stored.value()));
    }
    if (any) update_kept_file(state);
    return out;
}

// Returns how many games are left held and kept on disk, or 0 when none remain or the kept file
// could not be replaced.
std::size_t keep_unsaved_games(AppState& state, std::chrono::milliseconds lock_wait) {
    if (unsaved_games(state).empty()) return 0;
    (void)save_unsaved_games(state, lock_wait);
    const auto held = unsaved_games(state).all();
    if (held.empty()) return 0;
    const auto path = state.history_path();
    if (path.empty()) return held.size();
    const auto kept = unsaved_games_path(path);
    GameHistory games = read_kept(kept);
    // Held games replace kept ones of the same id; kept games no longer held stay in the file.
    for (const auto& game : held) games.insert_or_assign(game.record.gameId, game.record);
    std::string text;
    write_history(text, games);
    if (replace_file_atomically(kept, text)) return held.size();
    return 0;
}

void restore_unsaved_games(AppState& state) {
    const auto path = state.history_path();
    if (path.empty()) return;
    // Each restored game is held as a failed write, so the next save_unsaved_games retries it.
    for (auto& [id, game] : read_kept(unsaved_games_path(path)))
        unsaved_games(state).hold(std::move(game), fail(FailureKind::WriteFailed, "上次退出时未能保存到历史记录"));
}

}  // namespace tallyfox_lib

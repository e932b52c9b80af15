#include "history.hpp"

#include <atomic>
#include <chrono>
#include <charconv>
#include <string>

#include "file_io.hpp"
#include "file_lock.hpp"
#include "json_writer.hpp"

namespace tallyfox_lib {
namespace {

// Reused between loads and saves on the same thread: first touches of fresh
// memory cost more than the parse itself for large files.
thread_local std::string read_buffer;
thread_local std::string write_buffer;

using file_io::ReadOutcome;
using file_io::read_whole_file;

// File names compared as UTF-8, whatever the system's own text is.
std::string utf8_name(const std::filesystem::path& path) {
    const auto name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}

// Our temporary files are "<history>" + kTempMarker + "<pid>-<n>".
constexpr std::string_view kTempMarker = ".tmp-";

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_our_temp_name(std::string_view name, std::string_view history_name) {
    if (name.substr(0, history_name.size()) != history_name) return false;
    name.remove_prefix(history_name.size());
    if (name.substr(0, kTempMarker.size()) != kTempMarker) return false;
    name.remove_prefix(kTempMarker.size());
    const auto dash = name.find('-');
    return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
           all_digits(name.substr(dash + 1));
}

// Only called with the cross-process lock held: every writer then waits for
// it, so a temporary file of ours that exists now belongs to a writer that
// died mid-write (a killed save leaves a full-size copy of the history).
void remove_stale_temp_files(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string history_name = utf8_name(path);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_our_temp_name(utf8_name(it->path()), history_name)) continue;
        std::error_code kind_ec;
        if (it->symlink_status(kind_ec).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), kind_ec);
    }
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void move_aside(const std::filesystem::path& path) {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto aside = path;
        aside += ".unreadable-" + std::to_string(now_ms() + attempt);
        if (std::filesystem::exists(aside, ec)) continue;
        std::filesystem::rename(path, aside, ec);
        return;
    }
}

}  // namespace

std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    auto tmp = path;
    tmp += std::string(kTempMarker) + std::to_string(file_io::current_process_id()) + "-" +
           std::to_string(counter++);
    std::error_code ec = file_io::write_flushed_file(tmp, text);
    if (!ec) ec = file_io::rename_over(tmp, path);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(tmp, ignored);
    }
    return ec;
}

LoadedHistory load_history_checked(const std::filesystem::path& path,
                                   std::optional<std::int64_t> only) {
    LoadedHistory out;
    switch (read_whole_file(path, read_buffer)) {
        case ReadOutcome::Missing:
            out.state = HistoryFileState::Missing;
            return out;
        case ReadOutcome::Failed:
            out.state = HistoryFileState::Unreadable;
            return out;
        case ReadOutcome::Ok:
            break;
    }
    auto parsed = read_history(read_buffer, only);
    if (!parsed) {
        out.state = HistoryFileState::Unreadable;
        return out;
    }
    out.games = std::move(parsed.value());
    out.state = HistoryFileState::Readable;
    return out;
}

GameHistory load_history(const std::filesystem::path& path) {
    return load_history_checked(path).games;
}

namespace {

void append_member(std::string& out, std::int64_t id, std::string_view record_text) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, id);
    out += '"';
    out.append(buf, r.ptr);
    out += "\":";
    out += record_text;
}

// A new record of a stored game keeps the stored settlement when it brings
// none: who paid was decided once and a corrected record must not forget it.
GameResult keeping_settlement(const GameResult& result, const GameResult* stored) {
    GameResult out = result;
    if (!out.settlement && stored != nullptr) out.settlement = stored->settlement;
    return out;
}

// Writes the stored records' own bytes again, the new one in place of any with
// its id; nothing is parsed into records or written anew. False when the
// replacement rule keeps the stored record.
bool save_by_copy(const std::vector<StoredRecord>& stored, const GameResult& result) {
    std::optional<GameResult> previous;
    for (const auto& r : stored) {
        if (r.id != result.gameId) continue;
        if (r.hasAccurateFloors && !result.hasAccurateFloors) return false;
        // Already checked by the scan: only the one record is read.
        if (!result.settlement)
            if (auto read = read_game_result(r.text)) previous = std::move(read.value());
    }
    const std::string fresh = to_json_text(keeping_settlement(result, previous ? &*previous : nullptr));
    write_buffer.clear();
    write_buffer.reserve(read_buffer.size() + fresh.size() + 32);
    write_buffer += '{';
    bool first = true;
    auto member = [&](std::int64_t id, std::string_view text) {
        if (!first) write_buffer += ',';
        first = false;
        append_member(write_buffer, id, text);
    };
    bool placed = false;
    for (const auto& r : stored) {
        if (r.id == result.gameId) {
            member(r.id, fresh);
            placed = true;
        } else {
            member(r.id, r.text);
        }
    }
    if (!placed) member(result.gameId, fresh);
    write_buffer += '}';
    return true;
}

}  // namespace

std::string save_failure_reason(const std::error_code& ec) {
    if (auto known = file_io::known_failure_reason(ec)) return *known;
    return "写入文件失败（" + file_io::system_text(ec) + "）";
}

namespace {

// The read-modify-write itself; the caller holds both locks.
Result<SaveOutcome> save_locked(const std::filesystem::path& path, const GameResult& result) {
    auto written = [](std::error_code ec) -> Result<SaveOutcome> {
        if (ec) return fail(save_failure_reason(ec));
        return SaveOutcome::Stored;
    };
    const auto read = read_whole_file(path, read_buffer);
    if (read == ReadOutcome::Ok) {
        auto scanned = scan_history(read_buffer);
        if (scanned && *scanned) {
            if (!save_by_copy(**scanned, result)) return SaveOutcome::Kept;
            return written(replace_file_atomically(path, write_buffer));
        }
        if (!scanned) read_buffer.clear();  // unreadable: moved aside below
    }

    // The general way: every stored record read and written anew.
    LoadedHistory loaded;
    if (read == ReadOutcome::Ok && !read_buffer.empty()) {
        auto parsed = read_history(read_buffer);
        loaded.state = parsed ? HistoryFileState::Readable : HistoryFileState::Unreadable;
        if (parsed) loaded.games = std::move(parsed.value());
    } else {
        loaded.state = read == ReadOutcome::Missing ? HistoryFileState::Missing : HistoryFileState::Unreadable;
    }
    const auto it = loaded.games.find(result.gameId);
    const GameResult* previous = it != loaded.games.end() ? &it->second : nullptr;
    if (previous && previous->hasAccurateFloors && !result.hasAccurateFloors) return SaveOutcome::Kept;
    if (loaded.state == HistoryFileState::Unreadable) move_aside(path);
    loaded.games.insert_or_assign(result.gameId, keeping_settlement(result, previous));

    write_buffer.clear();
    write_buffer.reserve(read_buffer.size() + 4096);
    write_history(write_buffer, loaded.games);
    return written(replace_file_atomically(path, write_buffer));
}

// Runs `change` with the file path while this process's threads and the
// other processes are kept out of the history file.
template <class Change>
auto with_history_locked(AppState& state, const std::filesystem::path& path, Change change)
    -> decltype(change()) {
    // Lock order: this process's lock first, then the other processes'. The
    // in-process lock keeps this process's threads from queueing on the file
    // lock one by one, and find_in_history takes only it.
    std::lock_guard lock(state.history_lock());
    std::error_code ec;
    auto other_processes = FileLock::acquire(history_lock_path(path), ec);
    if (!other_processes) return fail(save_failure_reason(ec));
    remove_stale_temp_files(path);
    return change();
}

}  // namespace

Result<SaveOutcome> save_to_history(AppState& state, const GameResult& result) {
    const auto path = state.history_path();
    if (path.empty()) return SaveOutcome::StoreOff;
    return with_history_locked(state, path, [&] { return save_locked(path, result); });
}

Result<RecordOutcome> record_if_new(AppState& state, const GameResult& result) {
    const auto path = state.history_path();
    if (path.empty()) return RecordOutcome{result, false};
    return with_history_locked(state, path, [&]() -> Result<RecordOutcome> {
        auto loaded = load_history_checked(path, result.gameId);
        if (auto it = loaded.games.find(result.gameId); it != loaded.games.end())
            return RecordOutcome{std::move(it->second), false};
        auto saved = save_locked(path, result);
        if (!saved) return saved.failure();
        return RecordOutcome{result, *saved == SaveOutcome::Stored};
    });
}

Result<SettleOutcome> settle_in_history(AppState& state, std::int64_t game_id, Settlement settlement,
                                        bool resettle) {
    const auto path = state.history_path();
    if (path.empty()) return fail(std::string(kNotInHistory));
    return with_history_locked(state, path, [&]() -> Result<SettleOutcome> {
        auto loaded = load_history_checked(path, game_id);
        if (loaded.state == HistoryFileState::Unreadable) return fail(std::string(kHistoryUnreadable));
        auto it = loaded.games.find(game_id);
        if (it == loaded.games.end()) return fail(std::string(kNotInHistory));
        GameResult& game = it->second;
        if (game.settlement && !resettle) return SettleOutcome{*game.settlement, false};
        settlement.settledAt = now_ms();
        game.settlement = settlement;
        auto saved = save_locked(path, game);
        if (!saved) return saved.failure();
        return SettleOutcome{std::move(settlement), true};
    });
}

std::filesystem::path history_lock_path(const std::filesystem::path& path) {
    auto lock = path;
    lock += ".lock";
    return lock;
}

std::optional<GameResult> find_in_history(AppState& state, std::int64_t game_id) {
    const auto path = state.history_path();
    if (path.empty()) return std::nullopt;

    LoadedHistory loaded;
    {
        std::lock_guard lock(state.history_lock());
        loaded = load_history_checked(path, game_id);
    }
    auto it = loaded.games.find(game_id);
    if (it == loaded.games.end()) return std::nullopt;
    return std::move(it->second);
}

GameHistory read_whole_history(AppState& state) {
    const auto path = state.history_path();
    if (path.empty()) return {};

    std::lock_guard lock(state.history_lock());
    LoadedHistory loaded = load_history_checked(path);
    if (loaded.state != HistoryFileState::Unreadable) return std::move(loaded.games);

    // Moving the file is a change: only under the other processes' lock, and
    // only if it is still unreadable once we hold it (a save may have just
    // replaced it).
    std::error_code ec;
    auto other_processes = FileLock::acquire(history_lock_path(path), ec);
    if (!other_processes) return {};
    loaded = load_history_checked(path);
    if (loaded.state == HistoryFileState::Unreadable) move_aside(path);
    return std::move(loaded.games);
}

}  // namespace tallyfox_lib

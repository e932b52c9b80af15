#include "lib/history.hpp"
#include "lib/unsaved_games.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "lib/json_writer.hpp"
#include "os/file.hpp"
#include "os/file_lock.hpp"
#include "os/local_time.hpp"
#include "os/process_table.hpp"
#include "os/system_error.hpp"

namespace tallyfox_lib {
namespace {

// Reused between loads and saves on the same thread: first touches of fresh
// memory cost more than the parse itself for large files.
thread_local std::string read_buffer;
thread_local std::string write_buffer;

using os::FileLock;
using os::ReadOutcome;
using os::read_whole_file;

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

constexpr auto kLockLimit = std::chrono::seconds(10);
using Deadline = std::chrono::steady_clock::time_point;

Deadline lock_deadline() { return std::chrono::steady_clock::now() + kLockLimit; }

std::chrono::milliseconds time_left(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// This process's lock on the history, waited for until `deadline`.
Result<std::unique_lock<std::timed_mutex>> lock_this_process(AppState& state, Deadline deadline) {
    std::unique_lock lock(state.history_lock(), std::defer_lock);
    if (!lock.try_lock_until(deadline)) return fail(FailureKind::HistoryBusy, std::string(kHistoryBusyText));
    return lock;
}

// The other processes' lock, waited for until `deadline`.
Result<FileLock> lock_other_processes(const std::filesystem::path& path, Deadline deadline) {
    std::error_code ec;
    auto lock = FileLock::acquire(history_lock_path(path), ec, time_left(deadline));
    if (lock) return std::move(*lock);
    if (ec == std::errc::timed_out) return fail(FailureKind::HistoryBusy, std::string(kHistoryBusyText));
    return save_failure(ec);
}

std::string utf8_path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string read_error_text(const std::filesystem::path& path, const std::error_code& ec) {
    return "无法读取历史记录文件 " + utf8_path(path) + "：" + os::read_failure_reason(ec);
}

// Where a save really writes: the end of a chain of symbolic links in the
// file's place, so that the link stays a link. The temporary file is written
// beside the target, where the rename cannot cross file systems.
std::filesystem::path write_target(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(at, ec)) return at;
        const auto target = std::filesystem::read_symlink(at, ec);
        if (ec) return at;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return at;
}

// A file with nothing in it (left by an editor or a failed copy) holds no game
// and nothing worth keeping: an empty history, not a damaged one.
bool blank(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Buffers that grew for one huge file are given back, not kept per thread.
void release_if_large(std::string& buffer) {
    if (buffer.capacity() > (std::size_t(32) << 20)) std::string().swap(buffer);
}

// --- Notices of damaged files --------------------------------------------

std::vector<HistoryNotice> read_notices(const std::filesystem::path& path) {
    std::vector<HistoryNotice> out;
    std::string text;
    if (read_whole_file(history_notices_path(path), text) != ReadOutcome::Ok) return out;
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(text, ec);
    if (ec || !parsed.is_array()) return out;
    for (const auto& v : parsed.as_array()) {
        const auto* o = v.if_object();
        const auto* count = o ? o->if_contains("unreadable") : nullptr;
        const auto* copy = o ? o->if_contains("copy") : nullptr;
        if (!count || !count->is_int64() || count->as_int64() < 0 || !copy || !copy->is_string()) continue;
        out.push_back({static_cast<std::size_t>(count->as_int64()), std::string(copy->as_string()), {}});
    }
    return out;
}

std::error_code write_notices(const std::filesystem::path& path, const std::vector<HistoryNotice>& notices) {
    boost::json::array list;
    for (const auto& n : notices)
        list.push_back(boost::json::object{{"unreadable", static_cast<std::int64_t>(n.unreadable)},
                                           {"copy", n.copy}});
    return replace_file_atomically(history_notices_path(path), boost::json::serialize(list));
}

void tell_listener(AppState& state, const GameResult& record) {
    if (auto listener = state.history_listener()) listener->stored(record);
}

// "20261214-2105", the local time, for names a person reads.
std::string local_minute() {
    const std::time_t now = std::time(nullptr);
    const std::tm tm = os::local_time(now);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &tm);
    return buf;
}

// The name of an existing copy of these exact bytes beside the history, if any:
// one copy per damaged file, however often it is read before the next save.
std::optional<std::string> existing_copy(const std::filesystem::path& path, std::string_view bytes) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string prefix = utf8_name(path) + ".damaged-";
    std::error_code ec;
    std::string other;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_name(it->path());
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code size_ec;
        if (std::filesystem::file_size(it->path(), size_ec) != bytes.size() || size_ec) continue;
        if (read_whole_file(it->path(), other) == ReadOutcome::Ok && other == bytes) return name;
    }
    return std::nullopt;
}

// Keeps the damaged file's bytes beside it under a new name, never over an
// existing file, and notes it. Called with both locks held. Nothing new is
// noted when a copy of these bytes exists already (the user may have
// dismissed its notice).
Result<std::optional<HistoryNotice>> keep_damaged_copy(const std::filesystem::path& path, std::string_view bytes,
                                                       std::size_t unreadable) {
    if (existing_copy(path, bytes)) return std::optional<HistoryNotice>();
    const std::string base = utf8_name(path) + ".damaged-" + local_minute();
    std::error_code ec;
    for (int n = 1; n < 1000; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        const auto copy = path.parent_path() / std::filesystem::u8path(name);
        if (std::filesystem::symlink_status(copy, ec).type() != std::filesystem::file_type::not_found) continue;
        if (auto failed = replace_file_atomically(copy, bytes))
            return fail(FailureKind::HistoryBackupFailed, "历史记录文件已损坏，且无法另存原文件（" + save_failure_reason(failed) + "）");
        HistoryNotice notice{unreadable, name, {}};
        auto notices = read_notices(path);
        notices.push_back(notice);
        // The copy is what matters; a notice that cannot be written is only
        // not shown again after this reply.
        (void)write_notices(path, notices);
        return std::optional<HistoryNotice>(notice);
    }
    return fail(FailureKind::HistoryBackupFailed, "历史记录文件已损坏，且无法另存原文件");
}

}  // namespace

std::error_code replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    auto tmp = path;
    tmp += std::string(kTempMarker) + std::to_string(os::current_process_id()) + "-" +
           std::to_string(counter++);
    std::error_code ec = os::write_flushed_file(tmp, text);
    if (!ec) ec = os::rename_over(tmp, path);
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

// The stored records' own bytes written again into write_buffer, `fresh`
// (id -> the new record's text) in place of the records with its ids and
// after them where the file has none; nothing else is parsed or written anew.
void write_document(const std::vector<StoredRecord>& stored,
                    const std::vector<std::pair<std::int64_t, std::string>>& fresh) {
    std::unordered_map<std::int64_t, const std::string*> by_id;
    std::size_t fresh_size = 0;
    for (const auto& [id, text] : fresh) {
        by_id.emplace(id, &text);
        fresh_size += text.size() + 24;
    }
    write_buffer.clear();
    write_buffer.reserve(read_buffer.size() + fresh_size + 32);
    write_buffer += '{';
    bool first = true;
    auto member = [&](std::int64_t id, std::string_view text) {
        if (!first) write_buffer += ',';
        first = false;
        append_member(write_buffer, id, text);
    };
    std::unordered_set<std::int64_t> placed;
    for (const auto& r : stored) {
        const auto it = by_id.find(r.id);
        if (it == by_id.end()) {
            member(r.id, r.text);
        } else if (placed.insert(r.id).second) {
            member(r.id, *it->second);
        }
    }
    for (const auto& [id, text] : fresh)
        if (placed.insert(id).second) member(id, text);
    write_buffer += '}';
}

// Writes the stored records' own bytes again, the new one in place of any with
// its id. False when the replacement rule keeps the stored record.
bool save_by_copy(const std::vector<StoredRecord>& stored, const GameResult& result) {
    std::optional<GameResult> previous;
    for (const auto& r : stored) {
        if (r.id != result.gameId) continue;
        if (r.hasAccurateFloors && !result.hasAccurateFloors) return false;
        // Already checked by the scan: only the one record is read.
        if (!result.settlement)
            if (auto read = read_game_result(r.text)) previous = std::move(read.value());
    }
    write_document(stored, {{result.gameId, to_json_text(keeping_settlement(result, previous ? &*previous : nullptr))}});
    return true;
}

}  // namespace

std::string save_failure_reason(const std::error_code& ec) {
    if (auto known = os::known_write_failure_reason(ec)) return *known;
    return "写入文件失败（" + os::system_error_text(ec) + "）";
}

Failure save_failure(const std::error_code& ec) {
    switch (os::write_problem(ec)) {
        case os::WriteProblem::DiskFull: return fail(FailureKind::DiskFull, save_failure_reason(ec));
        case os::WriteProblem::NoPermission: return fail(FailureKind::NoPermission, save_failure_reason(ec));
        case os::WriteProblem::Other: break;
    }
    return fail(FailureKind::WriteFailed, save_failure_reason(ec));
}

std::string HistoryNotice::text() const {
    if (copy.empty()) return "历史记录里有 " + std::to_string(unreadable) + " 局无法读取，" + problem;
    if (unreadable == 0) return "历史记录文件有损坏，对局均已读出，原文件已另存为 " + copy;
    return "历史记录里有 " + std::to_string(unreadable) + " 局无法读取，原文件已另存为 " + copy;
}

std::filesystem::path history_notices_path(const std::filesystem::path& path) {
    auto notices = path;
    notices += ".notices";
    return notices;
}

namespace {

void add_standing_notices(const std::filesystem::path& path, std::vector<HistoryNotice>& notices);

// The read-modify-write itself; the caller holds both locks.
Result<SaveOutcome> save_locked(const std::filesystem::path& path, const GameResult& result,
                                std::vector<HistoryNotice>* notices) {
    auto written = [&](std::error_code ec) -> Result<SaveOutcome> {
        if (ec) return save_failure(ec);
        return SaveOutcome::Stored;
    };
    std::error_code read_ec;
    const auto read = read_whole_file(path, read_buffer, &read_ec);
    // Nothing is written over a file that cannot be read: its games are
    // still there, only out of reach until the fault is fixed.
    if (read == ReadOutcome::Failed) return fail(FailureKind::HistoryReadFailed, read_error_text(path, read_ec));
    const auto target = write_target(path);
    if (read == ReadOutcome::Ok) {
        auto scanned = scan_history(read_buffer);
        if (scanned && *scanned) {
            if (!save_by_copy(**scanned, result)) return SaveOutcome::Kept;
            return written(replace_file_atomically(target, write_buffer));
        }
        if (!scanned && !blank(read_buffer)) {
            // Damaged: its original bytes are kept before anything is written,
            // then every record that can be read is written again.
            SalvagedHistory salvaged = salvage_history(read_buffer);
            auto kept = keep_damaged_copy(path, read_buffer, salvaged.unreadable);
            if (!kept) return kept.failure();
            if (*kept && notices) notices->push_back(**kept);
            if (!save_by_copy(salvaged.records, result)) return SaveOutcome::Kept;
            return written(replace_file_atomically(target, write_buffer));
        }
    }

    // A missing file, or keys written with escapes: every record read and
    // written anew.
    GameHistory games;
    if (read == ReadOutcome::Ok && !blank(read_buffer)) {
        auto parsed = read_history(read_buffer);
        if (!parsed) return fail(FailureKind::HistoryUnreadable, "历史记录文件无法读取");
        games = std::move(parsed.value());
    }
    const auto it = games.find(result.gameId);
    const GameResult* previous = it != games.end() ? &it->second : nullptr;
    if (previous && previous->hasAccurateFloors && !result.hasAccurateFloors) return SaveOutcome::Kept;
    games.insert_or_assign(result.gameId, keeping_settlement(result, previous));
    write_buffer.clear();
    write_buffer.reserve(read_buffer.size() + 4096);
    write_history(write_buffer, games);
    return written(replace_file_atomically(target, write_buffer));
}

// Runs `change` with the file path while this process's threads and the
// other processes are kept out of the history file. Lock order: this
// process's lock first, then the other processes'. The in-process lock keeps
// this process's threads from queueing on the file lock one by one. Both
// together wait at most kLockLimit.
template <class Change>
auto with_history_locked(AppState& state, const std::filesystem::path& path, Change change,
                         Deadline deadline = lock_deadline()) -> decltype(change()) {
    auto lock = lock_this_process(state, deadline);
    if (!lock) return lock.failure();
    auto other_processes = lock_other_processes(path, deadline);
    if (!other_processes) return other_processes.failure();
    remove_stale_temp_files(write_target(path));
    auto out = change();
    release_if_large(read_buffer);
    release_if_large(write_buffer);
    return out;
}

}  // namespace

Result<SaveOutcome> save_to_history(AppState& state, const GameResult& result,
                                    std::vector<HistoryNotice>* notices) {
    return save_to_history_within(state, result, kLockLimit, notices);
}

Result<SaveOutcome> save_to_history_within(AppState& state, const GameResult& result, std::chrono::milliseconds lock_wait,
                                           std::vector<HistoryNotice>* notices) {
    const auto path = state.history_path();
    if (path.empty()) return SaveOutcome::StoreOff;
    auto saved = with_history_locked(
        state, path,
        [&] {
            auto out = save_locked(path, result, notices);
            if (out && *out == SaveOutcome::Stored) tell_listener(state, result);
            return out;
        },
        std::chrono::steady_clock::now() + lock_wait);
    if (notices) add_standing_notices(path, *notices);
    return saved;
}

Result<RecordOutcome> record_if_new(AppState& state, const GameResult& result) {
    const auto path = state.history_path();
    if (path.empty()) return RecordOutcome{result, false};
    return with_history_locked(state, path, [&]() -> Result<RecordOutcome> {
        auto loaded = load_history_checked(path, result.gameId);
        if (auto it = loaded.games.find(result.gameId); it != loaded.games.end())
            return RecordOutcome{std::move(it->second), false};
        auto saved = save_locked(path, result, nullptr);
        if (!saved) return saved.failure();
        if (*saved == SaveOutcome::Stored) tell_listener(state, result);
        return RecordOutcome{result, *saved == SaveOutcome::Stored};
    });
}

namespace {

// The history file's records as they stand, read under both locks: views
// into read_buffer, or into `owned` where the records had to be written anew.
struct LockedRecords {
    std::vector<StoredRecord> records;
    std::vector<std::string> owned;
    bool damaged = false;
    std::size_t unreadable = 0;
};

Result<LockedRecords> read_records_locked(const std::filesystem::path& path) {
    LockedRecords out;
    std::error_code ec;
    const auto read = read_whole_file(path, read_buffer, &ec);
    // Nothing is written over a file that cannot be read: its games are
    // still there, only out of reach until the fault is fixed.
    if (read == ReadOutcome::Failed) return fail(FailureKind::HistoryReadFailed, read_error_text(path, ec));
    if (read == ReadOutcome::Missing) read_buffer.clear();
    if (blank(read_buffer)) return out;
    auto scanned = scan_history(read_buffer);
    if (scanned && *scanned) {
        out.records = std::move(**scanned);
        return out;
    }
    if (!scanned) {
        SalvagedHistory salvaged = salvage_history(read_buffer);
        out.records = std::move(salvaged.records);
        out.damaged = true;
        out.unreadable = salvaged.unreadable;
        return out;
    }
    // Keys written with escapes: the records' bytes cannot be copied, so
    // each is written anew.
    auto parsed = read_history(read_buffer);
    if (!parsed) return fail(FailureKind::HistoryUnreadable, std::string(kHistoryUnreadable));
    out.owned.reserve(parsed->size());  // the views below must not move
    for (const auto& [id, game] : *parsed) {
        out.owned.push_back(to_json_text(game));
        out.records.push_back({id, out.owned.back(), game.hasAccurateFloors});
    }
    return out;
}

// Writes the records again with `fresh` in place, a damaged file's original
// bytes kept aside first. Both locks held; read_buffer still holds the file.
Result<void> write_records_locked(const std::filesystem::path& path, const LockedRecords& file,
                                  const std::vector<std::pair<std::int64_t, std::string>>& fresh,
                                  std::vector<HistoryNotice>* notices) {
    if (file.damaged) {
        auto kept = keep_damaged_copy(path, read_buffer, file.unreadable);
        if (!kept) return kept.failure();
        if (*kept && notices) notices->push_back(**kept);
    }
    write_document(file.records, fresh);
    if (auto ec = replace_file_atomically(write_target(path), write_buffer)) return save_failure(ec);
    return {};
}

}  // namespace

namespace {

Result<std::vector<Result<SettleOutcome>>> settle_games_in_file(AppState& state, std::vector<SettleItem> items,
                                                                std::vector<HistoryNotice>* notices) {
    using Answers = std::vector<Result<SettleOutcome>>;
    const auto path = state.history_path();
    if (path.empty()) return Answers(items.size(), Result<SettleOutcome>(fail(FailureKind::NotInHistory, std::string(kNotInHistory))));
    auto settled = with_history_locked(state, path, [&]() -> Result<Answers> {
        auto file = read_records_locked(path);
        if (!file) return file.failure();
        std::unordered_map<std::int64_t, std::size_t> where;
        for (std::size_t i = 0; i < file->records.size(); ++i) where.emplace(file->records[i].id, i);
        // Only the named games are read into records; the rest are copied as bytes.
        std::unordered_map<std::int64_t, GameResult> games;
        std::vector<std::int64_t> changed;
        const std::int64_t settled_at = now_ms();
        Answers answers;
        answers.reserve(items.size());
        for (auto& item : items) {
            const auto at = where.find(item.gameId);
            if (at == where.end()) {
                answers.emplace_back(fail(FailureKind::NotInHistory, std::string(kNotInHistory)));
                continue;
            }
            auto game = games.find(item.gameId);
            if (game == games.end()) {
                auto read = read_game_result(file->records[at->second].text);
                if (!read) {
                    answers.emplace_back(fail(FailureKind::HistoryUnreadable, std::string(kHistoryUnreadable)));
                    continue;
                }
                game = games.emplace(item.gameId, std::move(read.value())).first;
            }
            GameResult& record = game->second;
            if (record.settlement && !item.resettle) {
                answers.emplace_back(SettleOutcome{*record.settlement, false});
                continue;
            }
            item.settlement.settledAt = settled_at;
            if (std::find(changed.begin(), changed.end(), item.gameId) == changed.end())
                changed.push_back(item.gameId);
            record.settlement = item.settlement;
            answers.emplace_back(SettleOutcome{std::move(item.settlement), true});
        }
        if (changed.empty()) return answers;
        std::vector<std::pair<std::int64_t, std::string>> fresh;
        fresh.reserve(changed.size());
        for (const auto id : changed) fresh.emplace_back(id, to_json_text(games.at(id)));
        auto written = write_records_locked(path, *file, fresh, notices);
        if (!written) return written.failure();
        for (const auto id : changed) tell_listener(state, games.at(id));
        return answers;
    });
    if (notices) add_standing_notices(path, *notices);
    return settled;
}

}  // namespace

Result<std::vector<Result<SettleOutcome>>> settle_games_in_history(AppState& state, std::vector<SettleItem> items,
                                                                   std::vector<HistoryNotice>* notices) {
    using Answers = std::vector<Result<SettleOutcome>>;
    if (unsaved_games(state).empty()) return settle_games_in_file(state, std::move(items), notices);
    // A game waiting for the history file is settled where it waits; the
    // settlement is saved with it.
    std::vector<std::optional<Result<SettleOutcome>>> held(items.size());
    std::vector<SettleItem> rest;
    const std::int64_t now = now_ms();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (auto settled = unsaved_games(state).settle(item.gameId, item.settlement, item.resettle, now))
            held[i].emplace(SettleOutcome{std::move(settled->settlement), settled->changed});
        else
            rest.push_back(std::move(item));
    }
    Answers from_file;
    if (!rest.empty()) {
        auto settled = settle_games_in_file(state, std::move(rest), notices);
        if (!settled) return settled.failure();
        from_file = std::move(*settled);
    }
    Answers answers;
    answers.reserve(items.size());
    std::size_t next = 0;
    for (auto& answer : held) answers.push_back(answer ? std::move(*answer) : std::move(from_file[next++]));
    return answers;
}

Result<SettleOutcome> settle_in_history(AppState& state, std::int64_t game_id, Settlement settlement,
                                        bool resettle, std::vector<HistoryNotice>* notices) {
    std::vector<SettleItem> one;
    one.push_back({game_id, std::move(settlement), resettle});
    auto settled = settle_games_in_history(state, std::move(one), notices);
    if (!settled) return settled.failure();
    return std::move(settled->front());
}

Result<StoredUpdate> update_stored_game(AppState& state, std::int64_t game_id, const StoredChange& change,
                                        std::vector<HistoryNotice>* notices) {
    const auto path = state.history_path();
    if (path.empty()) return StoredUpdate{};
    auto updated = with_history_locked(state, path, [&]() -> Result<StoredUpdate> {
        auto file = read_records_locked(path);
        if (!file) return file.failure();
        const auto at = std::find_if(file->records.begin(), file->records.end(),
                                     [&](const StoredRecord& r) { return r.id == game_id; });
        if (at == file->records.end()) return StoredUpdate{};
        auto stored = read_game_result(at->text);
        if (!stored) return fail(FailureKind::HistoryUnreadable, std::string(kHistoryUnreadable));
        auto next = change(*stored);
        if (!next || *next == *stored) return StoredUpdate{std::move(stored.value()), false};
        next->gameId = game_id;
        auto written = write_records_locked(path, *file, {{game_id, to_json_text(*next)}}, notices);
        if (!written) return written.failure();
        tell_listener(state, *next);
        return StoredUpdate{std::move(*next), true};
    });
    if (notices) add_standing_notices(path, *notices);
    return updated;
}

Result<GameResult> store_waiting_game(AppState& state, const GameResult& record, std::chrono::milliseconds lock_wait,
                                      std::vector<HistoryNotice>* notices) {
    const auto path = state.history_path();
    if (path.empty()) return record;
    auto stored = with_history_locked(
        state, path,
        [&]() -> Result<GameResult> {
            auto file = read_records_locked(path);
            if (!file) return file.failure();
            const auto at = std::find_if(file->records.begin(), file->records.end(),
                                         [&](const StoredRecord& r) { return r.id == record.gameId; });
            GameResult next = record;
            if (at != file->records.end()) {
                // Stored meanwhile (by the page, another process): that record
                // stays; it only takes the settlement made here when it has none.
                auto kept = read_game_result(at->text);
                if (!kept) return fail(FailureKind::HistoryUnreadable, std::string(kHistoryUnreadable));
                if (kept->settlement || !record.settlement) return std::move(kept.value());
                next = std::move(kept.value());
                next.settlement = record.settlement;
            }
            auto written = write_records_locked(path, *file, {{next.gameId, to_json_text(next)}}, notices);
            if (!written) return written.failure();
            tell_listener(state, next);
            return next;
        },
        std::chrono::steady_clock::now() + lock_wait);
    if (notices) add_standing_notices(path, *notices);
    return stored;
}

std::filesystem::path history_lock_path(const std::filesystem::path& path) {
    auto lock = path;
    lock += ".lock";
    return lock;
}

namespace {

// A damaged file, read whole under both locks: its readable records go to the
// sink, its bytes are kept aside once.
Result<void> read_damaged(const std::filesystem::path& path, Deadline deadline, HistorySink& sink,
                          HistoryReadInfo& info) {
    auto other_processes = lock_other_processes(path, deadline);
    if (!other_processes) return other_processes.failure();
    std::string bytes;
    std::error_code ec;
    const auto read = read_whole_file(path, bytes, &ec);
    if (read == ReadOutcome::Failed) return fail(FailureKind::HistoryReadFailed, read_error_text(path, ec));
    sink.restart();
    info.stored = 0;
    if (read == ReadOutcome::Missing) return {};
    // A save may have replaced the file since it was found damaged.
    bool whole = true;
    {
        HistoryStream stream([&](GameResult& g) {
            sink.take(g);
            ++info.stored;
        });
        whole = stream.write(bytes) && stream.finish();
    }
    if (whole || blank(bytes)) return {};
    sink.restart();
    info.stored = 0;
    SalvagedHistory salvaged = salvage_history(bytes);
    for (const auto& record : salvaged.records) {
        auto game = read_game_result(record.text);
        if (!game) continue;
        sink.take(*game);
        ++info.stored;
    }
    auto kept = keep_damaged_copy(path, bytes, salvaged.unreadable);
    // Without a copy the games are served all the same; the notice says why
    // there is none (and a save will refuse to write over the file).
    if (!kept) info.notices.push_back({salvaged.unreadable, std::string(), kept.error()});
    else if (*kept) info.notices.push_back(**kept);
    return {};
}

// The notices of this operation first, then the standing ones not among them.
void add_standing_notices(const std::filesystem::path& path, std::vector<HistoryNotice>& notices) {
    for (auto& n : read_notices(path)) {
        bool known = false;
        for (const auto& seen : notices) known = known || (!n.copy.empty() && seen.copy == n.copy);
        if (!known) notices.push_back(std::move(n));
    }
}

}  // namespace

std::string history_version(const AppState& state) {
    const auto path = state.history_path();
    if (path.empty()) return "missing";
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "missing";
    if (ec || status.type() != std::filesystem::file_type::regular) return {};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    const auto changed = std::filesystem::last_write_time(path, ec);
    if (ec) return {};
    return std::to_string(size) + ":" + std::to_string(changed.time_since_epoch().count());
}

std::vector<HistoryNotice> standing_history_notices(const AppState& state) {
    std::vector<HistoryNotice> notices;
    const auto path = state.history_path();
    if (!path.empty()) add_standing_notices(path, notices);
    return notices;
}

Result<HistoryReadInfo> read_history_games(AppState& state, HistorySink& sink) {
    HistoryReadInfo info;
    const auto path = state.history_path();
    if (path.empty()) return info;

    // No lock for the plain read: the file is only ever replaced by a rename,
    // so readers see the old or the new file whole and run side by side.
    const auto deadline = lock_deadline();
    bool whole = true;
    std::error_code ec;
    ReadOutcome read;
    {
        HistoryStream stream([&](GameResult& g) {
            sink.take(g);
            ++info.stored;
        });
        read = os::read_file_chunks(path, [&](std::string_view piece) { return stream.write(piece); }, &ec);
        whole = read != ReadOutcome::Ok || stream.finish();
    }
    if (read == ReadOutcome::Failed) return fail(FailureKind::HistoryReadFailed, read_error_text(path, ec));
    if (!whole) {
        auto damaged = read_damaged(path, deadline, sink, info);
        if (!damaged) return damaged.failure();
    }
    add_standing_notices(path, info.notices);
    return info;
}

namespace {

class OneGame : public HistorySink {
public:
    explicit OneGame(std::int64_t id) : id_(id) {}
    void restart() override { game.reset(); }
    void take(GameResult& g) override {
        if (g.gameId == id_) game = std::move(g);
    }
    std::optional<GameResult> game;

private:
    std::int64_t id_;
};

class AllGames : public HistorySink {
public:
    void restart() override { games.clear(); }
    void take(GameResult& g) override { games.insert_or_assign(g.gameId, std::move(g)); }
    GameHistory games;
};

}  // namespace

Result<HistoryLookup> lookup_in_history(AppState& state, std::int64_t game_id) {
    OneGame one(game_id);
    auto read = read_history_games(state, one);
    if (!read) return read.failure();
    return HistoryLookup{std::move(one.game), std::move(read->notices)};
}

std::optional<GameResult> find_in_history(AppState& state, std::int64_t game_id) {
    auto found = lookup_in_history(state, game_id);
    if (!found) return std::nullopt;
    return std::move(found->game);
}

GameHistory read_whole_history(AppState& state) {
    AllGames all;
    if (!read_history_games(state, all)) return {};
    return std::move(all.games);
}

std::vector<HistoryNotice> history_notices(AppState& state) {
    const auto path = state.history_path();
    if (path.empty()) return {};
    return read_notices(path);
}

Result<void> dismiss_history_notices(AppState& state) {
    const auto path = state.history_path();
    if (path.empty()) return {};
    const auto deadline = lock_deadline();
    auto lock = lock_this_process(state, deadline);
    if (!lock) return lock.failure();
    auto other_processes = lock_other_processes(path, deadline);
    if (!other_processes) return other_processes.failure();
    std::error_code ec;
    std::filesystem::remove(history_notices_path(path), ec);
    if (ec) return save_failure(ec);
    return {};
}

}  // namespace tallyfox_lib

/*
 * Keeps this device's append-only ledger file in step with the stored game history, copies it into
 * an optional shared folder, imports friends' files, and merges them all into a cached group view.
 * Paths that write the own file or take a device id hold the in-process mutex first and then a
 * lock file in the ledger folder, so appends from several processes do not interleave. catch_up
 * writes whatever the file lacks, stored appends one record as it is saved, and on success both
 * extend the shared copy. group_ledger calls catch_up, fingerprints the sources from listings and
 * stamps only, and rebuilds the fold only when that fingerprint moves; parse results are kept per
 * file between calls.
 */
#include "ledger/group_ledger.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <unordered_map>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "lib/history.hpp"
#include "os/file.hpp"
#include "os/file_lock.hpp"

namespace tallyfox_lib::ledger {
namespace fs = std::filesystem;
using os::ReadOutcome;

namespace {

// How long lock() waits for another process to release the ledger lock file before reporting the
// ledger as busy.
constexpr auto kLockLimit = std::chrono::seconds(5);
// Cap on ledger files taken from the shared folder per merge; the listing is a map by name, so the
// first 200 names in order are the ones kept.
constexpr std::size_t kMaxFolderFiles = 200;

std::int64_t now_ms() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, used as the write time of appended lines and of the
    // last folder read.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// std::filesystem::path::u8string returns char8_t text in C++20; copying it into std::string keeps
// the UTF-8 bytes for names, fingerprints and the settings file.
std::string utf8(const fs::path& p) {
    const auto t = p.u8string();
    return std::string(t.begin(), t.end());
}

// Each of the 8 draws gives its low 16 bits as 4 hex digits, low nibble first, so the id is always
// 32 lowercase hex characters.
std::string random_device_id() {
    std::random_device rd;
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        const unsigned v = rd();
        for (int n = 0; n < 4; ++n) id += hex[(v >> (n * 4)) & 0xF];
    }
    return id;
}

// A file's size and time of last change: what tells a changed file apart
// without reading it.
struct Stamp {
    std::uintmax_t size = 0;
    // The file clock's tick count, compared only for equality, so its unit does not matter.
    std::int64_t changed = 0;
    bool operator==(const Stamp&) const = default;
};

// Gives nothing for missing paths, non-regular files or any filesystem error, so callers treat
// such a file as absent rather than as empty.
std::optional<Stamp> stamp_of(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || status.type() != fs::file_type::regular) return std::nullopt;
    Stamp s;
    s.size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    s.changed = static_cast<std::int64_t>(fs::last_write_time(p, ec).time_since_epoch().count());
    if (ec) return std::nullopt;
    return s;
}

// One file read for the merge, kept between reads: a file that grew is read
// on from where the last read stopped, when the bytes before are unchanged.
struct SourceFile {
    Stamp stamp;
    ParsedLedger parsed;
    std::optional<LedgerNotice> problem;
    // Only a file with a header, a known format and a device id matching its name is merged; a
    // file with only garbled lines keeps a notice and stays usable.
    bool usable = false;  // its lines go into the merge
};

// The ledger files of a folder, by file name; only names of ledger files.
std::map<std::string, fs::path> ledger_files_in(const fs::path& folder, bool& listed) {
    // `listed` is false when the folder cannot be opened or the walk fails midway; callers use it
    // to tell an unreachable folder from an empty one.
    std::map<std::string, fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    listed = !ec;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8(it->path().filename());
        if (!device_id_of_file_name(name)) continue;
        std::error_code kind_ec;
        // symlink_status does not follow links, so symbolic links are skipped along with
        // directories.
        if (it->symlink_status(kind_ec).type() != fs::file_type::regular) continue;
        out.emplace(name, it->path());
    }
    if (ec) listed = false;
    return out;
}

void refresh_source(const std::string& name, const fs::path& path, const Stamp& stamp, SourceFile& file) {
    // A file read before, whose size and change time are unchanged, is not read again; a header or
    // a problem is what shows an earlier read happened.
    if (file.stamp == stamp && (file.parsed.header || file.problem)) return;
    file.stamp = stamp;
    file.problem.reset();
    file.usable = false;
    // Oversized files are rejected from the stamp alone, before any bytes are read.
    if (stamp.size > kMaxLedgerFileBytes) {
        file.parsed = {};
        file.problem = LedgerNotice{name, "账本文件 " + name + " 超过 64 MB，已跳过"};
        return;
    }
    std::string bytes;
    std::error_code ec;
    if (os::read_whole_file(path, bytes, &ec) != ReadOutcome::Ok) {
        file.parsed = {};
        file.problem = LedgerNotice{name, "无法读取账本文件 " + name};
        return;
    }
    // Appended to since the last read: go on from there. Anything else (a
    // file replaced, shortened) is read anew.
    if (file.parsed.whole == 0 || bytes.size() < file.parsed.whole ||
        hash_bytes(std::string_view(bytes).substr(0, file.parsed.whole)) != file.parsed.whole_hash)
        file.parsed = {};
    // Example: the last read stopped at 1000 bytes and the file is now 1200 with the same first
    // 1000 bytes, so the kept state is extended; had it shrunk to 900, the state was cleared above
    // and all 900 bytes are parsed.
    parse_ledger(bytes, file.parsed);
    const auto expected = device_id_of_file_name(name);
    // Only one notice is kept per file, in this order of precedence: newer format, bad header,
    // device id not matching the name, garbled lines.
    if (file.parsed.newer_format)
        file.problem = LedgerNotice{name, "账本文件 " + name + " 由更新版本的 Tallyfox 写入，已跳过；请更新 Tallyfox"};
    else if (file.parsed.bad_header)
        file.problem = LedgerNotice{name, "账本文件 " + name + " 不是有效的账本文件，已跳过"};
    else if (file.parsed.header && expected && file.parsed.header->deviceId != *expected)
        file.problem = LedgerNotice{name, "账本文件 " + name + " 的设备编号与文件名不符，已跳过"};
    else if (file.parsed.garbled > 0)
        file.problem = LedgerNotice{name, "账本文件 " + name + " 有 " + std::to_string(file.parsed.garbled) + " 行无法读取，已跳过"};
    file.usable = file.parsed.header && !file.parsed.newer_format && !file.parsed.bad_header &&
                  (!expected || file.parsed.header->deviceId == *expected);
}

// What this device's own file holds of each game, to append only what is new.
struct Known {
    // Set once a game line for this id is in the own file.
    bool game = false;
    // True once any game line for this id carried accurate floors; a later accurate record then
    // adds a second game line.
    bool accurate = false;
    // The settlement of the last settle line read for this game, which a new settlement is
    // compared with.
    std::optional<Settlement> settlement;
};

}  // namespace

// State shared by every GroupLedger call. Fields below `mu` are read and written only while it is
// held.
struct GroupLedger::Impl {
    AppState& state;
    OwnerSource owner_source;

    std::mutex mu;  // everything below, and this process's appends

    // This device's file as last read.
    fs::path own_path;
    std::uintmax_t own_size = 0;
    bool own_read = false;
    std::string own_id;
    std::string own_owner;
    // One past the highest revision in the own file, so appended lines keep revisions rising.
    std::int64_t next_rev = 1;
    std::unordered_map<std::int64_t, Known> known;

    // Compared with the current history version to skip catch-up when nothing was stored since.
    std::string caught_up_with;  // the history version last written out

    std::map<std::string, SourceFile> folder_files;
    std::map<std::string, SourceFile> imported_files;
    SourceFile own_file;
    // When the shared folder was last listed successfully, reported while the folder is
    // unreachable.
    std::optional<std::int64_t> folder_read_at;
    fs::path folder_read;  // the folder folder_files came from
    // Set by sync_copy_locked when the shared copy is not a prefix of the own file, and added to
    // the view as a notice.
    std::optional<LedgerNotice> own_copy_problem;

    std::string fingerprint;  // of the sources as last merged
    std::string version;
    std::optional<GroupFold::View> view;

    Impl(AppState& s, OwnerSource o) : state(s), owner_source(std::move(o)) {}

    // The ledger folder sits beside the history file; with no history path there is no ledger and
    // callers stop early.
    fs::path folder() const {
        const auto history = state.history_path();
        if (history.empty()) return {};
        return history.parent_path() / "ledger";
    }

    Result<fs::path> ready_folder() {
        const auto dir = folder();
        if (dir.empty()) return fail(FailureKind::BadCall, "没有数据文件夹，无法使用共享账本");
        std::error_code ec;
        fs::create_directories(dir, ec);
        // When create_directories failed without an error code but the path is still not a
        // directory, not_a_directory is reported instead.
        if (!fs::is_directory(dir, ec)) return save_failure(ec ? ec : std::make_error_code(std::errc::not_a_directory));
        return dir;
    }

    Result<os::FileLock> lock(const fs::path& dir) {
        std::error_code ec;
        auto held = os::FileLock::acquire(dir / "ledger.lock", ec,
                                          std::chrono::duration_cast<std::chrono::milliseconds>(kLockLimit));
        if (held) return std::move(*held);
        if (ec == std::errc::timed_out) return fail(FailureKind::HistoryBusy, "账本正被另一个 Tallyfox 使用，请稍后再试");
        return save_failure(ec);
    }

    // The device id, made once; under the ledger lock.
    Result<std::string> device_id(const fs::path& dir) {
        if (!own_id.empty()) return own_id;
        const auto path = dir / "device-id";
        std::string text;
        if (os::read_whole_file(path, text) == ReadOutcome::Ok) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
            if (is_device_id(text)) return own_id = text;
        }
        const std::string id = random_device_id();
        // Written atomically so a concurrent reader never sees half an id; on failure own_id stays
        // empty and the next call tries again.
        if (auto ec = replace_file_atomically(path, id + "\n")) return save_failure(ec);
        return own_id = id;
    }

    // Any missing, unreadable or malformed settings file, or an empty or non-string sharedFolder,
    // means sharing is off.
    std::optional<fs::path> shared_setting() {
        const auto dir = folder();
        if (dir.empty()) return std::nullopt;
        std::string text;
        if (os::read_whole_file(dir / "settings.json", text) != ReadOutcome::Ok) return std::nullopt;
        boost::system::error_code ec;
        const auto v = boost::json::parse(text, ec);
        if (ec || !v.is_object()) return std::nullopt;
        const auto* f = v.get_object().if_contains("sharedFolder");
        if (f == nullptr || !f->is_string() || f->get_string().empty()) return std::nullopt;
        return fs::u8path(std::string(f->get_string()));
    }

    // Reads this device's file again when another process appended to it.
    void refresh_own(const fs::path& dir) {
        own_path = dir / ledger_file_name(own_id);
        std::error_code ec;
        // A missing file counts as size 0, so one that later appears is read.
        const auto size = fs::exists(own_path, ec) ? fs::file_size(own_path, ec) : 0;
        // Comparing sizes alone is enough because the file is only appended to; an unchanged size
        // means nothing new was written.
        if (own_read && size == own_size) return;
        known.clear();
        next_rev = 1;
        own_owner.clear();
        own_size = size;
        own_read = true;
        std::string bytes;
        if (os::read_whole_file(own_path, bytes) != ReadOutcome::Ok) return;
        ParsedLedger parsed;
        parse_ledger(bytes, parsed);
        if (parsed.header) own_owner = parsed.header->owner;
        for (const auto& line : parsed.lines) {
            // Revisions are taken from every line, game or settle, so next_rev ends above the
            // largest one.
            next_rev = std::max(next_rev, line.rev + 1);
            if (const auto* g = line.game()) {
                Known& k = known[g->gameId];
                k.game = true;
                k.accurate = k.accurate || g->hasAccurateFloors;
            } else if (const auto* settle = line.settle()) {
                // Lines are in file order, so the last settle line for a game wins.
                known[settle->gameId].settlement = settle->settlement;
            }
        }
    }

    bool own_exists() {
        std::error_code ec;
        return !own_path.empty() && fs::exists(own_path, ec);
    }

    // The lines a stored record adds to what this device's file holds. With
    // `newer_only`, a settlement replaces the known one only when it was made
    // later (the record may have been read before a settle that is already in).
    std::string lines_for(const GameResult& record, bool newer_only, std::int64_t at) {
        std::string out;
        // Games shares_game rejects add nothing and leave `known` untouched.
        if (!shares_game(record)) return out;
        Known& k = known[record.gameId];
        if (!k.game || (record.hasAccurateFloors && !k.accurate)) {
            out += game_line(next_rev++, at, record);
            k.game = true;
            k.accurate = k.accurate || record.hasAccurateFloors;
        }
        // Example: known settledAt 100 and the record's 90 differ; with newer_only (catch-up) no
        // line is written, while from stored() the line is written.
        if (record.settlement && (!k.settlement || (*k.settlement != *record.settlement &&
                                                    (!newer_only || record.settlement->settledAt > k.settlement->settledAt)))) {
            // Revisions are taken from next_rev as lines are built, so one batch always holds
            // rising revisions even before it is appended.
            out += settle_line(next_rev++, at, record.gameId, own_owner, *record.settlement);
            k.settlement = record.settlement;
        }
        return out;
    }

    Result<void> append_own(const std::string& lines) {
        if (lines.empty()) return {};
        if (auto ec = os::append_flushed(own_path, lines)) {
            // A failed append may have written part of the text, so the size cache is dropped and
            // the next refresh_own rereads the whole file.
            own_read = false;  // read again: what stands is what counts
            return save_failure(ec);
        }
        std::error_code ec;
        // Recording the new size stops the next refresh_own from rereading what this process just
        // wrote.
        own_size = fs::file_size(own_path, ec);
        return {};
    }

    // Makes this device's file (header first) when it does not exist yet.
    Result<void> create_own(const GameHistory& history) {
        if (own_exists()) return {};
        // The owner source may give both name and puuid; the name it gives is replaced below when
        // any stored game marks a player as the user.
        LedgerOwner owner{"", ""};
        if (owner_source)
            if (auto asked = owner_source()) owner = std::move(*asked);
        // Players are matched across devices by their names as stored: the
        // user's own name as the newest stored game has it comes first.
        std::int64_t newest = -1;
        for (const auto& [id, game] : history)
            for (const auto& p : game.players)
                if (p.isMe && game.timestamp > newest) {
                    newest = game.timestamp;
                    owner.name = p.summonerName;
                }
        // With no name at all, a fixed placeholder is used so the header always has an owner.
        if (owner.name.empty()) owner.name = "未知";
        own_owner = owner.name;
        // Clears the read flag so the refresh after creation parses the new header and resets
        // next_rev.
        own_read = false;
        // This is the first append to the file, so the header is always its first line.
        return append_own(header_line(LedgerHeader{kLedgerFormat, own_id, owner.name, owner.puuid}));
    }

    // Writes every stored game and settlement this device's file lacks.
    Result<void> catch_up(bool create) {
        auto dir = ready_folder();
        if (!dir) return dir.failure();
        const std::string history_now = history_version(state);
        {
            // The history unchanged since the last catch-up: the hooks kept the file up to it.
            std::lock_guard guard(mu);
            // This check holds only the mutex, not the file lock; an empty history version never
            // skips, and with `create` a missing own file still forces the full path.
            if (!history_now.empty() && history_now == caught_up_with && (own_exists() || !create)) return {};
        }
        // The whole history is read before the mutex is taken, so a slow read does not block the
        // store hook.
        GameHistory history = read_whole_history(state);
        std::lock_guard guard(mu);
        auto held = lock(*dir);
        if (!held) return held.failure();
        auto id = device_id(*dir);
        if (!id) return id.failure();
        refresh_own(*dir);
        if (!own_exists()) {
            // Without `create` the ledger stays off on this machine until a call that creates it.
            if (!create) return {};
            if (auto made = create_own(history); !made) return made;
            // Reread after creating so `known`, next_rev and own_owner reflect the new header.
            refresh_own(*dir);
        }
        std::vector<const GameResult*> order;
        order.reserve(history.size());
        for (const auto& [gid, game] : history) order.push_back(&game);
        // Games are appended oldest first; stable_sort keeps the map order for equal timestamps,
        // so the same history gives the same lines.
        std::stable_sort(order.begin(), order.end(),
                         [](const GameResult* a, const GameResult* b) { return a->timestamp < b->timestamp; });
        std::string lines;
        // A single write time for the whole batch.
        const std::int64_t at = now_ms();
        for (const auto* game : order) lines += lines_for(*game, true, at);
        if (auto appended = append_own(lines); !appended) return appended;
        // Set only after a successful append, so a failed catch-up is retried in full next time.
        caught_up_with = history_now;
        sync_copy_locked();
        return {};
    }

    // Brings the shared folder's copy of this device's file up to it: what the
    // copy lacks is appended; a copy that is not a beginning of this device's
    // file is left alone and said.
    void sync_copy_locked() {
        // Cleared first, so a copy that was later fixed stops showing its notice.
        own_copy_problem.reset();
        const auto shared = shared_setting();
        if (!shared || !own_exists()) return;
        std::error_code ec;
        // A missing folder is not a problem: the next sync appends everything written meanwhile.
        if (!fs::is_directory(*shared, ec)) return;  // away for now: caught up when it is back
        const std::string name = ledger_file_name(own_id);
        const auto copy = *shared / name;
        std::string mine, theirs;
        if (os::read_whole_file(own_path, mine) != ReadOutcome::Ok) return;
        const auto read = os::read_whole_file(copy, theirs);
        if (read == ReadOutcome::Failed) return;
        if (read == ReadOutcome::Missing) theirs.clear();
        // Example: own file 500 bytes and copy 300 bytes equal to its first 300, so the 200
        // remaining are appended; a copy of 600 bytes, or any differing byte, leaves it untouched
        // with a notice.
        if (theirs.size() > mine.size() || std::string_view(mine).substr(0, theirs.size()) != theirs) {
            own_copy_problem = LedgerNotice{name, "共享文件夹中本机的账本文件 " + name + " 与本机记录不一致，未再写入"};
            return;
        }
        if (theirs.size() == mine.size()) return;
        (void)os::append_flushed(copy, std::string_view(mine).substr(theirs.size()));
    }
};

// The owner source is moved into Impl and asked only when the own file is first created.
GroupLedger::GroupLedger(AppState& state, OwnerSource owner) : impl_(std::make_unique<Impl>(state, std::move(owner))) {}
GroupLedger::~GroupLedger() = default;

// Called as each game record is saved. It never creates the ledger folder or the own file, and
// returns quietly on any failure, leaving the record to the next catch-up.
void GroupLedger::stored(const GameResult& record) {
    Impl& d = *impl_;
    const auto dir = d.folder();
    if (dir.empty()) return;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::lock_guard guard(d.mu);
    auto held = d.lock(dir);
    if (!held) return;  // the next catch-up writes it
    auto id = d.device_id(dir);
    if (!id) return;
    d.refresh_own(dir);
    if (!d.own_exists()) return;  // the ledger is not in use on this machine
    // newer_only is false: the stored record is the latest word, so any differing settlement is
    // written.
    const std::string lines = d.lines_for(record, false, now_ms());
    if (lines.empty()) return;
    if (d.append_own(lines)) d.sync_copy_locked();
}

// Reading the setting still takes the lock, because device_id may have to make and write the id
// file.
Result<GroupLedger::FolderSetting> GroupLedger::shared_folder() {
    Impl& d = *impl_;
    auto dir = d.ready_folder();
    if (!dir) return dir.failure();
    std::lock_guard guard(d.mu);
    auto held = d.lock(*dir);
    if (!held) return held.failure();
    auto id = d.device_id(*dir);
    if (!id) return id.failure();
    return FolderSetting{d.shared_setting(), *id};
}

// An empty `folder` turns sharing off; a given folder must be absolute and already exist.
Result<GroupLedger::FolderSetting> GroupLedger::set_shared_folder(std::optional<fs::path> folder) {
    Impl& d = *impl_;
    auto dir = d.ready_folder();
    if (!dir) return dir.failure();
    if (folder) {
        std::error_code ec;
        if (!folder->is_absolute() || !fs::is_directory(*folder, ec))
            return fail(FailureKind::BadCall, "共享账本文件夹不存在或不是文件夹");
    }
    boost::json::object setting;
    // Turning sharing off writes null, which shared_setting reads as off.
    setting["sharedFolder"] = folder ? boost::json::value(utf8(*folder)) : boost::json::value(nullptr);
    if (folder) {
        // This device's file is complete before the folder is named: friends
        // see every stored game at once, and a folder that cannot be written
        // is said now.
        if (auto done = d.catch_up(true); !done) return done.failure();
        std::lock_guard guard(d.mu);
        const auto copy = *folder / ledger_file_name(d.own_id);
        std::string mine;
        if (os::read_whole_file(d.own_path, mine) != ReadOutcome::Ok)
            return fail(FailureKind::WriteFailed, "无法读取本机的账本文件");
        std::error_code ec;
        // An existing copy is left for sync_copy_locked below, which extends it only when it is a
        // prefix of the own file.
        if (!fs::exists(copy, ec))
            if (auto failed = os::append_flushed(copy, mine)) return save_failure(failed);
    }
    {
        std::lock_guard guard(d.mu);
        if (auto ec = replace_file_atomically(*dir / "settings.json", boost::json::serialize(setting)))
            return save_failure(ec);
        // Dropping the cached folder files and fingerprint makes the next group_ledger call
        // rebuild the view from the new folder.
        d.folder_files.clear();
        d.folder_read_at.reset();
        d.fingerprint.clear();
        if (folder) d.sync_copy_locked();
    }
    // The answer is read back from the settings file just written, with the device id.
    return shared_folder();
}

Result<std::size_t> GroupLedger::export_file(const fs::path& path) {
    Impl& d = *impl_;
    std::error_code ec;
    // The target must be a file path whose parent folder exists; an existing folder at that path
    // is refused.
    if (!path.is_absolute() || !path.has_filename() || !fs::is_directory(path.parent_path(), ec) ||
        fs::is_directory(path, ec))
        return fail(FailureKind::BadCall, "导出的位置无效：需要一个已存在文件夹中的文件");
    if (auto done = d.catch_up(true); !done) return done.failure();
    std::lock_guard guard(d.mu);
    std::string mine;
    if (os::read_whole_file(d.own_path, mine) != ReadOutcome::Ok)
        return fail(FailureKind::WriteFailed, "无法读取本机的账本文件");
    if (auto failed = replace_file_atomically(path, mine)) return save_failure(failed);
    // The count of newline-ended lines written, the header included.
    return static_cast<std::size_t>(std::count(mine.begin(), mine.end(), '\n'));
}

namespace {

// A ledger file's lines by revision, each with its own bytes.
struct LinesByRev {
    std::optional<LedgerHeader> header;
    std::string header_text;
    bool newer = false;
    // Keyed by revision; each value holds the line's hash and its text without the newline.
    std::map<std::int64_t, std::pair<std::uint64_t, std::string>> lines;
};

LinesByRev split_lines(std::string_view bytes) {
    LinesByRev out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto end = bytes.find('\n', at);
        // A last line without a newline may be mid-write, so it is dropped.
        if (end == std::string_view::npos) break;  // torn
        std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines and lines over kMaxLineBytes are skipped without stopping the walk.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.size() > kMaxLineBytes) continue;
        if (!out.header) {
            ParsedLedger probe;
            const std::string whole = std::string(line) + "\n";
            parse_ledger(whole, probe);
            out.newer = probe.newer_format;
            // If the first non-blank line is not a header, the result has no header and no lines;
            // `newer` still tells a newer format apart.
            if (!probe.header) return out;
            out.header = probe.header;
            out.header_text = whole;
            continue;
        }
        auto parsed = read_line(line);
        if (!parsed) continue;
        auto [it, added] = out.lines.try_emplace(parsed->rev, parsed->hash, std::string(line));
        // Two lines with one revision: the smaller hash is kept, so the choice does not depend on
        // order; hashes 40 and 12 keep the line hashed 12.
        if (!added && parsed->hash < it->second.first) it->second = {parsed->hash, std::string(line)};
    }
    return out;
}

}  // namespace

// Merges a friend's ledger file into imported/<device file name>, keeping one line per revision,
// and reports how many revisions were new.
Result<GroupLedger::Imported> GroupLedger::import_file(const fs::path& path) {
    Impl& d = *impl_;
    auto dir = d.ready_folder();
    if (!dir) return dir.failure();
    std::error_code ec;
    if (!path.is_absolute() || !fs::is_regular_file(path, ec))
        return fail(FailureKind::BadCall, "要导入的账本文件不存在");
    if (fs::file_size(path, ec) > kMaxLedgerFileBytes) return fail(FailureKind::BadCall, "要导入的账本文件超过 64 MB");
    std::string bytes;
    if (os::read_whole_file(path, bytes) != ReadOutcome::Ok) return fail(FailureKind::BadCall, "无法读取要导入的账本文件");
    LinesByRev incoming = split_lines(bytes);
    if (incoming.newer) return fail(FailureKind::BadCall, "该账本文件由更新版本的 Tallyfox 写入，请先更新 Tallyfox");
    if (!incoming.header) return fail(FailureKind::BadCall, "该文件不是有效的账本文件");

    std::lock_guard guard(d.mu);
    auto held = d.lock(*dir);
    if (!held) return held.failure();
    auto id = d.device_id(*dir);
    if (!id) return id.failure();
    // The own device's file is refused, since it is already merged directly.
    if (incoming.header->deviceId == *id) return fail(FailureKind::BadCall, "这是本机的账本文件，无需导入");

    const auto imports = *dir / "imported";
    fs::create_directories(imports, ec);
    // The device id was checked to be hex digits: the copy's name is ours.
    const auto copy = imports / ledger_file_name(incoming.header->deviceId);
    std::string old;
    LinesByRev kept;
    if (os::read_whole_file(copy, old) == ReadOutcome::Ok) kept = split_lines(old);
    std::size_t added = 0;
    for (auto& [rev, line] : incoming.lines) {
        // A revision already kept counts as not added, even if the incoming line's smaller hash
        // replaces it.
        auto [it, fresh] = kept.lines.try_emplace(rev, line);
        if (fresh) ++added;
        else if (line.first < it->second.first) it->second = line;
    }
    // An existing copy keeps its own header text; the incoming header is used only for a first
    // import.
    if (!kept.header) {
        kept.header = incoming.header;
        kept.header_text = incoming.header_text;
    }
    std::string text = kept.header_text;
    // The copy is rewritten in revision order, whatever order the lines came in.
    for (const auto& [rev, line] : kept.lines) {
        text += line.second;
        text += '\n';
    }
    // An import adding nothing leaves the file and its stamp alone, so the fingerprint in
    // group_ledger does not move.
    if (text != old)
        if (auto failed = replace_file_atomically(copy, text)) return save_failure(failed);
    return Imported{incoming.header->deviceId, incoming.header->owner, added};
}

// Gives the merged ledger for from <= timestamp < to, or a short unchanged reply when `unless`
// equals the current version and the folder is reachable.
Result<std::string> GroupLedger::group_ledger(std::int64_t from, std::int64_t to, const std::string& unless) {
    Impl& d = *impl_;
    if (auto done = d.catch_up(true); !done) return done.failure();
    const auto dir = d.folder();
    const auto shared = d.shared_setting();

    std::lock_guard guard(d.mu);
    // A folder back after being away gets what this device wrote meanwhile.
    if (shared) d.sync_copy_locked();
    // What the sources are now, from listings and stamps only.
    std::string fingerprint = shared ? "on:" + utf8(*shared) : "off";
    std::map<std::string, std::pair<fs::path, Stamp>> folder_now, imported_now;
    std::string sharing = shared ? "on" : "off";
    if (shared) {
        bool listed = false;
        auto files = ledger_files_in(*shared, listed);
        if (!listed) {
            sharing = "unreachable";
        } else {
            // A different folder than last read clears the cache, so files with the same name from
            // the old folder are not reused.
            if (d.folder_read != *shared) d.folder_files.clear();
            d.folder_read = *shared;
            d.folder_read_at = now_ms();
            std::size_t n = 0;
            for (auto& [name, p] : files) {
                // Only the first kMaxFolderFiles names enter the merge; a file whose stamp cannot
                // be read is left out but still counts toward the cap.
                if (++n > kMaxFolderFiles) break;
                if (auto s = stamp_of(p)) folder_now.emplace(name, std::make_pair(p, *s));
            }
        }
    }
    {
        bool listed = false;
        for (auto& [name, p] : ledger_files_in(dir / "imported", listed))
            if (auto s = stamp_of(p)) imported_now.emplace(name, std::make_pair(p, *s));
    }
    // Adding the sharing state means going unreachable or coming back forces a rebuild even when
    // no stamp changed.
    fingerprint += "|" + sharing;
    auto add_stamps = [&](const auto& files) {
        for (const auto& [name, ps] : files)
            fingerprint += "|" + name + ":" + std::to_string(ps.second.size) + ":" + std::to_string(ps.second.changed);
    };
    add_stamps(folder_now);
    fingerprint += "|imported";
    add_stamps(imported_now);
    const auto own_stamp = stamp_of(d.own_path);
    if (own_stamp) fingerprint += "|own:" + std::to_string(own_stamp->size) + ":" + std::to_string(own_stamp->changed);

    if (fingerprint != d.fingerprint || !d.view) {
        // Files gone from a reachable folder are gone from the view; an
        // unreachable folder keeps what was last read.
        if (sharing == "on")
            std::erase_if(d.folder_files, [&](const auto& f) { return !folder_now.count(f.first); });
        // An unreachable folder is neither pruned nor cleared, so its last read files stay in the
        // view.
        if (sharing == "off") d.folder_files.clear();
        std::erase_if(d.imported_files, [&](const auto& f) { return !imported_now.count(f.first); });
        // Entries are made on first use, and refresh_source reads only files whose stamp moved.
        for (const auto& [name, ps] : folder_now) refresh_source(name, ps.first, ps.second, d.folder_files[name]);
        for (const auto& [name, ps] : imported_now) refresh_source(name, ps.first, ps.second, d.imported_files[name]);
        if (own_stamp) refresh_source(ledger_file_name(d.own_id), d.own_path, *own_stamp, d.own_file);

        // The view may point into the parsed lines in own_file and both file maps, which is why
        // those live in Impl beside it and are rebuilt with it.
        GroupFold fold;
        auto add = [&](const SourceFile& f) {
            if (f.problem) fold.add_notice(*f.problem);
            if (f.usable) fold.add(*f.parsed.header, f.parsed.lines);
        };
        // Adding order does not matter to the fold; the own file's notices come first in the
        // notice list.
        add(d.own_file);
        for (const auto& [name, f] : d.imported_files) add(f);
        for (const auto& [name, f] : d.folder_files) add(f);
        if (d.own_copy_problem) fold.add_notice(*d.own_copy_problem);
        d.version = fold.version();
        d.view = fold.view();
        d.fingerprint = fingerprint;
    }
    std::optional<std::int64_t> last_read;
    // The time of the last successful listing is sent only while the folder is unreachable.
    if (sharing == "unreachable") last_read = d.folder_read_at;
    // While unreachable the full reply is always sent, so the caller always gets the sharing state
    // and last read time.
    if (!unless.empty() && unless == d.version && sharing != "unreachable")
        return "{\"unchanged\":true,\"version\":" + boost::json::serialize(boost::json::value(d.version)) + "}";
    return group_ledger_reply(*d.view, d.version, from, to, sharing, last_read);
}

std::shared_ptr<GroupLedger> install_group_ledger(AppState& state, OwnerSource owner) {
    auto ledger = std::make_shared<GroupLedger>(state, std::move(owner));
    // The ledger registers as the history listener so stored() runs for every record saved.
    state.set_history_listener(ledger);
    return ledger;
}

std::shared_ptr<GroupLedger> group_ledger_of(AppState& state) {
    // Gives null when no listener is installed or the installed one is not a GroupLedger.
    return std::dynamic_pointer_cast<GroupLedger>(state.history_listener());
}

}  // namespace tallyfox_lib::ledger

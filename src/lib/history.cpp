#include "history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <string>

#include "json_writer.hpp"

namespace tallyfox_lib {
namespace {

// Reused between loads and saves on the same thread: first touches of fresh
// memory cost more than the parse itself for large files.
thread_local std::string read_buffer;
thread_local std::string write_buffer;

enum class ReadOutcome { Ok, Missing, Failed };

ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    else if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadOutcome::Failed;
    }
    char chunk[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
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

bool replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
    static std::atomic<unsigned> counter{0};
    auto tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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

// Writes the stored records' own bytes again, the new one in place of any with
// its id; nothing is parsed into records or written anew. False when the
// replacement rule keeps the stored record.
bool save_by_copy(const std::vector<StoredRecord>& stored, const GameResult& result) {
    for (const auto& r : stored)
        if (r.id == result.gameId && r.hasAccurateFloors && !result.hasAccurateFloors) return false;
    const std::string fresh = to_json_text(result);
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

void save_to_history(AppState& state, const GameResult& result) {
    const auto path = state.history_path();
    if (path.empty()) return;

    std::lock_guard lock(state.history_lock());
    const auto read = read_whole_file(path, read_buffer);
    if (read == ReadOutcome::Ok) {
        auto scanned = scan_history(read_buffer);
        if (scanned && *scanned) {
            if (save_by_copy(**scanned, result)) replace_file_atomically(path, write_buffer);
            return;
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
    if (auto it = loaded.games.find(result.gameId);
        it != loaded.games.end() && it->second.hasAccurateFloors && !result.hasAccurateFloors) {
        return;
    }
    if (loaded.state == HistoryFileState::Unreadable) move_aside(path);
    loaded.games.insert_or_assign(result.gameId, result);

    write_buffer.clear();
    write_buffer.reserve(read_buffer.size() + 4096);
    write_history(write_buffer, loaded.games);
    replace_file_atomically(path, write_buffer);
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

}  // namespace tallyfox_lib

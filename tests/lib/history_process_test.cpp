// The history file shared between processes: saves from two processes at once,
// saves killed mid-write, a full or read-only disk. Children are forked and
// save through the real store into real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/history_checks.hpp"
#include "support/sample_game.hpp"
#include "support/temp_dir.hpp"
#include "os/file_lock.hpp"
#include "lib/history.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

GameResult game(std::int64_t id) { return tallyfox_test::sample_game(id); }

class HistoryProcessTest : public ::testing::Test {
protected:
    tallyfox_test::TempDir temp{"tallyfox-history-proc"};
    fs::path dir = temp.path();
    fs::path path = dir / "game_history.json";

    std::vector<std::string> temp_files() const { return tallyfox_test::history_temp_files(dir); }

};

// Runs `body` in a forked child that ends with _exit; the child's stdout is
// the write end of the returned pipe.
pid_t fork_child(const std::function<void(int ack_fd)>& body, int& read_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    read_fd = fds[0];
    return pid;
}

// A child's acknowledgement: the id of a game whose save returned success.
void acknowledge(int fd, std::int64_t id) {
    if (::write(fd, &id, sizeof id) != sizeof id) ::_exit(3);
}

// Reads acknowledgements until `want` more arrived or the pipe ends.
std::size_t read_acks(int fd, std::set<std::int64_t>& into, std::size_t want = SIZE_MAX) {
    std::size_t got = 0;
    std::int64_t id = 0;
    while (got < want && ::read(fd, &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
        into.insert(id);
        ++got;
    }
    return got;
}

void save_games(const fs::path& path, std::int64_t first, int count, int ack_fd) {
    AppState state;
    state.set_history_path(path);
    for (int i = 0; i < count; ++i) {
        auto saved = save_to_history(state, game(first + i));
        if (!saved || *saved != SaveOutcome::Stored) ::_exit(2);
        acknowledge(ack_fd, first + i);
    }
}

}  // namespace

TEST_F(HistoryProcessTest, TwoProcessesSavingAtOnceLoseNothing) {
    // A history of some size makes each read-modify-write long enough to overlap.
    {
        AppState seed;
        seed.set_history_path(path);
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(save_to_history(seed, game(1'000'000 + i)));
    }
    constexpr int kPerProcess = 60;
    int fds[2];
    pid_t pids[2];
    for (int k = 0; k < 2; ++k)
        pids[k] = fork_child([&](int ack) { save_games(path, (k + 1) * 10'000, kPerProcess, ack); },
                             fds[k]);
    std::set<std::int64_t> acked;
    for (int k = 0; k < 2; ++k) {
        read_acks(fds[k], acked);
        ::close(fds[k]);
        int status = 0;
        ::waitpid(pids[k], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(acked.size(), 2u * kPerProcess);
    auto loaded = load_history_checked(path);
    ASSERT_EQ(loaded.state, HistoryFileState::Readable);
    int missing = 0;
    for (auto id : acked) missing += loaded.games.count(id) == 0;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(loaded.games.size(), 200u + 2 * kPerProcess);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(HistoryProcessTest, FileLockExcludesOtherProcessesAndDiesWithItsHolder) {
    const auto lock_path = history_lock_path(path);
    int ready_fd = -1;
    const pid_t holder = fork_child(
        [&](int ready) {
            std::error_code ec;
            auto lock = os::FileLock::acquire(lock_path, ec);
            if (!lock) ::_exit(2);
            acknowledge(ready, 1);
            for (;;) ::pause();
        },
        ready_fd);
    std::set<std::int64_t> ready;
    ASSERT_EQ(read_acks(ready_fd, ready, 1), 1u);

    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        std::error_code ec;
        auto lock = os::FileLock::acquire(lock_path, ec);
        acquired = lock.has_value();
    });
    // Not a timing claim: had the holder's lock no effect, the waiter would be
    // through long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(acquired);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    waiter.join();  // a killed holder must not block the next one
    EXPECT_TRUE(acquired);
    ::close(ready_fd);
}

TEST_F(HistoryProcessTest, SavesKilledMidWriteLoseNoAcknowledgedGame) {
    // Large enough that a save spends a while writing and flushing.
    {
        AppState seed;
        seed.set_history_path(path);
        GameHistory h;
        for (int i = 0; i < 3000; ++i) h.emplace(1'000'000 + i, game(1'000'000 + i));
        std::string text;
        write_history(text, h);
        ASSERT_FALSE(replace_file_atomically(path, text));
    }
    std::mt19937 rng(7);
    std::set<std::int64_t> acked;
    constexpr int kKills = 15;
    int left_behind = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        int fd = -1;
        const pid_t pid =
            fork_child([&](int ack) { save_games(path, (round + 1) * 10'000, 1000, ack); }, fd);
        read_acks(fd, acked, 1 + rng() % 3);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20'000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        read_acks(fd, acked);  // acknowledgements written before the kill
        ::close(fd);

        left_behind += static_cast<int>(temp_files().size());
        auto loaded = load_history_checked(path);
        ASSERT_EQ(loaded.state, HistoryFileState::Readable);
        for (auto id : acked) ASSERT_TRUE(loaded.games.count(id)) << id;
    }
    std::printf("kills: %d, temporary files left by them: %d\n", kKills, left_behind);

    tallyfox_test::expect_next_save_after_kills(path, acked, 3000, kKills);
}

// A small file system of its own, in a mount namespace of this test process
// only: fills and write protection touch nothing outside.
class SmallDiskTest : public HistoryProcessTest {
protected:
    void SetUp() override {
        HistoryProcessTest::SetUp();
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        disk = dir / "disk";
        fs::create_directories(disk);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
        mounted = true;
        path = disk / "game_history.json";
        state.set_history_path(path);
    }
    void TearDown() override {
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
        HistoryProcessTest::TearDown();
    }

    void fill_disk() const {
        std::ofstream out(disk / "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        while (out.write(chunk.data(), chunk.size()) && out.flush()) {
        }
    }
    std::string file_bytes() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::vector<std::string> temp_files_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }

    fs::path disk;
    bool mounted = false;
    AppState state;
};

TEST_F(SmallDiskTest, FailedSaveKeepsTheOldFileAndSaysWhy) {
    struct Case {
        const char* what;
        std::function<void()> break_disk;
        std::function<void()> mend_disk;
        const char* reason;
    };
    const Case cases[] = {
        {"disk full", [&] { fill_disk(); }, [&] { fs::remove(disk / "filler"); }, "磁盘空间已满"},
        {"read-only",
         [&] { ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0); },
         [&] { ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, nullptr), 0); },
         "没有写入权限"},
    };
    std::int64_t next_id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stored_id = next_id++;
        ASSERT_TRUE(save_to_history(state, game(stored_id)));
        const auto before = file_bytes();

        c.break_disk();
        const auto lost_id = next_id++;
        auto saved = save_to_history(state, game(lost_id));
        c.mend_disk();

        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.reason);
        EXPECT_EQ(file_bytes(), before);
        EXPECT_TRUE(temp_files_in(disk).empty());
        EXPECT_TRUE(find_in_history(state, stored_id));
        EXPECT_FALSE(find_in_history(state, lost_id));
    }
    // Mended, the store works again.
    ASSERT_TRUE(save_to_history(state, game(99)));
    EXPECT_TRUE(find_in_history(state, 99));
}

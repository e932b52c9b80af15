// The history file shared between processes, on Linux and on Windows: two
// processes saving at once, a reader beside the saves, a lock holder killed,
// saves killed mid-write. The children are this executable started again in a
// role; they save through the real store into real files and report each
// acknowledged game on their standard output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/history.hpp"
#include "os/file_lock.hpp"
#include "os/text.hpp"
#include "support/child_role.hpp"
#include "support/history_checks.hpp"
#include "support/sample_game.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;
using tallyfox_test::report_to_parent;
using tallyfox_test::RoleChild;

namespace {

#ifdef _WIN32
// Every process start under wine costs many times what it does on Linux.
constexpr int kPerProcess = 40;
constexpr int kKills = 8;
#else
constexpr int kPerProcess = 60;
constexpr int kKills = 15;
#endif

GameResult game(std::int64_t id) { return tallyfox_test::sample_game(id); }

// The child roles.
int save_games(const std::vector<std::string>& args) {
    if (args.size() != 3) return 64;
    AppState state;
    state.set_history_path(os::path_from_utf8(args[0]));
    const std::int64_t first = std::stoll(args[1]);
    const int count = std::stoi(args[2]);
    for (int i = 0; i < count; ++i) {
        auto saved = save_to_history(state, game(first + i));
        if (!saved || *saved != SaveOutcome::Stored) return 2;
        report_to_parent(first + i);
    }
    return 0;
}

// Lookups take no file lock: they run while another process replaces the
// file, until this process is ended.
int look_up(const std::vector<std::string>& args) {
    if (args.size() != 2) return 64;
    AppState state;
    state.set_history_path(os::path_from_utf8(args[0]));
    const std::int64_t id = std::stoll(args[1]);
    if (!find_in_history(state, id)) return 2;
    report_to_parent(id);
    for (;;)
        if (!find_in_history(state, id)) return 2;
}

int hold_lock(const std::vector<std::string>& args) {
    if (args.size() != 1) return 64;
    std::error_code ec;
    auto lock = os::FileLock::acquire(os::path_from_utf8(args[0]), ec);
    if (!lock) return 2;
    report_to_parent(1);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

RoleChild saving_child(const fs::path& path, std::int64_t first, int count) {
    return RoleChild("--save-games", {utf8(path), std::to_string(first), std::to_string(count)});
}

class HistoryProcessTest : public ::testing::Test {
protected:
    tallyfox_test::TempDir temp{"tallyfox-history-proc"};
    // A Chinese folder name: the children get the path through their command line.
    fs::path dir = [this] {
        auto d = temp.path() / fs::path(u8"测试用户");
        fs::create_directories(d);
        return d;
    }();
    fs::path path = dir / "game_history.json";

    std::vector<std::string> temp_files() const { return tallyfox_test::history_temp_files(dir); }

    void seed(int games) const {
        AppState seed;
        seed.set_history_path(path);
        for (int i = 0; i < games; ++i) ASSERT_TRUE(save_to_history(seed, game(1'000'000 + i)));
    }
};

}  // namespace

TEST_F(HistoryProcessTest, TwoProcessesSavingAtOnceLoseNothing) {
    // A history of some size makes each read-modify-write long enough to overlap.
    seed(200);
    RoleChild a = saving_child(path, 10'000, kPerProcess);
    RoleChild b = saving_child(path, 20'000, kPerProcess);
    ASSERT_TRUE(a.started() && b.started());
    std::set<std::int64_t> acked;
    // Read both at once: a child blocked on a full pipe would stall the other.
    std::thread reader([&] { b.read_reports(acked); });
    std::set<std::int64_t> acked_a;
    a.read_reports(acked_a);
    reader.join();
    acked.insert(acked_a.begin(), acked_a.end());
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);

    ASSERT_EQ(acked.size(), 2u * kPerProcess);
    auto loaded = load_history_checked(path);
    ASSERT_EQ(loaded.state, HistoryFileState::Readable);
    int missing = 0;
    for (auto id : acked) missing += loaded.games.count(id) == 0;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(loaded.games.size(), 200u + 2 * kPerProcess);
    EXPECT_TRUE(temp_files().empty());
}

// Windows refuses to rename over a file that another process holds open
// without sharing it for deletion: readers must share it, or saves fail while
// another instance (or tallyfox-bridge) looks a game up. Everywhere, the
// reader must find the game in every version of the file it opens.
TEST_F(HistoryProcessTest, SavesSucceedWhileAnotherProcessReadsTheFile) {
    seed(300);
    RoleChild reader("--look-up", {utf8(path), "1000000"});
    ASSERT_TRUE(reader.started());
    std::set<std::int64_t> ready;
    ASSERT_EQ(reader.read_reports(ready, 1), 1u);
    AppState state;
    state.set_history_path(path);
    for (int i = 0; i < 30; ++i) {
        auto saved = save_to_history(state, game(i));
        ASSERT_TRUE(saved) << i << ": " << saved.error();
    }
    // Still running: none of its lookups missed the game.
    EXPECT_TRUE(reader.running());
    EXPECT_EQ(load_history(path).size(), 330u);
}

TEST_F(HistoryProcessTest, FileLockExcludesOtherProcessesAndDiesWithItsHolder) {
    const auto lock_path = history_lock_path(path);
    RoleChild holder("--hold-lock", {utf8(lock_path)});
    ASSERT_TRUE(holder.started());
    std::set<std::int64_t> ready;
    ASSERT_EQ(holder.read_reports(ready, 1), 1u);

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
    holder.kill();
    holder.wait();
    waiter.join();  // a killed holder must not block the next one
    EXPECT_TRUE(acquired);
}

TEST_F(HistoryProcessTest, SavesKilledMidWriteLoseNoAcknowledgedGame) {
    // Large enough that a save spends a while writing and flushing.
    {
        GameHistory h;
        for (int i = 0; i < 3000; ++i) h.emplace(1'000'000 + i, game(1'000'000 + i));
        std::string text;
        write_history(text, h);
        ASSERT_FALSE(replace_file_atomically(path, text));
    }
    std::mt19937 rng(7);
    std::set<std::int64_t> acked;
    int left_behind = 0;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        RoleChild child = saving_child(path, (round + 1) * 10'000, 1000);
        ASSERT_TRUE(child.started());
        child.read_reports(acked, 1 + rng() % 3);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20'000));
        child.kill();
        child.wait();
        child.read_reports(acked);  // reports written before the kill

        left_behind += static_cast<int>(temp_files().size());
        auto loaded = load_history_checked(path);
        ASSERT_EQ(loaded.state, HistoryFileState::Readable);
        for (auto id : acked) ASSERT_TRUE(loaded.games.count(id)) << id;
    }
    std::printf("kills: %d, temporary files left by them: %d\n", kKills, left_behind);

    tallyfox_test::expect_next_save_after_kills(path, acked, 3000, kKills);
}

int main(int argc, char** argv) {
    return tallyfox_test::run_role_or_tests(argc, argv, {
        {"--save-games", save_games},
        {"--look-up", look_up},
        {"--hold-lock", hold_lock},
    });
}

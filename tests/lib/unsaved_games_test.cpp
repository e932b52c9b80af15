// A game whose save failed waits in memory, is settled there, and is saved
// with its settlement once the history file takes it again; at quit it is
// kept beside the history for the next start, or counted as lost.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "lib/app_state.hpp"
#include "lib/history.hpp"
#include "lib/unsaved_games.hpp"
#include "os/file_lock.hpp"
#include "support/sample_game.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

GameResult game(std::int64_t id) { return tallyfox_test::sample_game(id); }

// Builds a settlement with one payer whose single group scores 1.5, leaving settledAt at its
// default so settling can be seen to fill it in.
Settlement verdict(const std::string& payer) {
    Settlement s;
    s.rule = "classic";
    s.mode = "team";
    s.payers = {payer};
    s.groups = {{payer, 1.5}};
    return s;
}

// The history on a small disk of its own (a private mount namespace), so
// that it can be filled and made read-only.
class UnsavedGamesTest : public ::testing::Test {
protected:
    // unshare gives this test its own mount namespace. Remounting / as recursively private keeps
    // the tmpfs below from showing outside it. 512k is small enough to fill quickly, and the test
    // is skipped when unshare is refused.
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        disk = temp.path() / "disk";
        fs::create_directories(disk);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
        mounted = true;
        path = disk / "game_history.json";
        state.set_history_path(path);
    }
    void TearDown() override {
        // MNT_DETACH unmounts lazily, so the tmpfs is removed even if a file on it is still open.
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }
    // Writes 4096-byte chunks until a write or flush fails, which on the 512k tmpfs means the disk
    // is full.
    void fill_disk() const {
        std::ofstream out(disk / "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        while (out.write(chunk.data(), chunk.size()) && out.flush()) {
        }
    }

    // Each Fault pairs a way to make the history unwritable with the step that undoes it.
    // kept_beside says whether the unsaved-games file next to the history can still be written
    // while the fault holds.
    struct Fault {
        const char* what;
        std::function<void()> make;
        std::function<void()> mend;
        bool kept_beside;  // the small file beside the history can still be written
    };
    std::vector<Fault> faults() {
        return {
            {"a folder in the file's place",
             [&] {
                 // The history file is moved aside and a directory takes its name; mend removes
                 // the directory and moves the file back.
                 if (fs::exists(path)) fs::rename(path, disk / "aside.json");
                 fs::create_directory(path);
             },
             [&] {
                 fs::remove(path);
                 if (fs::exists(disk / "aside.json")) fs::rename(disk / "aside.json", path);
             },
             true},
            {"the lock held by another process",
             [&] {
                 std::error_code ec;
                 // Holding the history's lock file stops saves from taking it. held_lock lives in
                 // the fixture, so mend can release the lock with reset.
                 held_lock = os::FileLock::acquire(history_lock_path(path), ec);
                 ASSERT_TRUE(held_lock) << ec.message();
             },
             [&] { held_lock.reset(); }, true},
            {"a full disk", [&] { fill_disk(); }, [&] { fs::remove(disk / "filler"); }, false},
            {"a read-only folder",
             [&] { ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0); },
             [&] { ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, nullptr), 0); }, false},
        };
    }

    tallyfox_test::TempDir temp{"tallyfox-unsaved"};
    fs::path disk;
    fs::path path;
    bool mounted = false;
    AppState state;
    std::optional<os::FileLock> held_lock;
};

}  // namespace

// For each fault, one game is saved before the fault and a second is held after its save fails.
// The held game is settled in memory, and the first settlement survives a second one made without
// resettle. Nothing is saved while the fault lasts. Once it is mended, the held game reaches the
// file with its settlement, and the earlier game is still there.
TEST_F(UnsavedGamesTest, WaitsSettledInMemoryAndIsSavedWithItsSettlementOnceTheFaultIsGone) {
    std::int64_t id = 100;
    for (const auto& fault : faults()) {
        SCOPED_TRACE(fault.what);
        // Two fresh ids per round, so games from earlier rounds in the shared history never match
        // this round's.
        const auto stored = ++id;
        const auto waiting = ++id;
        ASSERT_TRUE(save_to_history(state, game(stored)));

        fault.make();
        auto saved = save_to_history_within(state, game(waiting), 100ms);
        ASSERT_FALSE(saved);
        // hold keeps the game together with the failure that stopped it; settle_in_history then
        // finds the game there by id.
        unsaved_games(state).hold(game(waiting), saved.failure());

        // Settled where it waits, though the file cannot be touched.
        auto settled = settle_in_history(state, waiting, verdict("玩家1"), false);
        ASSERT_TRUE(settled) << settled.error();
        EXPECT_TRUE(settled->changed);
        EXPECT_GT(settled->settlement.settledAt, 0);
        // A second settlement without resettle keeps the first.
        auto again = settle_in_history(state, waiting, verdict("玩家2"), false);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->settlement.payers, std::vector<std::string>{"玩家1"});

        EXPECT_FALSE(history_save_may_work(path));
        auto failed = save_unsaved_games(state, 100ms);
        EXPECT_TRUE(failed.saved.empty());
        ASSERT_TRUE(failed.failure);
        EXPECT_EQ(unsaved_games(state).count(), 1u);

        fault.mend();
        EXPECT_TRUE(history_save_may_work(path));
        // After the mend, flushing returns the saved records and empties the held list, and the
        // record read from the file equals the one returned.
        auto flushed = save_unsaved_games(state, 100ms);
        EXPECT_FALSE(flushed.failure) << flushed.failure->text;
        ASSERT_EQ(flushed.saved.size(), 1u);
        EXPECT_TRUE(unsaved_games(state).empty());
        auto in_file = find_in_history(state, waiting);
        ASSERT_TRUE(in_file);
        ASSERT_TRUE(in_file->settlement);
        EXPECT_EQ(in_file->settlement->payers, std::vector<std::string>{"玩家1"});
        EXPECT_EQ(*in_file, flushed.saved.front());
        EXPECT_TRUE(find_in_history(state, stored));
    }
}

// keep_unsaved_games returns how many held games it could not keep. When the file beside the
// history can be written, it holds the settled game, and the next start restores and saves it,
// removing the file. When that file cannot be written, the count is 1, no file exists, and the
// game stays held in first, so it saves after the mend.
TEST_F(UnsavedGamesTest, AtQuitIsKeptBesideTheHistoryOrCountedAsLost) {
    std::int64_t id = 200;
    for (const auto& fault : faults()) {
        SCOPED_TRACE(fault.what);
        const auto waiting = ++id;
        fault.make();
        AppState first;
        first.set_history_path(path);
        // fail builds a failure directly, so the game is held without a failed save attempt first.
        unsaved_games(first).hold(game(waiting), fail(FailureKind::WriteFailed, "x"));
        ASSERT_TRUE(settle_in_history(first, waiting, verdict("玩家3"), false));
        const auto lost = keep_unsaved_games(first, 100ms);
        fault.mend();
        if (!fault.kept_beside) {
            EXPECT_EQ(lost, 1u);
            EXPECT_FALSE(fs::exists(unsaved_games_path(path)));
            ASSERT_EQ(save_unsaved_games(first, 100ms).saved.size(), 1u);
            continue;
        }
        EXPECT_EQ(lost, 0u);
        // Kept beside the history, settled as it was.
        std::ifstream kept_file(unsaved_games_path(path), std::ios::binary);
        const std::string kept_text((std::istreambuf_iterator<char>(kept_file)), {});
        // read_history parses the kept file as a history keyed by game id, so count and at look
        // the game up by its id.
        auto kept = read_history(kept_text);
        ASSERT_TRUE(kept) << kept_text;
        ASSERT_EQ(kept->count(waiting), 1u);
        ASSERT_TRUE(kept->at(waiting).settlement);
        EXPECT_EQ(kept->at(waiting).settlement->payers, std::vector<std::string>{"玩家3"});

        // The next start holds it again and saves it, settlement and all.
        AppState next;
        next.set_history_path(path);
        restore_unsaved_games(next);
        ASSERT_EQ(unsaved_games(next).count(), 1u);
        auto flushed = save_unsaved_games(next, 100ms);
        ASSERT_EQ(flushed.saved.size(), 1u);
        auto in_file = find_in_history(next, waiting);
        ASSERT_TRUE(in_file);
        ASSERT_TRUE(in_file->settlement);
        EXPECT_EQ(in_file->settlement->payers, std::vector<std::string>{"玩家3"});
        EXPECT_FALSE(fs::exists(unsaved_games_path(path)));
    }
}

// When the history already holds the game by the time the held copy is saved, the stored record's
// numbers stay. A stored settlement is kept, and a missing one is taken from the held copy.
// save_unsaved_games counts the game as saved either way.
TEST_F(UnsavedGamesTest, AGameStoredMeanwhileKeepsItsRecordAndOnlyTakesAMissingSettlement) {
    // Stored settled by another process while this one held it: nothing changes.
    auto settled_there = game(301);
    settled_there.settlement = verdict("玩家4");
    settled_there.settlement->settledAt = 7;
    ASSERT_TRUE(save_to_history(state, settled_there));
    auto held = game(301);
    // Changing one player's damage makes the held copy differ from the stored one, so the
    // comparison shows which record was kept.
    held.players[1].damage = 1;
    held.settlement = verdict("玩家1");
    unsaved_games(state).hold(held, fail(FailureKind::HistoryBusy, "x"));
    ASSERT_EQ(save_unsaved_games(state, 100ms).saved.size(), 1u);
    EXPECT_EQ(*find_in_history(state, 301), settled_there);

    // Stored unsettled: the stored numbers stay, the settlement made here is added.
    ASSERT_TRUE(save_to_history(state, game(302)));
    auto held2 = game(302);
    held2.players[1].damage = 1;
    held2.settlement = verdict("玩家2");
    unsaved_games(state).hold(held2, fail(FailureKind::HistoryBusy, "x"));
    ASSERT_EQ(save_unsaved_games(state, 100ms).saved.size(), 1u);
    auto after = *find_in_history(state, 302);
    EXPECT_EQ(after.players, game(302).players);
    ASSERT_TRUE(after.settlement);
    EXPECT_EQ(after.settlement->payers, std::vector<std::string>{"玩家2"});
}

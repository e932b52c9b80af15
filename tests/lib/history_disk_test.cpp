// The history file on a small disk of its own: a full or read-only disk fails
// the save with its reason and keeps the old file.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "lib/history.hpp"
#include "support/sample_game.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

// Each id gives a distinct sample game, so a stored game and a lost one can be told apart.
GameResult game(std::int64_t id) { return tallyfox_test::sample_game(id); }

// A small file system of its own, in a mount namespace of this test process
// only: fills and write protection touch nothing outside.
class SmallDiskTest : public ::testing::Test {
protected:
    // unshare needs the right to create a mount namespace; without it the test is skipped, not
    // failed.
    void SetUp() override {
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        // Marks every mount private in this namespace, so the tmpfs mounted next is not propagated
        // beyond this process.
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        disk = dir / "disk";
        fs::create_directories(disk);
        // A 512 KiB tmpfs fills in a few hundred writes and can be remounted read-only on its own.
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
        mounted = true;
        path = disk / "game_history.json";
        state.set_history_path(path);
    }
    // MNT_DETACH unmounts even if a file on the disk is still open.
    void TearDown() override {
        if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    }

    // Writes 4096-byte chunks until a write or flush fails. The flush pushes buffered data to the
    // file system, so a full disk surfaces here and not later.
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
    // Names containing ".tmp-" are counted as temporary files a failed save may have left behind.
    static std::vector<std::string> temp_files_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }

    tallyfox_test::TempDir temp{"tallyfox-history-disk"};
    fs::path dir = temp.path();
    fs::path path;
    fs::path disk;
    bool mounted = false;
    AppState state;
};

}  // namespace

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
    // Ids rise across the cases, so each case stores a new game and tries to save another.
    std::int64_t next_id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stored_id = next_id++;
        ASSERT_TRUE(save_to_history(state, game(stored_id)));
        const auto before = file_bytes();

        c.break_disk();
        const auto lost_id = next_id++;
        auto saved = save_to_history(state, game(lost_id));
        // The disk is mended before any assertion, so a failed check still leaves it usable for
        // the reads that follow and for the next case.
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

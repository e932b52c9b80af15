// get_damage_ranking's reply when the history cannot take the game: the page
// still gets the ranking, plus the reason, and the file keeps what it had.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <boost/json.hpp>

#include "support/integration_support.hpp"
#include "app/command_table.hpp"
#include "lib/commands.hpp"

namespace {

namespace json = boost::json;
using namespace gamedata_test;
using namespace tallyfox_lib;

// A 256 KiB file system seen by this test process only.
class SmallDisk {
public:
    // A private mount namespace keeps the tmpfs out of every other process. When unshare fails,
    // usually for lack of privilege, the reason is stored instead of thrown, so the test can skip.
    explicit SmallDisk(const std::filesystem::path& where) : where_(where) {
        if (::unshare(CLONE_NEWNS) != 0) {
            why_not_ = std::string("no private mount namespace: ") + std::strerror(errno);
            return;
        }
        std::filesystem::create_directories(where_);
        // "/" is made recursively private first so the tmpfs mount does not propagate back into a
        // shared parent. size=256k lets fill() exhaust the disk in a few dozen writes.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        // MNT_DETACH unmounts even if something still holds a file open there.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    const std::string& why_not() const { return why_not_; }
    void fill() const {
        std::ofstream out(where_ / "filler", std::ios::binary);
        const std::string chunk(4096, 'f');
        // Each 4 KiB chunk is flushed so the stream hits the space error on that chunk, and the
        // loop ends on the first failed write or flush. 256 KiB holds at most 64 chunks.
        while (out.write(chunk.data(), chunk.size()) && out.flush()) {
        }
    }
    // Freeing the filler is what lets the retry save succeed.
    void empty() const { std::filesystem::remove(where_ / "filler"); }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

// Runs the command through the same table, decoding and context as the app, with empty arguments.
// A decode or run failure throws, so the test fails loudly instead of comparing an error as if it
// were a reply.
json::object ranking_reply(AppState& state) {
    static const CommandTable table = build_command_table();
    auto call = decode_call(table, "get_damage_ranking", json::object{});
    if (!call) throw std::runtime_error(call.error());
    CommandContext ctx{state};
    auto reply = call->spec->run(ctx, call->args);
    if (!reply) throw std::runtime_error(reply.error());
    return reply->as_object();
}

}  // namespace

TEST(RankingReply, FailedSaveAddsTheReasonAndChangesNothingElse) {
    TempDir mount_point;
    SmallDisk disk(mount_point.path() / "disk");
    // Skips rather than fails where namespaces or tmpfs mounts are not allowed.
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    ClientFixture client(scenario("default"));
    const auto history = mount_point.path() / "disk" / "game_history.json";
    client.state.set_history_path(history);

    const auto saved = ranking_reply(client.state);
    EXPECT_FALSE(saved.contains("historyError"));
    // This snapshot of the history file after a good save is the baseline for the refused save.
    const auto before = read_text(history);
    ASSERT_TRUE(before);

    // The next game ends while the disk is full.
    disk.fill();
    client.sim.set_phase("EndOfGame");
    auto refused = ranking_reply(client.state);
    // The disk is emptied at once so that the following steps, and TempDir's removal, have room.
    disk.empty();

    ASSERT_TRUE(refused.contains("historyError")) << json::serialize(refused);
    EXPECT_EQ(refused.at("historyError"), "磁盘空间已满");
    EXPECT_EQ(refused.at("historyErrorKind"), "disk_full");
    EXPECT_EQ(refused.at("gameId"), 7402000000);
    // Byte-for-byte equality shows the failed save neither truncated the file nor wrote part of
    // it.
    EXPECT_EQ(read_text(history), before);
    // With room again, the same game is recorded as it was shown.
    auto again = ranking_reply(client.state);
    EXPECT_FALSE(again.contains("historyError")) << json::serialize(again);
    EXPECT_FALSE(again.contains("historyErrorKind")) << json::serialize(again);
    refused.erase("historyError");
    refused.erase("historyErrorKind");
    // Once the two error members are removed the replies are equal, so the failure only added
    // members and never changed the ranking.
    EXPECT_EQ(again, refused);
    // The stored record never carries the member.
    const auto stored = json::parse(*before).as_object();
    // The record is keyed by gameId as a string and equals the reply that was sent to the page.
    EXPECT_EQ(stored.at(std::to_string(saved.at("gameId").as_int64())), saved);
}

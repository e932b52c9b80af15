// Three tallyfox-bridge processes, each with a data folder of its own, share
// one folder: every one of them answers get_group_ledger with the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <boost/json.hpp>

#include "lib/history.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tallyfox_lib;

namespace {

// Builds one finished game whose players are `me`, then `friends`, then one non-friend row 路人甲.
// `isFriend` is also true for `me`. For id 3 this gives timestamp 3000 and damage 103 for every
// row.
GameResult played(std::int64_t id, const std::string& me, const std::vector<std::string>& friends) {
    GameResult g;
    g.gameId = id;
    g.gameMode = "ARAM";
    g.gameDuration = 1200;
    g.timestamp = 1000 * id;
    g.hasAccurateFloors = true;
    std::vector<std::string> names{me};
    names.insert(names.end(), friends.begin(), friends.end());
    names.push_back("路人甲");
    for (const auto& n : names) {
        PlayerData p;
        p.summonerName = n;
        p.damage = 100 + id;
        p.isMe = n == me;
        p.isFriend = n != "路人甲";
        g.players.push_back(p);
    }
    return g;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One bridge process with a home folder of its own at root/owner. Its history is written before
// the process starts, so the bridge finds every game in `games` from the start.
struct Machine {
    Machine(const fs::path& root, const std::string& owner, const std::vector<std::int64_t>& games,
            const std::vector<std::string>& friends)
        : home(root / owner) {
        AppState state;
        state.set_history_path(history());
        // The history's folder is created before `save_to_history` writes into it.
        fs::create_directories(history().parent_path());
        for (auto id : games) EXPECT_TRUE(save_to_history(state, played(id, owner, friends)));
        bridge = std::make_unique<tallyfox_test::BridgeProcess>(TALLYFOX_BRIDGE_PATH, home);
    }
    fs::path history() const { return home / "com.quillon.tallyfox" / "game_history.json"; }
    boost::json::object call(const std::string& cmd, boost::json::object args) { return bridge->call(cmd, std::move(args)); }
    // Settles under the classic rule in solo mode with one payer and no groups. `resettle`
    // overrides an earlier settlement. A failing ASSERT returns only from this helper, not from
    // the test.
    void settle(std::int64_t id, const std::string& payer, bool resettle = false) {
        auto r = call("settle_game", {{"gameId", id}, {"rule", "classic"}, {"mode", "solo"},
                                      {"payers", boost::json::array{boost::json::string(payer)}},
                                      {"groups", boost::json::array{}}, {"resettle", resettle}});
        ASSERT_TRUE(r.contains("ok")) << boost::json::serialize(r);
    }
    std::string view() {
        // 9007199254740991 is 2^53−1, the largest integer a double holds exactly, so the range
        // covers every timestamp.
        auto r = call("get_group_ledger", {{"from", 0}, {"to", 9007199254740991}});
        EXPECT_TRUE(r.contains("ok")) << boost::json::serialize(r);
        // The serialized `ok` value is returned so that views can be compared byte for byte. On
        // error it is empty.
        return r.contains("ok") ? boost::json::serialize(r.at("ok")) : std::string();
    }
    fs::path home;
    std::unique_ptr<tallyfox_test::BridgeProcess> bridge;
};

// Each entry of `games` is an array with the game id at index 0 and the status string at index 6.
// An id not listed yields "".
std::string status_of(const std::string& view, std::int64_t id) {
    const auto parsed = boost::json::parse(view);
    for (const auto& g : parsed.at("games").as_array())
        if (g.at(0) == id) return std::string(g.at(6).as_string());
    return "";
}

}  // namespace

TEST(GroupLedgerBridge, ThreeBridgesOneFolderTheSameBytes) {
    tallyfox_test::TempDir root("tallyfox-group");
    const fs::path shared = root.path() / "同步文件夹";
    fs::create_directories(shared);
    std::vector<std::int64_t> both, alone;
    for (std::int64_t id = 1; id <= 30; ++id) both.push_back(id);
    for (std::int64_t id = 31; id <= 35; ++id) alone.push_back(id);
    // `a` and `b` share games 1–30. `c` holds only 31–35, none of the settled games.
    Machine a(root.path(), "白狐", both, {"夜半听风", "青柠"});
    Machine b(root.path(), "夜半听风", both, {"白狐", "青柠"});
    Machine c(root.path(), "青柠", alone, {"白狐", "夜半听风"});
    for (auto* m : {&a, &b, &c}) {
        auto on = m->call("set_shared_folder", {{"path", shared.string()}});
        ASSERT_TRUE(on.contains("ok")) << boost::json::serialize(on);
    }
    for (std::int64_t id = 1; id <= 28; ++id) {
        a.settle(id, "白狐");
        b.settle(id, "白狐");
    }
    // Games 29 and 30 get a different payer from each machine, so both must come out as conflicts.
    a.settle(29, "白狐");
    b.settle(29, "夜半听风");
    a.settle(30, "青柠");
    b.settle(30, "白狐");
    // A ledger file from another device id with `tallyfoxLedger` set to 9 and no games. It is
    // expected to yield exactly the one notice.
    std::ofstream(shared / ("tallyfox-" + std::string(32, 'e') + ".jsonl"), std::ios::binary)
        << R"({"tallyfoxLedger":9,"deviceId":")" << std::string(32, 'e') << R"(","owner":"x","puuid":""})" "\n";
    // A snapshot, so the test can check later that settling never rewrites the local history.
    const std::string a_history = read_file(a.history());

    const std::string view = a.view();
    EXPECT_EQ(b.view(), view);
    // `c` sees the same bytes despite holding none of games 1–30.
    EXPECT_EQ(c.view(), view);
    EXPECT_EQ(status_of(view, 29), "conflict");
    EXPECT_EQ(status_of(view, 30), "conflict");
    EXPECT_EQ(status_of(view, 1), "agreed");
    // Game 33 is held only by `c`, and nobody settles it.
    EXPECT_EQ(status_of(view, 33), "unsettled");
    EXPECT_EQ(boost::json::parse(view).at("notices").as_array().size(), 1u);

    // b resettles 29 to match a: at once the same on all three.
    b.settle(29, "白狐", true);
    // `c` is read right after `b` resettles, with no wait between.
    const std::string after = c.view();
    EXPECT_EQ(status_of(after, 29), "agreed");
    EXPECT_EQ(a.view(), after);
    EXPECT_EQ(b.view(), after);
    EXPECT_EQ(read_file(a.history()), a_history);
    // No file in the shared folder may carry the non-friend's name.
    for (const auto& entry : fs::directory_iterator(shared))
        EXPECT_EQ(read_file(entry.path()).find("路人甲"), std::string::npos) << entry.path();
}

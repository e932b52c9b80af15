// get_history_games through the dispatcher, on a real history file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <boost/json.hpp>

#include "lib/commands.hpp"
#include "lib/history.hpp"
#include "lib/history_commands.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

// The same JSON value with every number as a double: the ledger writes a
// score of 30 as 30 where another reply writes 3E1, the same number.
Json numbers_as_doubles(const Json& v) {
    // Integers of either sign become doubles, so a score stored as 30 and one written as 3E1
    // compare equal. Strings, booleans, null and values that are already doubles fall through to
    // the final return unchanged.
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    // Arrays and objects are rebuilt one element at a time with every nested number converted.
    // Object keys are kept as they are, so two objects still compare member by member.
    if (const auto* a = v.if_array()) {
        boost::json::array out;
        for (const auto& x : *a) out.push_back(numbers_as_doubles(x));
        return out;
    }
    if (const auto* o = v.if_object()) {
        boost::json::object out;
        for (const auto& [k, x] : *o) out[k] = numbers_as_doubles(x);
        return out;
    }
    return v;
}

// Builds one game with three players whose numbers differ by index. Player 2, for example, gets
// damage 2000, damageTaken 1000, gold 7002, kills 2, deaths 4, assists 6 and floor 2. The ledger
// test expects exactly this row.
GameResult stored_game(std::int64_t id, std::int64_t timestamp) {
    GameResult g;
    g.gameId = id;
    g.gameMode = "ARAM";
    g.gameDuration = 1234;
    g.timestamp = timestamp;
    g.hasAccurateFloors = true;
    for (int i = 1; i <= 3; ++i) {
        PlayerData p;
        // Only player 1 is the user. The third player is neither friend nor user, and the ledger
        // is expected to send that player's name as an empty string.
        p.summonerName = i == 1 ? "夜半听风" : "好友" + std::to_string(i);
        p.championId = 99;
        p.damage = 1000 * i;
        p.damageTaken = 500 * i;
        p.goldEarned = 7000 + i;
        p.kills = i;
        p.deaths = 2 * i;
        p.assists = 3 * i;
        // Floors run 3, 2, 1 for players 1 to 3, so each player's floor is distinct.
        p.floor = static_cast<std::uint64_t>(4 - i);
        // Player 1 is friend and user, player 2 only a friend, player 3 neither. The ledger's last
        // player column is expected as 3, 1 and 0 for these three.
        p.isFriend = i <= 2;
        p.isMe = i == 1;
        g.players.push_back(p);
    }
    return g;
}

// Each test gets its own temporary folder and an AppState pointed at a history file inside it.
// SetUp does not create the file; it appears only on the first save.
class HistoryGamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is set here, so tests that read before saving see a missing file.
        path = temp.path() / "game_history.json";
        state.set_history_path(path);
    }

    // Every call registers the history commands into a fresh table and dispatcher sharing the
    // fixture's state, so nothing but the file and the state carries over between calls. The
    // promise turns the reply callback into a return value, and get() blocks until the dispatcher
    // has called back. The args string must parse as JSON, since boost::json::parse throws
    // otherwise.
    Result<Json> call(const std::string& args, const std::string& command = "get_history_games") {
        CommandTable table;
        register_history_commands(table);
        Dispatcher dispatcher(std::move(table), state);
        std::promise<Result<Json>> reply;
        dispatcher.call(command, boost::json::parse(args),
                        [&](Result<Json> r) { reply.set_value(std::move(r)); });
        return reply.get_future().get();
    }

    // Reads the raw bytes in binary mode, so there is no newline translation. Tests compare two
    // readings to prove that a failed or no-op command left the file byte for byte as it was.
    std::string file_text() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Takes element 0 of each game row, which is the game id in the row layout checked below.
    std::vector<std::int64_t> ids_of(const Json& reply) {
        std::vector<std::int64_t> ids;
        for (const auto& g : reply.at("games").as_array()) ids.push_back(g.at(0).as_int64());
        return ids;
    }

    // Declared first so the folder exists for the whole test and outlives the state, which is
    // destroyed first.
    tallyfox_test::TempDir temp{"tallyfox-history-games"};
    fs::path path;
    AppState state;
};

// Worked case with time stamps 1000, 2999, 2000, 2000, 3000 and 999 and the range [1000, 3000).
// Ids 1, 5, 3 and 4 are kept. Id 2 at exactly 3000 and id 6 at 999 are left out. Ordered newest
// first, with 4 before 3 on their shared 2000, this gives 5, 4, 3, 1.
TEST_F(HistoryGamesTest, GamesOfTheRangeNewestFirstWithOnlyTheLedgersFields) {
    // Stored out of order; two share a time stamp.
    for (auto [id, ts] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 1000}, {5, 2999}, {3, 2000}, {4, 2000}, {2, 3000}, {6, 999}})
        ASSERT_TRUE(save_to_history(state, stored_game(id, ts)));

    auto reply = call(R"({"from":1000,"to":3000})");
    ASSERT_TRUE(reply) << reply.error();
    // "stored" counts every game in the file, not just those in the range, so it stays 6 here and
    // in the empty range below.
    EXPECT_EQ(reply->at("stored").as_int64(), 6);
    // [from, to): 1000 in, 3000 out; equal time stamps by id, higher first.
    EXPECT_EQ(ids_of(*reply), (std::vector<std::int64_t>{5, 4, 3, 1}));

    // [gameId, gameMode, gameDuration, timestamp, players, settlement, queueId];
    // a player is [summonerName, damage, damageTaken, goldEarned, kills, deaths,
    // assists, floor, flags]: no champion, no floor accuracy, no stranger's name.
    EXPECT_EQ(boost::json::serialize(reply->at("games").as_array().at(0)),
              R"([5,"ARAM",1234,2999,[["夜半听风",1000,500,7001,1,2,3,3,3],)"
              R"(["好友2",2000,1000,7002,2,4,6,2,1],["",3000,1500,7003,3,6,9,1,0]],null,null])");

    // The whole range of the page's "everything", and an empty range.
    auto all = call(R"({"from":-9007199254740991,"to":9007199254740991})");
    // The bounds are plus and minus 2^53 − 1, the largest integer a double holds exactly. Every
    // game falls inside, so all six come back, from 2 at 3000 down to 6 at 999.
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids_of(*all), (std::vector<std::int64_t>{2, 5, 4, 3, 1, 6}));
    // from equal to to is an empty half-open range and not an error, unlike from greater than to.
    auto none = call(R"({"from":2000,"to":2000})");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->at("games").as_array().empty());
    EXPECT_EQ(none->at("stored").as_int64(), 6);
}

// Every case must fail with an argument error even though the file holds garbage. This shows the
// arguments are checked before the file is read.
TEST_F(HistoryGamesTest, ArgumentsAreCheckedBeforeTheFileIsRead) {
    // The range text names the int64 limits, the bounds the command accepts for from and to.
    const std::string range = "-9223372036854775808 到 9223372036854775807 之间的整数";
    struct Case {
        const char* args;
        std::string error;
    };
    // To the parser, 6.5 and 1e3 are both doubles, so an integral value written with an exponent
    // is refused too. -9223372036854775809 is below int64 and is not parsed as an integer either.
    // null and a string fail the same check. from greater than to is reported only once both have
    // parsed.
    const Case cases[] = {
        {R"({"to":5})", "命令 get_history_games 缺少参数 from"},
        {R"({"from":5})", "命令 get_history_games 缺少参数 to"},
        {R"({"from":"5","to":6})", "命令 get_history_games 的参数 from 无效：需要" + range},
        {R"({"from":5,"to":6.5})", "命令 get_history_games 的参数 to 无效：需要" + range},
        {R"({"from":5,"to":1e3})", "命令 get_history_games 的参数 to 无效：需要" + range},
        {R"({"from":-9223372036854775809,"to":6})", "命令 get_history_games 的参数 from 无效：需要" + range},
        {R"({"from":null,"to":6})", "命令 get_history_games 的参数 from 无效：需要" + range},
        {R"([5,6])", "命令 get_history_games 的参数必须是 JSON 对象"},
        {R"({"from":7,"to":6})", "命令 get_history_games 的参数 from 不能大于 to"},
    };
    // A file that is not JSON would be treated as damaged by any read, so a read would show up as
    // something other than the expected argument errors.
    std::ofstream(path, std::ios::binary) << "not json";
    // SCOPED_TRACE adds the arguments to any failure message, naming the case that broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto reply = call(c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }
    // No call got as far as the file: it is still where it was.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(HistoryGamesTest, ADamagedFileServesItsReadableGamesWithTheNotice) {
    ASSERT_TRUE(save_to_history(state, stored_game(7, 70)));
    ASSERT_TRUE(save_to_history(state, stored_game(8, 80)));
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    // Both strings are 13 characters, so the file keeps its length. Only the first match is
    // replaced, which is player 1 of whichever record comes first. A negative fractional damage
    // makes that one record unreadable while the JSON as a whole still parses.
    text.replace(text.find("\"damage\":1000"), 13, "\"damage\":-0.5");  // in one of the two records
    std::ofstream(path, std::ios::binary) << text;

    auto reply = call(R"({"from":0,"to":10000})");
    ASSERT_TRUE(reply) << reply.error();
    // "stored" counts only the readable game, not the one that failed to load.
    EXPECT_EQ(reply->at("stored").as_int64(), 1);
    EXPECT_EQ(ids_of(*reply).size(), 1u);
    const auto& notices = reply->at("historyNotices").as_array();
    ASSERT_EQ(notices.size(), 1u);
    const std::string copy(notices[0].at("copy").as_string());
    // rfind with position 0 is a starts-with test: the copy's name is the history file name
    // followed by ".damaged-" and a suffix.
    EXPECT_EQ(copy.rfind("game_history.json.damaged-", 0), 0u) << copy;
    EXPECT_EQ(notices[0].at("unreadable").as_int64(), 1);
    EXPECT_EQ(notices[0].at("text").as_string(), "历史记录里有 1 局无法读取，原文件已另存为 " + copy);
    // The copy's name is relative to the history folder. Its bytes must equal the damaged text
    // exactly, so nothing of the unreadable record is lost.
    std::ifstream in(temp.path() / copy, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), text);

    // The next save keeps the readable game; the notice stands until dismissed.
    ASSERT_TRUE(save_to_history(state, stored_game(9, 50)));
    auto after = call(R"({"from":0,"to":10000})");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->at("games").as_array().size(), 2u);
    EXPECT_EQ(after->at("historyNotices").as_array().size(), 1u);

    // dismiss_history_notices takes an empty object. After it, the reply leaves out the
    // historyNotices member entirely instead of sending an empty array.
    CommandTable table;
    register_history_commands(table);
    Dispatcher dispatcher(std::move(table), state);
    std::promise<Result<Json>> dismissed;
    dispatcher.call("dismiss_history_notices", boost::json::object{},
                    [&](Result<Json> r) { dismissed.set_value(std::move(r)); });
    auto done = dismissed.get_future().get();
    ASSERT_TRUE(done) << done.error();
    auto clean = call(R"({"from":0,"to":10000})");
    ASSERT_TRUE(clean) << clean.error();
    EXPECT_FALSE(clean->as_object().contains("historyNotices"));
}

// With no file, the reply is an empty ledger whose version is "missing", and reading does not
// create the file.
TEST_F(HistoryGamesTest, NoFileOrNoHistoryPathIsAnEmptyLedger) {
    auto missing = call(R"({"from":0,"to":10})");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(boost::json::serialize(*missing), R"({"stored":0,"games":[],"version":"missing"})");
    EXPECT_FALSE(fs::exists(path));

    // An empty path turns history off, and get_history_games then answers exactly as for a missing
    // file.
    state.set_history_path({});
    auto off = call(R"({"from":0,"to":10})");
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(boost::json::serialize(*off), R"({"stored":0,"games":[],"version":"missing"})");
}

// A page that kept the games asks with their version: an unchanged file is
// not read again, any save or outside change is.
TEST_F(HistoryGamesTest, AnUnchangedFileIsToldWithoutItsGames) {
    const std::string all = R"("from":-9007199254740991,"to":9007199254740991)";
    // Builds a request carrying the version from an earlier reply. A matching version gets a reply
    // with only "unchanged" and "version", and no games or count.
    auto unless = [&](const Json& reply) {
        return "{" + all + R"(,"unless":)" + boost::json::serialize(reply.at("version")) + "}";
    };
    auto empty = call("{" + all + "}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->at("version"), "missing");
    auto still_empty = call(unless(*empty));
    ASSERT_TRUE(still_empty) << still_empty.error();
    EXPECT_EQ(boost::json::serialize(*still_empty), R"({"unchanged":true,"version":"missing"})");

    ASSERT_TRUE(save_to_history(state, stored_game(5, 2000)));
    // After the save, the "missing" version no longer matches, so the full ledger is sent.
    auto first = call(unless(*empty));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(ids_of(*first), (std::vector<std::int64_t>{5}));
    auto same = call(unless(*first));
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->at("unchanged"), true);
    EXPECT_FALSE(same->as_object().contains("games"));

    // A settlement saved, a game added, the file rewritten by someone else
    // (another size), a version the core never gave: each is read afresh.
    auto settled = call(R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[]})", "settle_game");
    ASSERT_TRUE(settled) << settled.error();
    auto after_settle = call(unless(*first));
    ASSERT_TRUE(after_settle) << after_settle.error();
    ASSERT_TRUE(after_settle->as_object().contains("games"));
    // Element 5 of a row is the settlement, null until the game is settled.
    EXPECT_FALSE(after_settle->at("games").at(0).at(5).is_null());

    ASSERT_TRUE(save_to_history(state, stored_game(6, 3000)));
    auto after_save = call(unless(*after_settle));
    ASSERT_TRUE(after_save) << after_save.error();
    EXPECT_EQ(ids_of(*after_save), (std::vector<std::int64_t>{6, 5}));

    // Inserting a space before the final character keeps the JSON valid but changes the file's
    // size, which is enough for the version to change.
    std::string text = file_text();
    text.insert(text.size() - 1, " ");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    auto outside = call(unless(*after_save));
    ASSERT_TRUE(outside) << outside.error();
    EXPECT_EQ(ids_of(*outside), (std::vector<std::int64_t>{6, 5}));
    // A version the core never produced never matches, so the games are sent.
    auto made_up = call("{" + all + R"(,"unless":"12:34"})");
    ASSERT_TRUE(made_up) << made_up.error();
    EXPECT_TRUE(made_up->as_object().contains("games"));

    // A folder in the file's place has no version: the read tells its error.
    fs::remove(path);
    fs::create_directory(path);
    auto folder = call(R"({"from":0,"to":10,"unless":""})");
    EXPECT_FALSE(folder);
}

// A settlement is stored once. Later settle_game calls for the same game return the stored one
// with changed false, unless resettle is true.
TEST_F(HistoryGamesTest, SettleGameStoresOnceAndTheLedgerCarriesIt) {
    ASSERT_TRUE(save_to_history(state, stored_game(5, 2000)));
    ASSERT_TRUE(save_to_history(state, stored_game(6, 1000)));
    // The caller's settledAt of 1 is ignored; the stored time comes from the core.
    const std::string args =
        R"({"gameId":5,"rule":"classic","mode":"team","payers":["好友2","夜半听风"],)"
        R"("groups":[["好友2、夜半听风",12.75],["好友3",30]],"settledAt":1})";

    auto first = call(args, "settle_game");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at("changed"), true);
    const auto& stored = first->at("settlement");
    const auto settled_at = stored.at("settledAt").as_int64();
    EXPECT_GT(settled_at, 1700000000000);  // the core's clock, not the caller's 1
    EXPECT_EQ(stored.at("rule"), "classic");
    EXPECT_EQ(stored.at("mode"), "team");
    EXPECT_EQ(stored.at("payers"), (boost::json::array{"好友2", "夜半听风"}));
    // The score is read through value_to<double>, so the check holds whether the reply carries
    // 12.75 as any numeric kind.
    EXPECT_EQ(boost::json::value_to<double>(stored.at("groups").at(0).at(1)), 12.75);
    EXPECT_EQ(stored.at("groups").at(1).at(0), "好友3");

    // A second call, another verdict: the stored one stands and the file is untouched.
    const auto text = file_text();
    auto second = call(R"({"gameId":5,"rule":"op-score","mode":"solo","payers":["好友3"],"groups":[]})",
                       "settle_game");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->at("changed"), false);
    EXPECT_EQ(second->at("settlement"), stored);
    EXPECT_EQ(file_text(), text);

    // The ledger: the settlement after the players, null for a game not settled.
    auto ledger = call(R"({"from":0,"to":10000})");
    ASSERT_TRUE(ledger) << ledger.error();
    const auto& games = ledger->at("games").as_array();
    ASSERT_EQ(games.size(), 2u);
    // The stored settlement and the ledger's copy may write the same number in different forms,
    // such as 30 and 3E1, so both are compared as doubles.
    EXPECT_EQ(numbers_as_doubles(games.at(0).at(5)), numbers_as_doubles(stored));
    EXPECT_TRUE(games.at(1).at(5).is_null());

    auto again = call(R"({"gameId":5,"rule":"op-score","mode":"solo","payers":[],"groups":[],"resettle":true})",
                      "settle_game");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("changed"), true);
    EXPECT_EQ(again->at("settlement").at("rule"), "op-score");
    EXPECT_EQ(again->at("settlement").at("mode"), "solo");
    EXPECT_TRUE(again->at("settlement").at("payers").as_array().empty());
    // find_in_history reads the file again, showing that the resettle reached the disk and not
    // only the reply.
    EXPECT_EQ(find_in_history(state, 5)->settlement->rule, "op-score");
}

// gameId must be a JSON integer from 1 to 2^53 − 1, so 5.0 and 9007199254740992 both fail. stake
// must be an integer from 0 to 100000000 cents, so 100.0 and the uint64 maximum fail too. 1e400 is
// beyond the largest finite double and fails the finite-score check. The unknown game 77 is
// reported only after all arguments are valid.
TEST_F(HistoryGamesTest, SettleGameArgumentsAreChecked) {
    ASSERT_TRUE(save_to_history(state, stored_game(5, 2000)));
    const std::string groups_needed = "由 [名字, 分数] 组成的数组，分数为有限的数字";
    const std::string payers_needed = "由名字（文本）组成的数组";
    const std::string stake_needed = "0 到 100000000 之间的整数（单位：分）";
    const std::string ok_rest = R"("rule":"classic","mode":"team","payers":[],"groups":[])";
    auto with = [&](const std::string& members) { return "{" + members + "}"; };
    struct Case {
        std::string args;
        std::string error;
    };
    const Case cases[] = {
        {with(ok_rest), "命令 settle_game 缺少参数 gameId"},
        {with(R"("gameId":"5",)" + ok_rest), "命令 settle_game 的参数 gameId 无效：需要1 到 9007199254740991 之间的整数"},
        {with(R"("gameId":0,)" + ok_rest), "命令 settle_game 的参数 gameId 无效：需要1 到 9007199254740991 之间的整数"},
        {with(R"("gameId":-1,)" + ok_rest), "命令 settle_game 的参数 gameId 无效：需要1 到 9007199254740991 之间的整数"},
        {with(R"("gameId":5.0,)" + ok_rest), "命令 settle_game 的参数 gameId 无效：需要1 到 9007199254740991 之间的整数"},
        {with(R"("gameId":9007199254740992,)" + ok_rest),
         "命令 settle_game 的参数 gameId 无效：需要1 到 9007199254740991 之间的整数"},
        {R"({"gameId":5,"mode":"team","payers":[],"groups":[]})", "命令 settle_game 缺少参数 rule"},
        {R"({"gameId":5,"rule":"","mode":"team","payers":[],"groups":[]})", "命令 settle_game 的参数 rule 无效：需要非空的文本"},
        {R"({"gameId":5,"rule":7,"mode":"team","payers":[],"groups":[]})", "命令 settle_game 的参数 rule 无效：需要非空的文本"},
        {R"({"gameId":5,"rule":"classic","mode":"duo","payers":[],"groups":[]})",
         "命令 settle_game 的参数 mode 无效：需要\"team\" 或 \"solo\""},
        {R"({"gameId":5,"rule":"classic","mode":"team","groups":[]})", "命令 settle_game 缺少参数 payers"},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":"白狐","groups":[]})",
         "命令 settle_game 的参数 payers 无效：需要" + payers_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":["白狐",null],"groups":[]})",
         "命令 settle_game 的参数 payers 无效：需要" + payers_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[]})", "命令 settle_game 缺少参数 groups"},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":{"a":1}})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[["a"]]})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[["a",1,2]]})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[["a","1"]]})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[["a",null]]})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[["a",1e400]]})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[[1,1]]})",
         "命令 settle_game 的参数 groups 无效：需要" + groups_needed},
        {R"({"gameId":5,"rule":"classic","mode":"team","payers":[],"groups":[],"resettle":1})",
         "命令 settle_game 的参数 resettle 无效：需要true 或 false"},
        {with(R"("gameId":5,"stake":-1,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":1.5,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":100.0,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":"100",)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":true,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":null,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":100000001,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {with(R"("gameId":5,"stake":18446744073709551615,)" + ok_rest), "命令 settle_game 的参数 stake 无效：需要" + stake_needed},
        {R"([5])", "命令 settle_game 的参数必须是 JSON 对象"},
        {R"({"gameId":77,"rule":"classic","mode":"team","payers":[],"groups":[]})", "历史记录中没有这局对局，无法结算"},
    };
    // No case may write the file, including the unknown game, which fails only after its arguments
    // are accepted.
    const auto text = file_text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto reply = call(c.args, "settle_game");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_EQ(file_text(), text);
}

// The stake is part of the verdict: stored with it, kept by a second settle,
// replaced by a resettle's, and a record settled before stakes reads as 0.
TEST_F(HistoryGamesTest, TheStakeIsSettledOnceWithTheGame) {
    // Stake follows the settlement. The first settle stores 500, a plain second settle keeps it, a
    // resettle replaces it, and a resettle without stake gives 0.
    ASSERT_TRUE(save_to_history(state, stored_game(5, 2000)));
    const std::string verdict = R"("gameId":5,"rule":"classic","mode":"solo","payers":["好友2"],"groups":[])";
    auto first = call("{" + verdict + R"(,"stake":500})", "settle_game");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->at("settlement").at("stake"), 500);
    EXPECT_EQ(find_in_history(state, 5)->settlement->stake, 500);

    auto kept = call("{" + verdict + R"(,"stake":800})", "settle_game");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->at("changed"), false);
    EXPECT_EQ(kept->at("settlement").at("stake"), 500);

    auto again = call("{" + verdict + R"(,"stake":800,"resettle":true})", "settle_game");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("settlement").at("stake"), 800);
    auto without = call("{" + verdict + R"(,"resettle":true})", "settle_game");
    ASSERT_TRUE(without) << without.error();
    EXPECT_EQ(without->at("settlement").at("stake"), 0);

    // A file written before stakes existed: its settlement has no stake member.
    {
        // Writes an older-format file by hand. The closing brace of the game's JSON is popped, a
        // settlement without a stake member is appended, and the result is wrapped in an object
        // keyed by the game id. This relies on to_json_text ending in '}'.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        GameResult g = stored_game(9, 3000);
        std::string text = to_json_text(g);
        text.pop_back();
        text += R"(,"settlement":{"rule":"classic","mode":"solo","payers":["好友2"],"groups":[],"settledAt":7}})";
        out << "{\"9\":" << text << "}";
    }
    auto old = find_in_history(state, 9);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->settlement);
    EXPECT_EQ(old->settlement->stake, 0);
    EXPECT_EQ(old->settlement->settledAt, 7);
}

// settle_games answers each game in order: an invalid or unknown game fails
// alone, the batch's resettle holds where a game brings none of its own.
TEST_F(HistoryGamesTest, SettleGamesAnswersEachGame) {
    // Games 5, 6 and 7 get time stamps 1005, 1006 and 1007. Game 6 is settled first so the batch
    // meets an already settled game.
    for (std::int64_t id : {5, 6, 7}) ASSERT_TRUE(save_to_history(state, stored_game(id, 1000 + id)));
    ASSERT_TRUE(call(R"({"gameId":6,"rule":"classic","mode":"team","payers":["好友3"],"groups":[]})", "settle_game"));
    const auto six = find_in_history(state, 6)->settlement;
    const std::string v = R"("rule":"op-score","mode":"solo","payers":["好友2"],"groups":[["好友2",1.5]])";

    // Six entries in order: 5 (new), 6 (already settled, kept), 77 (unknown), 7 with an empty
    // rule, a string that is no object, and 7 again, valid with resettle false. Game 7's second
    // entry succeeds because its first one failed and stored nothing. The error texts name
    // settle_games. The non-object entry reports a null gameId.
    auto reply = call(R"({"games":[{"gameId":5,)" + v + R"(},{"gameId":6,)" + v + R"(},{"gameId":77,)" + v +
                          R"(},{"gameId":7,"rule":"","mode":"solo","payers":[],"groups":[]},"not a game",)"
                          R"({"gameId":7,)" + v + R"(,"resettle":false}]})",
                      "settle_games");
    ASSERT_TRUE(reply) << reply.error();
    const auto& r = reply->at("results").as_array();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].at("gameId"), 5);
    EXPECT_EQ(r[0].at("changed"), true);
    EXPECT_EQ(r[0].at("settlement").at("rule"), "op-score");
    EXPECT_EQ(r[1].at("gameId"), 6);
    EXPECT_EQ(r[1].at("changed"), false);
    EXPECT_EQ(r[1].at("settlement").at("payers"), boost::json::array{"好友3"});
    EXPECT_EQ(r[2], (boost::json::object{{"gameId", 77}, {"error", "历史记录中没有这局对局，无法结算"}}));
    EXPECT_EQ(r[3], (boost::json::object{{"gameId", 7}, {"error", "命令 settle_games 的参数 rule 无效：需要非空的文本"}}));
    EXPECT_EQ(r[4], (boost::json::object{{"gameId", nullptr}, {"error", "命令 settle_games 的参数必须是 JSON 对象"}}));
    EXPECT_EQ(r[5].at("changed"), true);
    EXPECT_FALSE(reply->as_object().contains("historyNotices"));
    EXPECT_EQ(find_in_history(state, 6)->settlement, six);
    EXPECT_EQ(find_in_history(state, 7)->settlement->rule, "op-score");

    // "resettle" for the batch: every game without its own is settled again.
    auto again = call(R"({"resettle":true,"games":[{"gameId":6,)" + v + R"(},{"gameId":7,"resettle":false,)" + v +
                          R"(}]})",
                      "settle_games");
    // The batch's resettle applies to game 6, which has none of its own. Game 7's own false takes
    // precedence, so 7 is left as settled and reports changed false.
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->at("results").at(0).at("changed"), true);
    EXPECT_EQ(again->at("results").at(1).at("changed"), false);
    EXPECT_EQ(find_in_history(state, 6)->settlement->rule, "op-score");

    // The cases below fail the whole batch before any game is settled, and an empty games array
    // answers with empty results. Neither may write the file.
    const auto text = file_text();
    const struct {
        const char* args;
        const char* error;
    } bad[] = {
        {R"([])", "命令 settle_games 的参数必须是 JSON 对象"},
        {R"({})", "命令 settle_games 缺少参数 games"},
        {R"({"games":{}})", "命令 settle_games 的参数 games 无效：需要由对局的结算组成的数组"},
        {R"({"games":[],"resettle":"yes"})", "命令 settle_games 的参数 resettle 无效：需要true 或 false"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args);
        auto failed = call(c.args, "settle_games");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
    }
    auto none = call(R"({"games":[]})", "settle_games");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(boost::json::serialize(*none), R"({"results":[]})");
    EXPECT_EQ(file_text(), text);
}

}  // namespace

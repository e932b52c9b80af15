// Drives the real tallyfox-bridge executable through pipes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <boost/json.hpp>

#include "os/file_lock.hpp"
#include "lib/history.hpp"
#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// lines holds each reply line as the bridge wrote it, and replies holds the same line parsed,
// index for index. status stays -1 until it is set from the ended process.
struct BridgeRun {
    std::vector<std::string> lines;
    std::vector<boost::json::value> replies;
    int status = -1;
};

// Each run gets its own temporary folder, with the bridge's data under its data subfolder. The
// whole input is written first; finish then yields every reply line and the exit status.
BridgeRun run_bridge(const std::string& input) {
    const tallyfox_test::TempDir dir("tallyfox-bridge");
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    bridge.write(input);
    auto ended = bridge.finish();
    BridgeRun run;
    run.status = ended.status;
    for (auto& line : ended.lines) {
        // Parsing comes before the move: the other order would parse a moved-from string. A reply
        // that is not JSON throws here and fails the test.
        run.replies.push_back(boost::json::parse(line));
        run.lines.push_back(std::move(line));
    }
    return run;
}

}  // namespace

// Ten bad lines, one of them without a final newline. Each must get exactly one bad_call error
// reply, and the process must still exit with status 0.
TEST(Bridge, BadLinesGetErrorRepliesAndTheNextLineIsServed) {
    // A 10 MiB line of plain x's: far too large to be a sensible call, and not JSON either.
    std::string huge(10 * 1024 * 1024, 'x');
    const std::string input =
        "garbage\n" +
        huge + "\n" +
        "{\"id\":1,\"cmd\":\"\xff\xfe\"}\n"
        "{\"id\":2}\n"
        "{\"id\":3,\"cmd\":5}\n"
        "{\"id\":4,\"cmd\":\"check_connection\",\"args\":[]}\n"
        "[1,2]\n"
        "{\"id\":{\"nested\":[1]},\"cmd\":\"no_such_command\"}\n"
        "{\"id\":\"r\",\"cmd\":\"resize_window\",\"args\":{\"height\":-1}}\n"
        "{\"id\":\"last\",\"cmd\":\"Resize_window\"}";  // no final newline
    auto run = run_bridge(input);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // Ten replies for ten lines shows that the last line, cut off by the end of input rather than
    // a newline, is still served.
    ASSERT_EQ(run.replies.size(), 10u);
    std::map<std::string, int> by_id;
    int null_ids = 0;
    for (auto& r : run.replies) {
        auto& o = r.as_object();
        ASSERT_TRUE(o.contains("error")) << boost::json::serialize(r);
        ASSERT_TRUE(o.at("error").is_string());
        EXPECT_EQ(o.at("kind"), "bad_call") << boost::json::serialize(r);
        EXPECT_FALSE(o.contains("ok"));
        // A line that does not parse as an object cannot carry an id, so its reply's id is null.
        if (o.at("id").is_null())
            ++null_ids;
        else
            by_id[boost::json::serialize(o.at("id"))]++;
    }
    // garbage, the huge line, invalid UTF-8 and the array cannot name an id.
    EXPECT_EQ(null_ids, 4);
    // Keys are serialized ids, so the number 2 is "2" and the string r is "\"r\"". The misspelled
    // Resize_window is refused like an unknown command, so command names are matched with case
    // kept.
    for (const char* id : {"2", "3", "4", "{\"nested\":[1]}", "\"r\"", "\"last\""})
        EXPECT_EQ(by_id[id], 1) << id;
}

// A caller matches replies by id: the id comes back as the caller wrote it,
// and every reply is JSON that any reader accepts.
TEST(Bridge, IdsComeBackExactlyAsSent) {
    // deep_args nests 40 arrays and deeper nests 5000. They are passed as an extra meta member
    // beside the id.
    std::string deep_args;
    for (int i = 0; i < 40; ++i) deep_args += "[";
    for (int i = 0; i < 40; ++i) deep_args += "]";
    std::string deeper;
    for (int i = 0; i < 5000; ++i) deeper += "[";
    for (int i = 0; i < 5000; ++i) deeper += "]";
    struct Case {
        std::string id_sent;
        std::string id_back;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"1e400", "1e400", ""},
        {"-1e400", "-1e400", ""},
        {"18446744073709551617", "18446744073709551617", ""},
        {"123456789012345678901234567890", "123456789012345678901234567890", ""},
        {"9223372036854775807", "9223372036854775807", ""},
        {"-0", "-0", ""},
        {"1.50", "1.50", ""},
        {"2E+3", "2E+3", ""},
        {R"("a\"b\u00e9")", "\"a\\\"bé\"", ""},
        {R"({"k":[1e400]})", "null", ""},
        {"7", "7", ",\"meta\":" + deep_args},
        {"8", "8", ",\"meta\":" + deeper},
        {R"("s")", R"("s")", ",\"meta\":" + deeper},
    };
    std::string input;
    for (const auto& c : cases)
        input += "{\"id\":" + c.id_sent + ",\"cmd\":\"resize_window\",\"args\":{\"height\":-1}" + c.rest + "}\n";
    auto run = run_bridge(input);
    ASSERT_EQ(run.lines.size(), cases.size());
    std::multiset<std::string> heads;
    for (const auto& line : run.lines) {
        SCOPED_TRACE(line.substr(0, 200));
        // Both spellings are searched so that no reply writes an overflowing number as a
        // non-standard token.
        EXPECT_EQ(line.find("Infinity"), std::string::npos);
        EXPECT_EQ(line.find("inf"), std::string::npos);
        heads.insert(line.substr(0, line.find(",\"error\":")));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id_sent);
        // Every id sent here is distinct, so each expected head must occur exactly once.
        EXPECT_EQ(heads.count("{\"id\":" + c.id_back), 1u);
    }
}

// Run with no window at all, a well-formed resize reaches the command and fails there.
TEST(Bridge, ResizeWithoutWindowFailsWithText) {
    auto run = run_bridge("{\"id\":1,\"cmd\":\"resize_window\",\"args\":{\"height\":500}}\n");
    ASSERT_EQ(run.replies.size(), 1u);
    const auto& o = run.replies[0].as_object();
    EXPECT_EQ(o.at("id"), 1);
    ASSERT_TRUE(o.contains("error"));
    // The error text as it always was, the failure's kind beside it.
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], "{\"id\":1,\"error\":\"没有可调整的窗口\",\"kind\":\"internal\"}");
}

// With empty input the bridge writes nothing and exits with status 0.
TEST(Bridge, EmptyInputExitsCleanly) {
    auto run = run_bridge("");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(run.replies.empty());
}

// The ledger's command is served from the program's own table: the stored
// games of a range, from the history file in the bridge's data folder.
TEST(Bridge, HistoryGamesComeFromTheHistoryFile) {
    // The history file is written before the bridge starts, inside the data folder the bridge is
    // given.
    const tallyfox_test::TempDir dir("tallyfox-bridge");
    const fs::path folder = dir.path() / "data" / "com.quillon.tallyfox";
    fs::create_directories(folder);
    const std::string player =
        R"({"summonerName":"白狐","championId":1,"damage":10,"damageTaken":20,"goldEarned":30,)"
        R"("kills":1,"deaths":2,"assists":3,"floor":1,"isFriend":true,"isMe":false})";
    // Builds one record keyed by its id, whose gameId equals that key. ts becomes its timestamp.
    auto game = [&](const char* id, const char* ts) {
        return std::string("\"") + id + "\":{\"gameId\":" + id + R"(,"gameMode":"ARAM","gameDuration":60,)" +
               "\"timestamp\":" + ts + ",\"players\":[" + player + R"(],"hasAccurateFloors":true})";
    };
    // Ids 11, 12 and 13 get timestamps 100, 300 and 200, so the file's order differs from time
    // order.
    std::ofstream(folder / "game_history.json") << "{" << game("11", "100") << "," << game("12", "300") << ","
                                                << game("13", "200") << "}";
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    // The second call leaves out to, so it must fail with an error naming that argument.
    bridge.write("{\"id\":1,\"cmd\":\"get_history_games\",\"args\":{\"from\":100,\"to\":300}}\n"
                 "{\"id\":2,\"cmd\":\"get_history_games\",\"args\":{\"from\":100}}\n");
    auto ended = bridge.finish();
    ASSERT_EQ(ended.lines.size(), 2u);
    std::map<std::int64_t, boost::json::object> by_id;
    for (const auto& line : ended.lines) {
        auto o = boost::json::parse(line).as_object();
        by_id[o.at("id").as_int64()] = o;
    }
    ASSERT_TRUE(by_id[1].contains("ok")) << boost::json::serialize(by_id[1]);
    const auto& reply = by_id[1].at("ok").as_object();
    // stored counts all three records, while games holds only those in the range. From 100 to 300,
    // game 11 (at 100) and game 13 (at 200) are served but game 12 (at 300) is not. Game 13 comes
    // first, the later timestamp ahead.
    EXPECT_EQ(reply.at("stored").as_int64(), 3);
    const auto& games = reply.at("games").as_array();
    ASSERT_EQ(games.size(), 2u);
    // Each game is a compact row: id, mode, duration and timestamp, then the players as arrays,
    // then two trailing members that are null here. Index 5 is the settlement, as the tests
    // further down read it.
    EXPECT_EQ(boost::json::serialize(games[0]), R"([13,"ARAM",60,200,[["白狐",10,20,30,1,2,3,1,1]],null,null])");
    EXPECT_EQ(games[1].at(0).as_int64(), 11);
    EXPECT_EQ(by_id[2].at("error").as_string(), "命令 get_history_games 缺少参数 to");
}

namespace {

// Writes depth copies of open, then inner, then depth copies of close. For example nested("[",
// "]", 2, "0") gives [[0]]. An empty close gives a line that is cut short. Reserving once keeps
// the million-level cases from reallocating over and over.
std::string nested(const std::string& open, const std::string& close, std::size_t depth,
                   const std::string& inner = "") {
    std::string out;
    out.reserve((open.size() + close.size()) * depth + inner.size());
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += inner;
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
}

}  // namespace

// Whatever a line's nesting or size, it gets one reply naming its id where the
// line is JSON, and the next line is served: the reader of a line must not
// recurse once per level.
TEST(Bridge, EveryNestingAndSizeGetsOneReply) {
    // too_deep is for lines nested past the limit, not_object is for lines that never form a JSON
    // object, and served proves that the call reached resize_window.
    const std::string too_deep = "无效的请求：嵌套层数过多";
    const std::string not_object = "无效的请求：每行必须是一个 JSON 对象";
    const std::string served = "命令 resize_window 的参数 height 无效：需要0 到 4294967295 之间的整数";
    const std::string call = R"("cmd":"resize_window","args":{"height":-1})";
    struct Case {
        std::string name;
        std::string line;
        std::string id_back;
        std::string error;
    };
    // Counting the outer object, 64 arrays make 65 levels and are refused, while 63 arrays make 64
    // and are served. A 20 MiB string (20u << 20) and a million flat members are served, so size
    // alone does not refuse a line.
    const std::vector<Case> cases = {
        {"arrays 200000 deep (400 KB)", R"({"id":1,"a":)" + nested("[", "]", 200000) + "}", "1", too_deep},
        {"objects 1000000 deep (6 MB)", R"({"id":"o","a":)" + nested(R"({"k":)", "}", 1000000, "0") + "}",
         R"("o")", too_deep},
        {"id after the deep member", R"({"a":)" + nested("[", "]", 300000) + R"(,"id":3})", "3", too_deep},
        {"escaped id key", R"({"\u0069d":4,"a":)" + nested("[", "]", 100000) + "}", "4", too_deep},
        {"object id beside a deep member", R"({"id":{"n":[5]},"a":)" + nested("[", "]", 100000) + "}",
         R"({"n":[5]})", too_deep},
        {"deep id", R"({"id":)" + nested("[", "]", 100000) + "}", "null", too_deep},
        {"65 levels", R"({"id":6,)" + call + R"(,"a":)" + nested("[", "]", 64) + "}", "6", too_deep},
        {"64 levels are served", R"({"id":7,)" + call + R"(,"a":)" + nested("[", "]", 63) + "}", "7", served},
        {"deep and cut short", R"({"id":8,"a":)" + nested("[", "", 200000), "null", not_object},
        {"deep with a bad byte inside", R"({"id":9,"a":)" + nested("[", "]", 100000, "\"\xff\"") + "}",
         "null", not_object},
        {"deep array at the top", nested("[", "]", 200000, R"({"id":10})"), "null", not_object},
        {"deep closers only", R"({"id":11})" + std::string(200000, ']'), "null", not_object},
        {"20 MB string", R"({"id":12,)" + call + R"(,"pad":")" + std::string(20u << 20, 'x') + "\"}", "12",
         served},
        {"1000000 flat members", R"({"id":13,)" + call + R"(,"pad":[)" + nested("0,", "", 1000000, "0") + "]}",
         "13", served},
    };
    // A normal call with the id next-i follows every case line, to show that the line after it is
    // still read and answered.
    std::string input;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        input += cases[i].line + "\n";
        input += R"({"id":"next-)" + std::to_string(i) + R"(",)" + call + "}\n";
    }
    auto run = run_bridge(input);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // Exactly two replies per case: a bad line must never be answered twice or swallow its
    // neighbour's reply.
    ASSERT_EQ(run.replies.size(), 2 * cases.size());
    std::multimap<std::string, std::string> errors_by_id;
    for (const auto& r : run.replies)
        errors_by_id.emplace(boost::json::serialize(r.at("id")), std::string(r.at("error").as_string()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string next = "\"next-" + std::to_string(i) + "\"";
        ASSERT_EQ(errors_by_id.count(next), 1u);
        EXPECT_EQ(errors_by_id.find(next)->second, served);
        // Replies with a null id cannot be tied to their line, so they are checked together below
        // as a multiset.
        if (cases[i].id_back == "null") continue;
        ASSERT_EQ(errors_by_id.count(cases[i].id_back), 1u);
        EXPECT_EQ(errors_by_id.find(cases[i].id_back)->second, cases[i].error);
    }
    const auto nulls = errors_by_id.equal_range("null");
    std::multiset<std::string> null_errors;
    for (auto it = nulls.first; it != nulls.second; ++it) null_errors.insert(it->second);
    std::multiset<std::string> expected_null_errors;
    for (const auto& c : cases)
        if (c.id_back == "null") expected_null_errors.insert(c.error);
    // The expected null-id errors are four not_object and one too_deep, from the deep id. Equality
    // of the multisets checks the counts as well as the texts.
    EXPECT_EQ(null_errors, expected_null_errors);
}

namespace {

// A history of `count` games (ids 1..count) in the program's compact form, and
// where each record's key stands in it.
struct BigHistory {
    // The whole history as JSON text, in the program's compact form.
    std::string text;
    // The offset of each record's opening key quote, just after the comma that precedes it.
    std::map<std::int64_t, std::size_t> key_at;
};

// Builds games 1 to count, each with timestamp 1000 + id and a single player. Record 1's key
// starts at offset 1, right after the opening brace.
BigHistory big_history(int count) {
    const std::string player =
        R"({"summonerName":"白狐","championId":1,"damage":10,"damageTaken":20,"goldEarned":30,)"
        R"("kills":1,"deaths":2,"assists":3,"floor":1,"isFriend":true,"isMe":false})";
    BigHistory h;
    h.text = "{";
    for (int id = 1; id <= count; ++id) {
        if (id > 1) h.text += ',';
        h.key_at[id] = h.text.size();
        const std::string n = std::to_string(id);
        h.text += "\"" + n + "\":{\"gameId\":" + n + R"(,"gameMode":"ARAM","gameDuration":60,"timestamp":)" +
                  std::to_string(1000 + id) + ",\"players\":[" + player + R"(],"hasAccurateFloors":true})";
    }
    h.text += "}";
    return h;
}

// Binary mode keeps the bytes exactly as stored, so the damaged copy can be compared with the text
// that was written.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// settle_games' arguments: the same verdict for each game.
boost::json::object settle_args(std::initializer_list<std::int64_t> ids) {
    // Every game gets the same verdict: one payer and a single group scoring 30.
    boost::json::array games;
    for (auto id : ids)
        games.push_back({{"gameId", id},
                         {"rule", "classic"},
                         {"mode", "team"},
                         {"payers", boost::json::array{"白狐"}},
                         {"groups", boost::json::array{boost::json::array{"白狐", 30}}}});
    return {{"games", std::move(games)}};
}

// rfind with position 0 tests the prefix only, so any suffix after damaged- counts as a copy.
std::vector<fs::path> damaged_copies(const fs::path& folder) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("game_history.json.damaged-", 0) == 0) out.push_back(e.path());
    return out;
}

// SetUp creates the folder the bridge reads, under the data folder it is given.
class BridgeHistory : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    // The range 0 to 1,000,000 covers every timestamp used here: 1001 to 6000 from big_history,
    // and 5 from the direct save.
    boost::json::object ledger(tallyfox_test::BridgeProcess& bridge) {
        return bridge.call("get_history_games", {{"from", 0}, {"to", 1'000'000}});
    }
    const tallyfox_test::TempDir dir{"tallyfox-bridge"};
    const fs::path folder = dir.path() / "data" / "com.quillon.tallyfox";
    const fs::path file = folder / "game_history.json";
};

}  // namespace

// Damaged 5,000-game files through the bridge: the readable games are served
// with the notice, the original bytes are kept, and a later save keeps every
// readable game.
TEST_F(BridgeHistory, DamagedFilesServeTheReadableGamesWithTheNotice) {
    const BigHistory h = big_history(5000);
    // The search starts at the record's own key, so only that record's first match changes. For
    // example, edit(2500, ...) alters record 2500's damage and nothing before it.
    auto edit = [&](std::int64_t id, const std::string& from, const std::string& to) {
        std::string t = h.text;
        const auto at = t.find(from, h.key_at.at(id));
        t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        std::int64_t readable;
        std::int64_t unreadable;  // -1: not damaged, no notice
    };
    // Cut off 60 bytes into record 3000's key leaves 2999 whole records and one broken one. A
    // byte-order mark is no damage. A copy of record 17, cut up to just before record 18's comma,
    // is added as a duplicate member. Garbage after the end keeps all 5000 records but still
    // raises a notice, counting 0 unreadable.
    const Case cases[] = {
        {"one bad number", edit(2500, "\"damage\":10", "\"damage\":1O"), 4999, 1},
        {"cut off", h.text.substr(0, h.key_at.at(3000) + 60), 2999, 1},
        {"byte-order mark", "\xef\xbb\xbf" + h.text, 5000, -1},
        {"key differs from its gameId", edit(1234, "\"1234\":", "\"99999\":"), 4999, 1},
        {"duplicate member", h.text.substr(0, h.text.size() - 1) + "," + h.text.substr(h.key_at.at(17),
                             h.key_at.at(18) - h.key_at.at(17) - 1) + "}", 5000, 1},
        {"garbage after the end", h.text + "\n\x01garbage", 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the folder between cases removes the previous case's damaged copy, so each case
        // counts only its own.
        std::vector<fs::path> old;
        for (auto& e : fs::directory_iterator(folder)) old.push_back(e.path());
        for (const auto& f : old) fs::remove(f);
        std::ofstream(file, std::ios::binary) << c.text;
        {
            tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
            auto reply = ledger(bridge);
            ASSERT_TRUE(reply.contains("ok")) << boost::json::serialize(reply);
            const auto& ok = reply.at("ok").as_object();
            EXPECT_EQ(ok.at("stored").as_int64(), c.readable);
            EXPECT_EQ(static_cast<std::int64_t>(ok.at("games").as_array().size()), c.readable);
            const auto copies = damaged_copies(folder);
            if (c.unreadable < 0) {
                EXPECT_FALSE(ok.contains("historyNotices"));
                EXPECT_TRUE(copies.empty());
                continue;
            }
            ASSERT_EQ(copies.size(), 1u);
            // The copy holds the damaged bytes exactly as they were written.
            EXPECT_EQ(read_bytes(copies[0]), c.text);
            const auto& notice = ok.at("historyNotices").as_array().at(0).as_object();
            EXPECT_EQ(notice.at("unreadable").as_int64(), c.unreadable);
            EXPECT_EQ(notice.at("copy").as_string(), copies[0].filename().string());
            EXPECT_NE(std::string(notice.at("text").as_string()).find(copies[0].filename().string()),
                      std::string::npos);
            // A stored game is served from the readable records too.
            auto one = bridge.call("get_game_result", {{"gameId", 4000}});
            // Game 4000 is among the readable records in every case except cut off, where only
            // 2999 remain. That case is exempt.
            ASSERT_TRUE(c.readable < 4000 || one.contains("ok")) << boost::json::serialize(one);

            // Settled on the damaged file as a save writes it: every readable
            // game kept, the one copy of the original bytes left as it is.
            auto batch = bridge.call("settle_games", settle_args({1, 99999}));
            ASSERT_TRUE(batch.contains("ok")) << boost::json::serialize(batch);
            const auto& results = batch.at("ok").at("results").as_array();
            ASSERT_EQ(results.size(), 2u);
            EXPECT_EQ(results[0].at("gameId"), 1);
            EXPECT_EQ(results[0].at("changed"), true);
            EXPECT_EQ(results[0].at("settlement").at("payers"), boost::json::array{"白狐"});
            EXPECT_EQ(results[1], (boost::json::object{{"gameId", 99999}, {"error", "历史记录中没有这局对局，无法结算"}}));
            // The batch reply carries the notice exactly when the file was damaged.
            EXPECT_EQ(batch.at("ok").as_object().contains("historyNotices"), c.unreadable >= 0);
            auto single = bridge.call("settle_game", settle_args({2}).at("games").at(0).as_object());
            ASSERT_TRUE(single.contains("ok")) << boost::json::serialize(single);
            EXPECT_EQ(single.at("ok").at("changed"), true);
            // Saving must not add a second copy or rewrite the first; the BOM case never makes
            // one.
            EXPECT_EQ(damaged_copies(folder).size(), c.unreadable >= 0 ? 1u : 0u);
            if (c.unreadable >= 0) EXPECT_EQ(read_bytes(copies[0]), c.text);
            auto settled = ledger(bridge);
            ASSERT_TRUE(settled.contains("ok")) << boost::json::serialize(settled);
            EXPECT_EQ(settled.at("ok").at("stored").as_int64(), c.readable);
            std::size_t with_settlement = 0;
            for (const auto& g : settled.at("ok").at("games").as_array()) {
                const bool is_settled = !g.at(5).is_null();
                with_settlement += is_settled;
                // Only games 1 and 2 may have a non-null settlement at index 5. Every other
                // readable game must come through the saves unsettled.
                EXPECT_EQ(is_settled, g.at(0) == 1 || g.at(0) == 2) << g.at(0);
            }
            EXPECT_EQ(with_settlement, 2u);
        }
        // The next save (by another user of the file) keeps every readable game.
        tallyfox_lib::AppState state;
        state.set_history_path(file);
        tallyfox_lib::GameResult g;
        g.gameId = 900000;
        g.timestamp = 5;
        ASSERT_TRUE(tallyfox_lib::save_to_history(state, g));
        tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
        auto after = ledger(bridge);
        ASSERT_TRUE(after.contains("ok")) << boost::json::serialize(after);
        EXPECT_EQ(after.at("ok").at("stored").as_int64(), c.readable + 1);
        // After this save the notice is still reported whenever the file was damaged.
        EXPECT_EQ(after.at("ok").as_object().contains("historyNotices"), c.unreadable >= 0);
        EXPECT_EQ(damaged_copies(folder).size(), c.unreadable >= 0 ? 1u : 0u);
    }
}

// A folder in the file's place: every history command fails with the file's
// name and the reason, and nothing is moved or written.
TEST_F(BridgeHistory, AFolderInTheFilesPlaceIsAReadErrorByName) {
    // A folder stands where the history file belongs.
    fs::create_directories(file);
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    // All four history commands must fail with this same text, with kind history_read_failed. The
    // folder stays a folder and no damaged copy is made.
    const std::string expected = "无法读取历史记录文件 " + file.string() + "：该位置是一个文件夹";
    EXPECT_EQ(ledger(bridge).at("error").as_string(), expected);
    EXPECT_EQ(bridge.call("get_game_result", {{"gameId", 1}}).at("error").as_string(), expected);
    EXPECT_EQ(bridge.call("settle_game", settle_args({1}).at("games").at(0).as_object()).at("error").as_string(),
              expected);
    EXPECT_EQ(bridge.call("settle_games", settle_args({1, 2})).at("error").as_string(), expected);
    EXPECT_EQ(bridge.call("get_game_result", {{"gameId", 1}}).at("kind"), "history_read_failed");
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(damaged_copies(folder).empty());
}

// The history file as a symbolic link to a file elsewhere: served through it,
// and a save leaves the link a link.
TEST_F(BridgeHistory, ASymbolicLinkIsReadAndWrittenThrough) {
    const BigHistory h = big_history(50);
    const fs::path target = dir.path() / "elsewhere.json";
    std::ofstream(target, std::ios::binary) << h.text;
    // The history path is a link to a file holding 50 games.
    fs::create_symlink(target, file);
    tallyfox_lib::AppState state;
    state.set_history_path(file);
    tallyfox_lib::GameResult g;
    g.gameId = 77777;
    ASSERT_TRUE(tallyfox_lib::save_to_history(state, g));
    EXPECT_TRUE(fs::is_symlink(file));
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    EXPECT_EQ(ledger(bridge).at("ok").at("stored").as_int64(), 51);
    // The link is still a link, and the target now holds 51 games, so the save wrote through the
    // link rather than replacing it.
    EXPECT_EQ(tallyfox_lib::load_history(target).size(), 51u);
}

// Another process holds the history for 15 s: a command that needs the lock
// gives up after its limit with the busy text, while commands that do not
// touch the history are answered at once; once the holder lets go, it works.
TEST_F(BridgeHistory, AHolderOfTheLockDelaysOnlyHistoryCommandsAndOnlyForAWhile) {
    // Damaged, so that reading it needs the other processes' lock too.
    std::ofstream(file, std::ios::binary) << big_history(20).text << "x";
    // The child writes to this pipe only once it holds the lock, so the bridge is started only
    // after the lock is taken.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        std::error_code ec;
        auto lock = tallyfox_lib::os::FileLock::acquire(tallyfox_lib::history_lock_path(file), ec);
        // If the child cannot take the lock it exits with status 2, which the status check at the
        // end catches.
        if (!lock) ::_exit(2);
        (void)!::write(ready[1], "r", 1);
        ::sleep(15);
        ::_exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);

    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    // The two history calls are sent before the calls that never touch the history.
    for (int i = 0; i < 2; ++i) bridge.send("h" + std::to_string(i), "get_history_games", {{"from", 0}, {"to", 10}});
    bridge.send("u", "no_such_command");
    bridge.send("w", "resize_window", {{"height", 300}});
    // The two others come first, though sent last: they wait on nothing.
    std::vector<std::string> order;
    std::map<std::string, boost::json::object> replies;
    for (int i = 0; i < 4; ++i) {
        // 40 s per reply is longer than the holder's 15 s sleep, so a call waiting for the lock
        // still gets its reply.
        auto reply = bridge.receive(std::chrono::seconds(40));
        const std::string id(reply.at("id").as_string());
        order.push_back(id);
        replies[id] = reply;
    }
    // The first two replies, in either order, are the unknown command and the resize, though they
    // were sent last.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"u", "w"}));
    for (int i = 0; i < 2; ++i)
    {
        // Both history calls end with the busy text rather than waiting out the holder.
        EXPECT_EQ(replies["h" + std::to_string(i)].at("error").as_string(),
                  "历史记录正被另一个 Tallyfox 使用，请稍后再试");
        EXPECT_EQ(replies["h" + std::to_string(i)].at("kind"), "history_busy");
    }
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto after = ledger(bridge);
    ASSERT_TRUE(after.contains("ok")) << boost::json::serialize(after);
    // The appended x damages only the text after the end, so all 20 games are read once the lock
    // is free.
    EXPECT_EQ(after.at("ok").at("stored").as_int64(), 20);
}

// Drives the real tallyfox-bridge executable through pipes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <set>
#include <sstream>

#include <boost/json.hpp>

#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Raw output lines and their parsed replies, kept in the same order. `status` is the process
// status that the WIFEXITED and WEXITSTATUS macros read.
struct BridgeRun {
    std::vector<std::string> lines;
    std::vector<boost::json::value> replies;
    int status = -1;
};

// Starts the bridge with a fresh temporary data folder, writes all of `input`, then collects the
// exit status and output lines. Every output line is parsed as JSON, and boost::json::parse throws
// if a line is not JSON.
BridgeRun run_bridge(const std::string& input) {
    const tallyfox_test::TempDir dir("tallyfox-bridge");
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    bridge.write(input);
    auto ended = bridge.finish();
    BridgeRun run;
    run.status = ended.status;
    for (auto& line : ended.lines) {
        run.replies.push_back(boost::json::parse(line));
        run.lines.push_back(std::move(line));
    }
    return run;
}

}  // namespace

TEST(Bridge, BadLinesGetErrorRepliesAndTheNextLineIsServed) {
    // A 10 MiB line, sent without any JSON structure.
    std::string huge(10 * 1024 * 1024, 'x');
    // Ten lines: garbage, the huge line, invalid UTF-8 as the command, no cmd, a numeric cmd, args
    // given as an array, a top-level array, an object id with an unknown command, a negative
    // height, and a wrongly capitalized name with no final newline.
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
    // Exactly one reply per line, including the last line, which has no newline.
    ASSERT_EQ(run.replies.size(), 10u);
    std::map<std::string, int> by_id;
    int null_ids = 0;
    for (auto& r : run.replies) {
        auto& o = r.as_object();
        ASSERT_TRUE(o.contains("error")) << boost::json::serialize(r);
        ASSERT_TRUE(o.at("error").is_string());
        EXPECT_FALSE(o.contains("ok"));
        if (o.at("id").is_null())
            ++null_ids;
        else
            by_id[boost::json::serialize(o.at("id"))]++;
    }
    // garbage, the huge line, invalid UTF-8 and the array cannot name an id.
    EXPECT_EQ(null_ids, 4);
    // The other six lines each name an id, and each of those ids is answered exactly once: 4 + 6 =
    // 10.
    for (const char* id : {"2", "3", "4", "{\"nested\":[1]}", "\"r\"", "\"last\""})
        EXPECT_EQ(by_id[id], 1) << id;
}

// A caller matches replies by id: the id comes back as the caller wrote it,
// and every reply is JSON that any reader accepts.
TEST(Bridge, IdsComeBackExactlyAsSent) {
    // 40 levels of nested arrays, and 5000 levels in `deeper`. These go in an ignored `meta` field
    // to show that nesting depth does not stop a reply.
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
    // Numbers come back spelled exactly as sent: 1e400 beyond double range, integers past 64 bits,
    // -0, 1.50 and 2E+3. An escaped string comes back with é as the character itself. An object id
    // holding 1e400 comes back as null.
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
        // No reply may contain a spelling of infinity, which strict JSON readers refuse.
        EXPECT_EQ(line.find("Infinity"), std::string::npos);
        EXPECT_EQ(line.find("inf"), std::string::npos);
        // The head is the text before ,"error":, that is, {"id": followed by the id exactly as
        // written.
        heads.insert(line.substr(0, line.find(",\"error\":")));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id_sent);
        EXPECT_EQ(heads.count("{\"id\":" + c.id_back), 1u);
    }
}

// The height is valid, but the bridge has no window, so the reply must still be an error with the
// caller's id.
TEST(Bridge, ResizeWithoutWindowFailsWithText) {
    auto run = run_bridge("{\"id\":1,\"cmd\":\"resize_window\",\"args\":{\"height\":500}}\n");
    ASSERT_EQ(run.replies.size(), 1u);
    const auto& o = run.replies[0].as_object();
    EXPECT_EQ(o.at("id"), 1);
    ASSERT_TRUE(o.contains("error"));
}

// With no input at all, the bridge sends nothing and exits with status 0.
TEST(Bridge, EmptyInputExitsCleanly) {
    auto run = run_bridge("");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(run.replies.empty());
}

// The ledger's command is served from the program's own table: the stored
// games of a range, from the history file in the bridge's data folder.
TEST(Bridge, HistoryGamesComeFromTheHistoryFile) {
    const tallyfox_test::TempDir dir("tallyfox-bridge");
    // The history file sits in the com.quillon.tallyfox folder under the data folder passed to the
    // bridge. The three games are keyed by id, with timestamps 100, 300 and 200.
    const fs::path folder = dir.path() / "data" / "com.quillon.tallyfox";
    fs::create_directories(folder);
    const std::string player =
        R"({"summonerName":"白狐","championId":1,"damage":10,"damageTaken":20,"goldEarned":30,)"
        R"("kills":1,"deaths":2,"assists":3,"floor":1,"isFriend":true,"isMe":false})";
    auto game = [&](const char* id, const char* ts) {
        return std::string("\"") + id + "\":{\"gameId\":" + id + R"(,"gameMode":"ARAM","gameDuration":60,)" +
               "\"timestamp\":" + ts + ",\"players\":[" + player + R"(],"hasAccurateFloors":true})";
    };
    std::ofstream(folder / "game_history.json") << "{" << game("11", "100") << "," << game("12", "300") << ","
                                                << game("13", "200") << "}";
    tallyfox_test::BridgeProcess bridge(TALLYFOX_BRIDGE_PATH, dir.path() / "data");
    // The first request asks for timestamps from 100 to 300. The second leaves out `to`.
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
    // `stored` counts every game in the file. The range returns game 13 (timestamp 200) and then
    // game 11 (timestamp 100). Game 12, at exactly 300, is left out.
    EXPECT_EQ(reply.at("stored").as_int64(), 3);
    const auto& games = reply.at("games").as_array();
    ASSERT_EQ(games.size(), 2u);
    // Each game comes back as one compact array, with its players nested as arrays.
    EXPECT_EQ(boost::json::serialize(games[0]), R"([13,"ARAM",60,200,[["白狐",10,20,30,1,2,3,1,1]],null])");
    EXPECT_EQ(games[1].at(0).as_int64(), 11);
    // The missing `to` is refused with text naming the command and the argument.
    EXPECT_EQ(by_id[2].at("error").as_string(), "命令 get_history_games 缺少参数 to");
}

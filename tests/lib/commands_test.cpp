/*
 * Checks the command table and dispatcher. decode_call matches a command name exactly and checks
 * each declared argument's kind against the JSON before any handler could run. Dispatcher runs
 * handlers away from the caller's thread and hands each result, success or failure, to that call's
 * own callback. wait_idle waits for outstanding calls. The test handlers echo their decoded
 * argument and bump an optional shared counter, so a test can prove that a refused call ran
 * nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/json.hpp>

#include "lib/commands.hpp"

using namespace tallyfox_lib;

namespace {

// The optional counter is captured by every handler, and each handler run increments it. Without a
// counter, nothing is counted.
CommandTable test_table(std::atomic<int>* runs = nullptr) {
    CommandTable t;
    t.add({"get_game_result", {{"gameId", ArgKind::Int64}},
           [runs](CommandContext&, const CommandArgs& a) -> Result<Json> {
               if (runs) ++*runs;
               return Json(a.get("gameId"));
           }});
    t.add({"resize_window", {{"height", ArgKind::UInt32}},
           [runs](CommandContext&, const CommandArgs& a) -> Result<Json> {
               if (runs) ++*runs;
               return Json(a.get("height"));
           }});
    t.add({"check_connection", {}, [runs](CommandContext&, const CommandArgs&) -> Result<Json> {
               if (runs) ++*runs;
               return Json("名字");
           }});
    return t;
}

}  // namespace

TEST(Commands, ArgumentDecoding) {
    struct Case {
        const char* cmd;
        const char* args;
        bool ok;
        std::int64_t value;
    };
    // Int64 takes the full signed range but refuses 2^63. It also refuses any number written with
    // a fraction or exponent, even 1.0 and 1e2, and refuses text, booleans, null and a missing
    // key. Extra keys are ignored. UInt32 takes 0 through 4294967295 and refuses 2^32, negatives
    // and fractions.
    const Case cases[] = {
        {"get_game_result", R"({"gameId":-1})", true, -1},
        {"get_game_result", R"({"gameId":9223372036854775807})", true, INT64_MAX},
        {"get_game_result", R"({"gameId":-9223372036854775808})", true, INT64_MIN},
        {"get_game_result", R"({"gameId":9223372036854775808})", false, 0},
        {"get_game_result", R"({"gameId":1.5})", false, 0},
        {"get_game_result", R"({"gameId":1.0})", false, 0},
        {"get_game_result", R"({"gameId":1e2})", false, 0},
        {"get_game_result", R"({"gameId":"12"})", false, 0},
        {"get_game_result", R"({"gameId":true})", false, 0},
        {"get_game_result", R"({"gameId":null})", false, 0},
        {"get_game_result", R"({})", false, 0},
        {"get_game_result", R"({"gameId":7,"extra":"x"})", true, 7},
        {"resize_window", R"({"height":0})", true, 0},
        {"resize_window", R"({"height":4294967295})", true, 4294967295LL},
        {"resize_window", R"({"height":4294967296})", false, 0},
        {"resize_window", R"({"height":-1})", false, 0},
        {"resize_window", R"({"height":300.5})", false, 0},
        {"check_connection", R"({"anything":[1,2]})", true, 0},
    };
    const auto table = test_table();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
        auto decoded = decode_call(table, c.cmd, boost::json::parse(c.args));
        ASSERT_EQ(decoded.ok(), c.ok);
        if (c.ok) {
            // check_connection declares no arguments, so for it this loop checks nothing.
            for (const auto& a : decoded->spec->args) EXPECT_EQ(decoded->args.get(a.key), c.value);
        } else {
            // The text names the argument key and the command.
            const auto key = std::string(c.cmd) == "resize_window" ? "height" : "gameId";
            EXPECT_NE(decoded.error().find(key), std::string::npos) << decoded.error();
            EXPECT_NE(decoded.error().find(c.cmd), std::string::npos) << decoded.error();
        }
    }
}

TEST(Commands, NamesAreExactAndCaseSensitive) {
    const auto table = test_table();
    // A wrong case, a trailing space, all capitals and the empty name must each miss the table.
    for (const char* name : {"Check_connection", "check_connection ", "CHECK_CONNECTION", ""}) {
        SCOPED_TRACE(name);
        auto decoded = decode_call(table, name, boost::json::object{});
        ASSERT_FALSE(decoded);
    }
}

TEST(Commands, DispatcherRunsOffTheCallerThreadAndBadCallsRunNothing) {
    std::atomic<int> runs{0};
    AppState state;
    Dispatcher d(test_table(&runs), state, 4);
    const auto caller = std::this_thread::get_id();

    std::promise<std::thread::id> ran_on;
    CommandTable t;
    d.call("check_connection", boost::json::object{}, [&](Result<Json> r) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value(), Json("名字"));
        ran_on.set_value(std::this_thread::get_id());
    });
    // The reply came from a thread other than the test's own.
    EXPECT_NE(ran_on.get_future().get(), caller);

    std::promise<std::string> err;
    // A string gameId is refused, but the callback is still called, with the error.
    d.call("get_game_result", boost::json::parse(R"({"gameId":"1"})"),
           [&](Result<Json> r) { err.set_value(r ? "" : r.error()); });
    EXPECT_NE(err.get_future().get(), "");
    // wait_idle runs before the counter is read. Only check_connection's handler ran, so the count
    // is 1.
    d.wait_idle();
    EXPECT_EQ(runs.load(), 1);
}

// Forty overlapping calls sleep for gameId % 7 * 3 ms, so id 6 sleeps 18 ms and id 7 sleeps 0 ms,
// and replies finish out of order. Every id divisible by 5 fails: id 10 gives "失败 10", while id 3
// gives "6".
TEST(Commands, OverlappingCallsEachGetTheirOwnReply) {
    CommandTable t;
    t.add({"slow", {{"gameId", ArgKind::Int64}},
           [](CommandContext&, const CommandArgs& a) -> Result<Json> {
               std::this_thread::sleep_for(std::chrono::milliseconds(a.get("gameId") % 7 * 3));
               if (a.get("gameId") % 5 == 0) return fail(FailureKind::Internal, "失败 " + std::to_string(a.get("gameId")));
               return Json(a.get("gameId") * 2);
           }});
    AppState state;
    Dispatcher d(std::move(t), state, 4);
    std::mutex m;
    // Callbacks may run at the same time on different threads, so the mutex guards the map.
    std::map<int, std::string> replies;
    for (int i = 0; i < 40; ++i) {
        d.call("slow", boost::json::object{{"gameId", i}}, [&, i](Result<Json> r) {
            std::lock_guard lock(m);
            replies[i] = r ? boost::json::serialize(r.value()) : r.error();
        });
    }
    d.wait_idle();
    // Each call is answered once, with its own result, wherever it finished.
    ASSERT_EQ(replies.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(replies[i], i % 5 == 0 ? "失败 " + std::to_string(i) : std::to_string(i * 2));
}

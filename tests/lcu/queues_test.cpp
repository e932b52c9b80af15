// The client's queue table, read leniently, and the reply the page takes.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lcu/queues.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;

// Builds one JSON answer covering every entry that is kept or skipped, so a single comparison
// checks all the reading rules at once.
TEST(QueueTable, EntriesWithAnIdAndANameCountTheRestAreSkipped) {
    const auto answer = boost::json::parse(R"([
        {"id":490,"name":"快速匹配","gameMode":"CLASSIC","mapId":11,"queueRewards":{}},
        {"id":1750,"name":"斗魂竞技场 三人组","gameMode":"CHERRY"},
        {"id":2000,"name":"","gameMode":"TUTORIAL"},
        {"id":2010,"gameMode":"TUTORIAL"},
        {"id":"450","name":"极地大乱斗"},
        {"id":451.0,"name":"小数"},
        {"id":-1,"name":"无队列"},
        {"id":9223372036854775808,"name":"太大"},
        {"name":"没有编号"},
        {"id":480,"name":"快速模式","gameMode":7},
        {"id":490,"name":"快速匹配（新）","gameMode":"CLASSIC"},
        "queue",
        null,
        [1,"x"]
    ])");
    // 490 appears twice, and the later entry wins. 480 is kept with an empty mode because its
    // gameMode is not a string. The ids "450", 451.0, -1 and 9223372036854775808 (beyond int64, so
    // boost reads it as uint64) are dropped, as are entries with an empty name, a missing name or
    // a missing id, and non-objects.
    const QueueTable expected{
        {480, {"快速模式", ""}},
        {490, {"快速匹配（新）", "CLASSIC"}},
        {1750, {"斗魂竞技场 三人组", "CHERRY"}},
    };
    EXPECT_EQ(read_queue_table(answer), expected);
}

TEST(QueueTable, AnAnswerThatIsNoArrayNamesNothing) {
    // Only a top-level array is read, so even an object that wraps a queues array gives an empty
    // table.
    for (const char* text : {R"({"queues":[{"id":1,"name":"x"}]})", "null", R"("queues")", "7", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(read_queue_table(boost::json::parse(text)).empty());
    }
}

TEST(QueueTable, ReplyListsIdNameAndModeInIdOrder) {
    const QueueTable table{{2400, {"海克斯大乱斗", "KIWI"}}, {400, {"匹配模式（征召）", "CLASSIC"}}};
    // 400 comes before 2400 although it was written second, and each entry becomes a three-element
    // array [id, name, mode].
    EXPECT_EQ(boost::json::serialize(queue_table_reply(table)),
              R"({"queues":[[400,"匹配模式（征召）","CLASSIC"],[2400,"海克斯大乱斗","KIWI"]]})");
    // An empty table still yields the queues member, as an empty array.
    EXPECT_EQ(boost::json::serialize(queue_table_reply({})), R"({"queues":[]})");
}

}  // namespace

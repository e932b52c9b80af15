#include <gtest/gtest.h>

#include "lib/records.hpp"

using namespace tallyfox_lib;

namespace {

GameResult sample() {
    GameResult g;
    g.gameId = -7;
    g.gameMode = "ARAM";
    g.gameDuration = 1234;
    g.timestamp = 1757013960000;
    PlayerData a;
    a.summonerName = "示例\"玩家\\";
    a.championId = 12;
    a.damage = -5;
    a.damageTaken = 200;
    a.goldEarned = 9000;
    a.kills = 1;
    a.deaths = 2;
    a.assists = 3;
    a.floor = 18446744073709551615ull;
    a.isFriend = true;
    a.isMe = true;
    PlayerData b;
    b.summonerName = "";
    b.floor = 2;
    g.players = {a, b};
    g.hasAccurateFloors = true;
    return g;
}

}  // namespace

TEST(Records, GameResultTextHasExactKeyOrderAndCompactForm) {
    GameResult g;
    g.gameId = 42;
    g.players.push_back(PlayerData{"A", 1, 2, 3, 4, 5, 6, 7, 1, true, false});
    EXPECT_EQ(to_json_text(g),
              R"({"gameId":42,"gameMode":"","gameDuration":0,"timestamp":0,"players":[)"
              R"({"summonerName":"A","championId":1,"damage":2,"damageTaken":3,"goldEarned":4,)"
              R"("kills":5,"deaths":6,"assists":7,"floor":1,"isFriend":true,"isMe":false}],)"
              R"("hasAccurateFloors":false})");
    MatchSummary m{-3, "CHERRY", 60, 1000, 7};
    EXPECT_EQ(to_json_text(m),
              R"({"gameId":-3,"gameMode":"CHERRY","gameDuration":60,"timestamp":1000,"championId":7})");
}

TEST(Records, NamesAreEscapedOnlyWhereJsonRequires) {
    struct Case {
        std::string name;
        std::string json;
    };
    const Case cases[] = {
        {"示例玩家", "\"示例玩家\""},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a/b", "\"a/b\""},
        {std::string("\b\f\n\r\t", 5), R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // U+2028 stays raw
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        GameResult g;
        g.players.push_back(PlayerData{});
        g.players[0].summonerName = c.name;
        const auto text = to_json_text(g);
        EXPECT_NE(text.find("\"summonerName\":" + c.json + ","), std::string::npos) << text;
        auto back = read_game_result(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->players[0].summonerName, c.name);
    }
}

TEST(Records, RoundTripKeepsEveryFieldAndOrder) {
    const GameResult g = sample();
    auto back = read_game_result(to_json_text(g));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
}

TEST(Records, ReadingIsByKeyAndSkipsUnknownMembers) {
    const std::string text =
        R"({"hasAccurateFloors":false,"extra":{"a":[1,{"b":null}]},"players":[)"
        R"({"isMe":true,"isFriend":true,"floor":1,"assists":0,"deaths":0,"kills":0,"goldEarned":0,)"
        R"("damageTaken":0,"damage":0,"championId":0,"summonerName":"x","more":[[]]}],)"
        R"("timestamp":5,"gameDuration":4,"gameMode":"URF","gameId":3})";
    auto g = read_game_result(text);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->gameId, 3);
    EXPECT_EQ(g->gameMode, "URF");
    ASSERT_EQ(g->players.size(), 1u);
    EXPECT_TRUE(g->players[0].isMe);
}

TEST(Records, UnreadableRecords) {
    const std::string good = to_json_text(sample());
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"missing hasAccurateFloors", replace(",\"hasAccurateFloors\":true", "")},
        {"missing isMe", replace(",\"isMe\":true", "")},
        {"duplicate gameId", replace("\"gameId\":-7", "\"gameId\":-7,\"gameId\":-7")},
        {"duplicate player key", replace("\"kills\":1", "\"kills\":1,\"kills\":1")},
        {"text for integer", replace("\"gameDuration\":1234", "\"gameDuration\":\"1234\"")},
        {"fraction", replace("\"gameDuration\":1234", "\"gameDuration\":1234.0")},
        {"exponent", replace("\"gameDuration\":1234", "\"gameDuration\":1e3")},
        {"above int64", replace("\"damageTaken\":200", "\"damageTaken\":9223372036854775808")},
        {"negative floor", replace("\"floor\":2", "\"floor\":-2")},
        {"floor above uint64", replace("\"floor\":2", "\"floor\":18446744073709551616")},
        {"number for boolean", replace("\"isFriend\":true", "\"isFriend\":1")},
        {"null for text", replace("\"gameMode\":\"ARAM\"", "\"gameMode\":null")},
        {"players not an array", replace("\"players\":[", "\"players\":{\"x\":[")},
        {"trailing text", good + "x"},
        {"not an object", "[" + good + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_game_result(c.text)) << c.text;
    }
    EXPECT_TRUE(read_game_result(good + " \r\n\t"));
}

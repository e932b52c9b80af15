/*
 * Checks the JSON text form of game records. to_json_text writes keys in a fixed order with no
 * spaces, and escapes names only where JSON needs it. read_game_result reads a record back by key,
 * skips unknown members, and rejects the whole record when a field is missing, duplicated, badly
 * typed or out of range. An optional settlement and an optional queueId come after
 * hasAccurateFloors, in that order, and only when set. Round trips compare the read record with
 * the written one, so every field must survive exactly.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "lib/records.hpp"

using namespace tallyfox_lib;

namespace {

// Builds a record with a value at an edge in each field: a negative gameId and damage, and a
// non-ASCII name with a quote and a backslash to escape. It also has the largest unsigned floor
// and a second player left at defaults with an empty name.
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
    // 18446744073709551615 is the largest 64-bit unsigned value, so floor must be read as
    // unsigned, not through a signed integer.
    a.floor = 18446744073709551615ull;
    a.isFriend = true;
    a.isMe = true;
    PlayerData b;
    b.summonerName = "";
    b.floor = 2;
    // The players stay in this order, and the round-trip test compares the whole vector, so
    // reading must keep array order.
    g.players = {a, b};
    g.hasAccurateFloors = true;
    return g;
}

}  // namespace

// A default GameResult still writes gameMode as an empty string and the numbers as zeros, so every
// required key appears even when unset.
TEST(Records, GameResultTextHasExactKeyOrderAndCompactForm) {
    GameResult g;
    g.gameId = 42;
    // The braces follow PlayerData's member order: name, championId 1, damage 2, damageTaken 3,
    // goldEarned 4, kills 5, deaths 6, assists 7, floor 1, isFriend true, isMe false. The expected
    // text lists them in that order.
    g.players.push_back(PlayerData{"A", 1, 2, 3, 4, 5, 6, 7, 1, true, false});
    EXPECT_EQ(to_json_text(g),
              R"({"gameId":42,"gameMode":"","gameDuration":0,"timestamp":0,"players":[)"
              R"({"summonerName":"A","championId":1,"damage":2,"damageTaken":3,"goldEarned":4,)"
              R"("kills":5,"deaths":6,"assists":7,"floor":1,"isFriend":true,"isMe":false}],)"
              R"("hasAccurateFloors":false})");
    // The sixth member is std::nullopt, and its key is left out of the text entirely rather than
    // written as null.
    MatchSummary m{-3, "CHERRY", 60, 1000, 7, std::nullopt};
    EXPECT_EQ(to_json_text(m),
              R"({"gameId":-3,"gameMode":"CHERRY","gameDuration":60,"timestamp":1000,"championId":7})");
}

TEST(Records, NamesAreEscapedOnlyWhereJsonRequires) {
    struct Case {
        std::string name;
        std::string json;
    };
    // Names with embedded control bytes are built with an explicit length, because a std::string
    // built from a plain literal stops at the first NUL.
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
        // Searching for key, value and the following comma checks the exact escaped form in its
        // place, not a match elsewhere in the text.
        EXPECT_NE(text.find("\"summonerName\":" + c.json + ","), std::string::npos) << text;
        // Reading back must undo each escape, so the name compares equal byte for byte.
        auto back = read_game_result(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->players[0].summonerName, c.name);
    }
}

// The comparison uses GameResult's operator==, so losing any field fails here, such as the second
// player's empty name or the largest floor.
TEST(Records, RoundTripKeepsEveryFieldAndOrder) {
    const GameResult g = sample();
    auto back = read_game_result(to_json_text(g));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
}

// The keys come in reverse order, and unknown members hold nested arrays, objects and null, one of
// them inside a player. The reader must match keys by name and skip each unknown value whole.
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

// Each case changes one spot of a valid record, and each change must make read_game_result return
// nothing rather than a partly filled record.
TEST(Records, UnreadableRecords) {
    const std::string good = to_json_text(sample());
    // replace edits only the first match in the known-good text, and the EXPECT_NE reports a
    // pattern that does not occur there.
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
    // Integers must be JSON integers in range. 1234.0 and 1e3 fail though their values are whole,
    // and 9223372036854775808 is one past the largest int64. floor is unsigned, so it rejects -2
    // and 18446744073709551616, one past the largest uint64. Strings, numbers, booleans and null
    // never stand in for one another.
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
    // Whitespace after the object, CR, LF and tab included, is allowed, unlike any other trailing
    // text.
    EXPECT_TRUE(read_game_result(good + " \r\n\t"));
}

namespace {

// Payer names and group names include non-ASCII text and a quote to escape. The scores are a
// fraction, an integer, a small decimal and a negative, so doubles must survive the text round
// trip.
Settlement sample_settlement() {
    return Settlement{"classic", "team", {"山间小鹿", "白狐"},
                      {{"山间小鹿、白狐", 123.5}, {"夜半听风", 200}, {"七月\"流火\"", 0.1}, {"负分", -2.25}},
                      1765746300123};
}

}  // namespace

// The settlement is written after hasAccurateFloors. Its keys are rule, mode, payers, groups,
// settledAt, then stake, which is written as 0 when left unset. Each group is a two-element array
// of name and score, and 1e300 is written as 1e+300.
TEST(Records, SettlementIsWrittenLastAndReadsBackExactly) {
    GameResult g;
    g.gameId = 42;
    g.settlement = Settlement{"lowest-damage", "solo", {"白狐"}, {{"白狐", 3}, {"山间小鹿", 1e300}}, 17};
    EXPECT_EQ(to_json_text(g),
              R"({"gameId":42,"gameMode":"","gameDuration":0,"timestamp":0,"players":[],)"
              R"("hasAccurateFloors":false,"settlement":{"rule":"lowest-damage","mode":"solo",)"
              R"("payers":["白狐"],"groups":[["白狐",3],["山间小鹿",1e+300]],"settledAt":17,"stake":0}})");

    GameResult full = sample();
    full.settlement = sample_settlement();
    auto back = read_game_result(to_json_text(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
    // The same object in a command's reply.
    EXPECT_EQ(boost::json::value_to<double>(to_json_value(full).at("settlement").at("groups").at(0).at(1)), 123.5);
    EXPECT_EQ(to_json_value(full).at("settlement").at("payers"), (boost::json::array{"山间小鹿", "白狐"}));

    // Nobody pays in a game that is not a red-envelope game.
    full.settlement = Settlement{"classic", "team", {}, {}, 1};
    back = read_game_result(to_json_text(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
}

// Settlement keys are matched by name in any order, and unknown members are skipped. A score may
// be written as 1.5e0, unlike the integer fields. stake is absent here and reads back equal to a
// Settlement built with five values.
TEST(Records, SettlementIsReadByKeyAndSkipsUnknownMembers) {
    GameResult g = sample();
    std::string text = to_json_text(g);
    // Inserting before the final brace adds the settlement as the record's last member.
    text.insert(text.size() - 1,
                R"(,"settlement":{"settledAt":5,"note":{"x":[1]},"groups":[["A",1.5e0]],"payers":[],)"
                R"("mode":"team","rule":"op-score","later":[[]]})");
    auto back = read_game_result(text);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->settlement);
    EXPECT_EQ(*back->settlement, (Settlement{"op-score", "team", {}, {{"A", 1.5}}, 5}));
}

// A settlement that is present but malformed makes the whole record unreadable; it is not just
// dropped.
TEST(Records, MalformedSettlementMakesTheRecordUnreadable) {
    GameResult g = sample();
    g.settlement = sample_settlement();
    const std::string good = to_json_text(g);
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        s.replace(at, from.size(), to);
        return s;
    };
    // settlement holds everything from the comma before its key to the end, the record's closing
    // brace included, so the cases replace the record's tail.
    const std::string settlement = good.substr(good.find(",\"settlement\":"), std::string::npos);
    struct Case {
        const char* what;
        std::string text;
    };
    // rule, mode, payers and settledAt are each required. An empty rule and mode "2v2" are
    // rejected. A group must be exactly a name string and a finite number, so 1e400, which
    // overflows to infinity, fails. settledAt must be an integer.
    const Case cases[] = {
        {"null", replace(settlement, ",\"settlement\":null}")},
        {"an array", replace(settlement, ",\"settlement\":[]}")},
        {"twice", replace(settlement, settlement.substr(0, settlement.size() - 1) + settlement)},
        {"missing rule", replace("\"rule\":\"classic\",", "")},
        {"missing mode", replace("\"mode\":\"team\",", "")},
        {"missing payers", replace("\"payers\":[\"山间小鹿\",\"白狐\"],", "")},
        {"missing settledAt", replace(",\"settledAt\":1765746300123", "")},
        {"duplicate rule", replace("\"rule\":\"classic\"", "\"rule\":\"classic\",\"rule\":\"classic\"")},
        {"empty rule", replace("\"rule\":\"classic\"", "\"rule\":\"\"")},
        {"unknown mode", replace("\"mode\":\"team\"", "\"mode\":\"2v2\"")},
        {"payer that is a number", replace("[\"山间小鹿\",\"白狐\"]", "[\"山间小鹿\",7]")},
        {"payers that are an object", replace("[\"山间小鹿\",\"白狐\"]", "{}")},
        {"group without score", replace("[\"夜半听风\",200]", "[\"夜半听风\"]")},
        {"group with three members", replace("[\"夜半听风\",200]", "[\"夜半听风\",200,1]")},
        {"score as text", replace("[\"夜半听风\",200]", "[\"夜半听风\",\"200\"]")},
        {"score null", replace("[\"夜半听风\",200]", "[\"夜半听风\",null]")},
        {"score overflowing to infinity", replace("[\"夜半听风\",200]", "[\"夜半听风\",1e400]")},
        {"name as number", replace("[\"夜半听风\",200]", "[5,200]")},
        {"group as object", replace("[\"夜半听风\",200]", "{\"夜半听风\":200}")},
        {"settledAt fraction", replace("\"settledAt\":1765746300123", "\"settledAt\":1.5")},
        {"settledAt as text", replace("\"settledAt\":1765746300123", "\"settledAt\":\"1\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_game_result(c.text)) << c.text;
    }
    EXPECT_TRUE(read_game_result(good));
}

// queueId is written after the settlement only when set. A record without one reads back with no
// queueId, and a present one must be a single in-range integer.
TEST(Records, QueueIdIsWrittenLastOnlyWhenKnownAndReadStrictly) {
    GameResult g = sample();
    g.settlement = sample_settlement();
    // A record made before queues were kept: no key, and it reads back without one.
    const std::string old_text = to_json_text(g);
    EXPECT_EQ(old_text.find("queueId"), std::string::npos);
    auto old_back = read_game_result(old_text);
    ASSERT_TRUE(old_back);
    EXPECT_FALSE(old_back->queueId);
    EXPECT_EQ(*old_back, g);

    g.queueId = 1750;
    const std::string text = to_json_text(g);
    // The 17 characters are the settlement's closing brace, a comma, the key with its quotes and
    // colon, 1750, and the record's closing brace.
    EXPECT_EQ(text.substr(text.size() - 17), R"(},"queueId":1750})");
    auto back = read_game_result(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
    EXPECT_EQ(to_json_value(g).at("queueId"), 1750);

    auto replace = [&](const std::string& to) {
        std::string s = text;
        // 14 is the length of "queueId":1750, so each case swaps exactly that member.
        s.replace(s.find("\"queueId\":1750"), 14, to);
        return s;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"text", replace(R"("queueId":"1750")")},
        {"fraction", replace(R"("queueId":1750.0)")},
        {"null", replace(R"("queueId":null)")},
        {"object", replace(R"("queueId":{"id":1750})")},
        {"above int64", replace(R"("queueId":9223372036854775808)")},
        {"twice", replace(R"("queueId":1750,"queueId":1750)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_game_result(c.text)) << c.text;
    }
}

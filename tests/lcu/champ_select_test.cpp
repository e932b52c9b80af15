// Reading champion floors from a champion-select session.
#include <gtest/gtest.h>

#include "support/game_json.hpp"
#include "lcu/champ_select.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;
using gamedata_test::parse;

// Each entry with a positive integer championId gets floor cellId + 1, and a later entry
// overwrites an earlier one for the same champion; complete needs at least one entry, with a
// champion chosen in each. E.g. cells 0 to 4 picking 12, 0, 40, 7, 0 give {12, 1}, {40, 3}, {7, 4}
// and are incomplete, while cells 1 and 3 both on 12 give {12, 4}.
TEST(ReadChampFloors, CellNumberPlusOnePerChosenChampion) {
    // A missing or non-integer cellId counts as cell 0, so champions 12 and 13 in the fifth case
    // both land on floor 1.
    struct Case {
        const char* name;
        const char* my_team;
        ChampFloors expected;
        bool complete;  // every cell of the team had chosen
    } cases[] = {
        {"cells 0-4 with two unchosen",
         R"([{"cellId":0,"championId":12},{"cellId":1,"championId":0},{"cellId":2,"championId":40},
             {"cellId":3,"championId":7},{"cellId":4,"championId":0}])",
         {{12, 1}, {40, 3}, {7, 4}}, false},
        {"cells 5-9 keep their numbers",
         R"([{"cellId":5,"championId":1},{"cellId":6,"championId":2},{"cellId":7,"championId":3},
             {"cellId":8,"championId":4},{"cellId":9,"championId":5}])",
         {{1, 6}, {2, 7}, {3, 8}, {4, 9}, {5, 10}}, true},
        {"the later cell wins for the same champion",
         R"([{"cellId":1,"championId":12},{"cellId":3,"championId":12}])", {{12, 4}}, true},
        {"missing cellId counts as cell 0", R"([{"championId":12}])", {{12, 1}}, true},
        {"cellId without integer value counts as cell 0",
         R"([{"cellId":"3","championId":12},{"cellId":2.0,"championId":13}])", {{12, 1}, {13, 1}},
         true},
        {"the last cell still unchosen",
         R"([{"cellId":0,"championId":12},{"cellId":1,"championId":40},{"cellId":2,"championId":0}])",
         {{12, 1}, {40, 2}}, false},
        {"nobody has chosen yet",
         R"([{"cellId":0,"championId":0},{"cellId":1,"championId":0}])", {}, false},
        {"negative, fractional, text and missing champions are skipped",
         R"([{"cellId":0,"championId":-5},{"cellId":1,"championId":12.0},
             {"cellId":2,"championId":"12"},{"cellId":3},{"cellId":4,"championId":9223372036854775808},
             5, null])",
         {}, false},
        {"one cell without a champion among chosen ones",
         R"([{"cellId":0,"championId":12},{"cellId":1,"championId":-1}])", {{12, 1}}, false},
        {"empty team", R"([])", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The team text is wrapped as the session's myTeam member, with no gameId.
        auto r = read_champ_floors(parse(std::string(R"({"myTeam":)") + c.my_team + "}"));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->floors, c.expected);
        EXPECT_EQ(r->complete, c.complete);
    }
}

// gameId is kept only as an integer that fits in int64, negative values included; 7402000000.0, a
// string, null, an absent member and 9223372036854775808, one past the int64 maximum, all give 0.
TEST(ReadChampFloors, GameIdIsTheSessionsIntegerGameIdOrZero) {
    struct Case {
        const char* game_id;  // the member's JSON text; null: no member
        std::int64_t expected;
    } cases[] = {
        {"7402000000", 7402000000},
        {"0", 0},  // custom games
        {"-3", -3},
        {"7402000000.0", 0},
        {"\"7402000000\"", 0},
        {"9223372036854775808", 0},
        {"null", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_id ? c.game_id : "(absent)");
        const std::string team = R"("myTeam":[{"cellId":0,"championId":12}])";
        const std::string session = c.game_id ? std::string("{\"gameId\":") + c.game_id + "," + team + "}"
                                              : "{" + team + "}";
        auto r = read_champ_floors(parse(session));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->game_id, c.expected);
    }
}

// A cellId at the int64 maximum still gets cellId + 1 without wrapping: 9223372036854775807 gives
// floor 9223372036854775808, held as a uint64.
TEST(ReadChampFloors, LargestCellDoesNotOverflow) {
    auto r = read_champ_floors(parse(R"({"myTeam":[{"cellId":9223372036854775807,"championId":1}]})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->floors.at(1), std::uint64_t{9223372036854775808u});
}

// A recorded draft session in which only champion 147 has been chosen, so the floors hold one
// entry and complete is false.
TEST(ReadChampFloors, RealDraftSession) {
    auto r = read_champ_floors(parse(gamedata_test::read_fixture("champ-select-session-draft.json")));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->floors, (ChampFloors{{147, 1}}));
    EXPECT_EQ(r->game_id, 7866913452);
    EXPECT_FALSE(r->complete);  // the user's team is still picking
}

// Any answer without an array under myTeam, including an empty object, a top-level array and an
// error body, fails with one fixed text.
TEST(ReadChampFloors, WithoutMyTeamArrayFails) {
    for (const char* answer : {R"({})", R"({"myTeam":{}})", R"({"myTeam":null})", R"([])",
                               R"({"errorCode":"RPC_ERROR","httpStatus":404})"}) {
        SCOPED_TRACE(answer);
        auto r = read_champ_floors(parse(answer));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "无法获取选英雄数据");
    }
}

}  // namespace

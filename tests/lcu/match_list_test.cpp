// Assembling the recent-games list from the client's answer.
#include <gtest/gtest.h>

#include "support/game_json.hpp"
#include "lcu/match_list.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;
using gamedata_test::parse;

// Wraps game objects in the nested {"games":{"games":[...]}} shape that assemble_match_list
// requires; an empty vector gives an empty inner array.
std::string games_answer(const std::vector<std::string>& games) {
    std::string text = R"({"games":{"games":[)";
    // A comma goes before every game but the first, so the array stays valid JSON.
    for (std::size_t i = 0; i < games.size(); ++i) text += (i ? "," : "") + games[i];
    return text + "]}}";
}

// One game whose only identity, participant 3, carries the given puuid, and whose participant 3
// plays the given champion; with the default puuid "me" the champion is found.
std::string list_game(std::int64_t id, std::int64_t creation, const char* puuid = "me",
                      std::int64_t champion = 99) {
    return R"({"gameId":)" + std::to_string(id) + R"(,"gameMode":"ARAM","gameDuration":600,)" +
           R"("gameCreation":)" + std::to_string(creation) +
           R"(,"participantIdentities":[{"participantId":3,"player":{"puuid":")" + puuid +
           R"("}}],"participants":[{"participantId":3,"championId":)" + std::to_string(champion) +
           "}]}";
}

// On failure the error text is reported and an empty list is returned, so the caller's size checks
// fail instead of reading a missing value.
std::vector<MatchSummary> assemble_ok(const std::string& answer, std::string_view puuid = "me") {
    auto r = assemble_match_list(parse(answer), puuid);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : std::vector<MatchSummary>{};
}

TEST(AssembleMatchList, RealAnswer) {
    auto list = assemble_ok(gamedata_test::read_fixture("match-history-list.json"),
                            "5a3e1000-0000-4000-8000-00000000beef");
    // Summary fields run gameId, gameMode, gameDuration, gameCreation (read back as timestamp),
    // championId, queueId, as the cases below also show.
    EXPECT_EQ(list, (std::vector<MatchSummary>{{472311877, "ARAM", 1108, 1727530212093, 161, 450},
                                               {472251951, "CLASSIC", 1570, 1727471365406, 350, 870}}));
}

TEST(AssembleMatchList, EveryGameInTheClientsOrder) {
    // 0 checks the empty answer; 25 shows that counts above 20 still come back whole.
    for (std::size_t count : {0u, 3u, 20u, 25u}) {
        SCOPED_TRACE(count);
        std::vector<std::string> games;
        // Creation times out of order on purpose: the client's order is kept.
        for (std::size_t i = 0; i < count; ++i)
            games.push_back(list_game(static_cast<std::int64_t>(100 + i),
                                      static_cast<std::int64_t>((i * 7919) % 13)));
        auto list = assemble_ok(games_answer(games));
        ASSERT_EQ(list.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(list[i].gameId, static_cast<std::int64_t>(100 + i));
            EXPECT_EQ(list[i].timestamp, static_cast<std::int64_t>((i * 7919) % 13));
            EXPECT_EQ(list[i].championId, 99);
        }
    }
}

// A member that is missing or of the wrong type reads as 0, empty text or no queue. The game stays
// in the list instead of failing the whole answer. The champion is found by matching the user's
// puuid to a participantId, then that id to a participant.
TEST(AssembleMatchList, MissingMembersGiveZeroOrEmptyText) {
    struct Case {
        const char* name;
        const char* game;
        // The expected summary for the one game in the case; an unmatched champion is 0 and an
        // unusable queueId is nullopt.
        MatchSummary expected;
    } cases[] = {
        {"no identity carries the user",
         R"({"gameId":1,"gameMode":"ARAM","gameDuration":5,"gameCreation":6,
             "participantIdentities":[{"participantId":3,"player":{"puuid":"other"}}],
             "participants":[{"participantId":3,"championId":99}]})",
         {1, "ARAM", 5, 6, 0, std::nullopt}},
        {"no gameMode, no gameCreation",
         R"({"gameId":2,"gameDuration":5,"participantIdentities":[],"participants":[]})",
         {2, "", 5, 0, 0, std::nullopt}},
        {"numbers without integer value",
         R"({"gameId":"2","gameMode":1,"gameDuration":5.0,"gameCreation":1e3})", {0, "", 0, 0, 0, std::nullopt}},
        {"identities not an array",
         R"({"gameId":3,"participantIdentities":{},"participants":[{"participantId":3,"championId":99}]})",
         {3, "", 0, 0, 0, std::nullopt}},
        {"participants not an array",
         R"({"gameId":3,"participantIdentities":[{"participantId":3,"player":{"puuid":"me"}}],"participants":null})",
         {3, "", 0, 0, 0, std::nullopt}},
        {"the user's number has no participant: the next matching identity is tried",
         R"({"gameId":4,"participantIdentities":[{"participantId":1,"player":{"puuid":"me"}},
                                                {"participantId":3,"player":{"puuid":"me"}}],
             "participants":[{"participantId":"1","championId":11},{"participantId":3,"championId":33}]})",
         {4, "", 0, 0, 33, std::nullopt}},
        {"the first participant with the number wins",
         R"({"gameId":5,"participantIdentities":[{"participantId":3,"player":{"puuid":"me"}}],
             "participants":[{"participantId":3,"championId":31},{"participantId":3,"championId":32}]})",
         {5, "", 0, 0, 31, std::nullopt}},
        {"the user's participant without integer championId",
         R"({"gameId":6,"participantIdentities":[{"participantId":3,"player":{"puuid":"me"}}],
             "participants":[{"participantId":3,"championId":"33"}]})",
         {6, "", 0, 0, 0, std::nullopt}},
        {"a game that is not an object", R"(7)", {0, "", 0, 0, 0, std::nullopt}},
        {"queueId kept when an integer of 0 or more",
         R"({"gameId":8,"queueId":1750})", {8, "", 0, 0, 0, 1750}},
        {"queueId -1 (no queue), text or fraction names none",
         R"({"gameId":9,"queueId":-1})", {9, "", 0, 0, 0, std::nullopt}},
        {"queueId as text", R"({"gameId":9,"queueId":"450"})", {9, "", 0, 0, 0, std::nullopt}},
        {"queueId as fraction", R"({"gameId":9,"queueId":450.0})", {9, "", 0, 0, 0, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = assemble_ok(games_answer({c.game}));
        // Every case must give exactly one summary, even a game that is not an object, so a bad
        // game is never dropped.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], c.expected);
    }
}

// Only a "games" object holding a "games" array is accepted. A missing level, an array at the
// outer level, an object or null in place of the inner array, and a top-level array all fail.
TEST(AssembleMatchList, WithoutNestedGamesArrayFails) {
    for (const char* answer : {R"({})", R"({"games":[]})", R"({"games":[{"games":[]}]})",
                               R"({"games":{}})", R"({"games":{"games":{}}})",
                               R"({"games":{"games":null}})", R"([])"}) {
        SCOPED_TRACE(answer);
        auto r = assemble_match_list(parse(answer), "me");
        ASSERT_FALSE(r.ok());
        // Every such shape fails with this same message.
        EXPECT_EQ(r.error(), "无对局记录");
    }
}

}  // namespace

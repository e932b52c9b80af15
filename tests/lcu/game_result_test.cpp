// The assembly of a GameResult from answers already fetched.
#include <gtest/gtest.h>

#include <map>

#include "support/game_json.hpp"
#include "lcu/game_result.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;
using namespace gamedata_test;

// Tests assemble_game_result, which builds a GameResult for the user's team from a fetched
// match-history game. Also tests the readers that pick the user's puuid, the latest and the ended
// game id, and the friend set, plus the recent-games path builder. This helper calls
// assemble_game_result with defaults: user puuid-2, no friends, no capture and game 42. On error
// it records a test failure and returns an empty GameResult, so later checks fail instead of
// reading a missing value. names and floors_of turn a result's players into plain vectors for
// whole-list comparisons.
GameResult assemble_ok(const boost::json::value& g, std::string_view user = "puuid-2",
                       const FriendSet& friends = {}, const ChampFloorCapture& capture = {},
                       std::int64_t game_id = 42) {
    auto r = assemble_game_result(game_id, user, friends, g, capture);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : GameResult{};
}

std::vector<std::string> names(const GameResult& r) {
    std::vector<std::string> out;
    for (const auto& p : r.players) out.push_back(p.summonerName);
    return out;
}

std::vector<std::uint64_t> floors_of(const GameResult& r) {
    std::vector<std::uint64_t> out;
    for (const auto& p : r.players) out.push_back(p.floor);
    return out;
}

// The user is on team 200 here, so the kept players are team 200's, in participant order. gameId
// comes from the argument and the timestamp from the game's creation time. Each stat is copied
// unchanged from the user's participant (index 6 is participant 7).
TEST(AssembleGameResult, RealAramGameKeepsTheUsersTeamWithItsStatistics) {
    const auto g = parse(read_fixture("match-history-game-aram.json"));
    // The user is participant 7 ("Piccolo Orso", team 200); participant 9 is a friend.
    const FriendSet friends{"5a3e2c55-0000-4000-8000-000000003c55", "someone-else"};
    auto r = assemble_ok(g, "5a3e2c53-0000-4000-8000-000000003c53", friends, {}, 3801234567);

    EXPECT_EQ(r.gameId, 3801234567);
    EXPECT_EQ(r.gameMode, "ARAM");
    EXPECT_EQ(r.gameDuration, 1108);
    EXPECT_EQ(r.timestamp, 1757089215370);
    EXPECT_FALSE(r.hasAccurateFloors);
    EXPECT_EQ(names(r), (std::vector<std::string>{"Dunkelheit", "Piccolo Orso", "Mira",
                                                  "Zeroth Law", "Gromovnik"}));
    EXPECT_EQ(floors_of(r), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    const auto& me = r.players[1];
    // The user is marked as a friend too, with no entry of its own in the friend set.
    EXPECT_TRUE(me.isMe);
    EXPECT_TRUE(me.isFriend);
    EXPECT_EQ(me.championId, 113);
    const auto& stats = g.at("participants").at(6).at("stats");
    EXPECT_EQ(me.damage, stats.at("totalDamageDealtToChampions").as_int64());
    EXPECT_EQ(me.damageTaken, stats.at("totalDamageTaken").as_int64());
    EXPECT_EQ(me.goldEarned, stats.at("goldEarned").as_int64());
    EXPECT_EQ(me.kills, stats.at("kills").as_int64());
    EXPECT_EQ(me.deaths, stats.at("deaths").as_int64());
    EXPECT_EQ(me.assists, stats.at("assists").as_int64());
    std::vector<bool> friend_marks;
    for (const auto& p : r.players) friend_marks.push_back(p.isFriend);
    // Only the user and participant 9 carry the friend mark; "someone-else" matches no player.
    EXPECT_EQ(friend_marks, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_FALSE(r.players[3].isMe);
}

// Captured floors replace positions only in two cases: the capture's game id is 42 and every team
// champion is in it (extra bench champions allowed), or its id is 0 and its champions are exactly
// the team's. Another game, a negative id, a missing team champion or no capture at all falls back
// to positions. hasAccurateFloors is true exactly when captured floors are used.
TEST(AssembleGameResult, CapturedFloorsCountOnlyWhenTheyBelongToTheGameAndCoverTheTeam) {
    // Game 42; team 100 plays champions 12, 40, 7, 8, 9 in participant order.
    const auto g = ten_player_game({12, 40, 7, 8, 9, 12, 40, 7, 1, 2});
    // Captured floors run 5 down to 1 against positions 1 to 5, so a captured result can never be
    // mistaken for positions.
    const ChampFloors whole{{12, 5}, {40, 4}, {7, 3}, {8, 2}, {9, 1}};
    const std::vector<std::uint64_t> captured{5, 4, 3, 2, 1};
    const std::vector<std::uint64_t> positions{1, 2, 3, 4, 5};
    struct Case {
        const char* name;
        ChampFloorCapture capture;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {"this game's capture holding the whole team", {whole, 42, true}, captured},
        {"this game's capture with a bench champion beside the team",
         {{{12, 5}, {40, 4}, {7, 3}, {8, 2}, {9, 1}, {77, 6}}, 42, true}, captured},
        // Champion 8 came in after the last capture: 5, 3, 2, <position 4>, 1 would be a mix.
        {"this game's capture before a swap", {{{12, 5}, {40, 3}, {7, 2}, {99, 4}, {9, 1}}, 42, true},
         positions},
        {"another game's capture", {whole, 41, true}, positions},
        {"custom game: exactly the team's champions", {whole, 0, true}, captured},
        {"custom game: one champion more than the team",
         {{{12, 5}, {40, 4}, {7, 3}, {8, 2}, {9, 1}, {77, 6}}, 0, true}, positions},
        {"custom game: other champions", {{{12, 5}, {40, 4}, {7, 3}, {8, 2}, {10, 1}}, 0, true}, positions},
        {"a capture naming a negative game", {whole, -42, true}, positions},
        {"no capture", {}, positions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = assemble_ok(g, "puuid-2", {}, c.capture);
        EXPECT_EQ(floors_of(r), c.expected);
        EXPECT_EQ(r.hasAccurateFloors, c.expected == captured);
    }
}

// Players are sorted by participantId, and each takes the identity with its number. The two
// entries numbered 5 both stay, in array order (champion 55 before 56), and participant 4 on team
// 200 is dropped. Floors are positions after sorting.
TEST(AssembleGameResult, PlayersFollowParticipantNumbersNotArrayOrder) {
    // Listed 3, 1, 2 with identities in yet another order; two entries share number 5.
    auto p5a = participant(5, 100, 55);
    auto p5b = participant(5, 100, 56);
    const auto g = game({participant(3, 100, 33), participant(1, 100, 11), p5a,
                         participant(2, 100, 22), p5b, participant(4, 200, 44)},
                        {identity(2, "puuid-2", "Two"), identity(5, "puuid-5", "Five"),
                         identity(1, "puuid-1", "One"), identity(3, "puuid-3", "Three"),
                         identity(4, "puuid-4", "Four")});
    auto r = assemble_ok(g, "puuid-2");
    EXPECT_EQ(names(r), (std::vector<std::string>{"One", "Two", "Three", "Five", "Five"}));
    std::vector<std::int64_t> champions;
    for (const auto& p : r.players) champions.push_back(p.championId);
    EXPECT_EQ(champions, (std::vector<std::int64_t>{11, 22, 33, 55, 56}));
    EXPECT_EQ(floors_of(r), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.players[0].kills, 1);
    EXPECT_EQ(r.players[2].damage, 3000);
}

// Friends are looked for only among kept players. puuid-7 is a friend but plays on the other team,
// so P7 does not appear in the result at all.
TEST(AssembleGameResult, FriendsAreMarkedOnTheUsersTeamOnly) {
    const auto g = ten_player_game({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // puuid-7 is a friend on the other team; puuid-4 a friend on ours.
    auto r = assemble_ok(g, "puuid-2", FriendSet{"puuid-4", "puuid-7"});
    ASSERT_EQ(r.players.size(), 5u);
    for (const auto& p : r.players) EXPECT_NE(p.summonerName, "P7");
    std::vector<std::pair<bool, bool>> marks;  // isFriend, isMe
    for (const auto& p : r.players) marks.emplace_back(p.isFriend, p.isMe);
    EXPECT_EQ(marks, (std::vector<std::pair<bool, bool>>{
                         {false, false}, {true, true}, {false, false}, {true, false},
                         {false, false}}));
}

// A gameName that is a string wins even when empty. A gameName of another type, such as null or 7,
// counts as absent; summonerName is used next, then 未知.
TEST(AssembleGameResult, NamesFallBackFromGameNameToSummonerNameToUnknown) {
    struct Case {
        const char* name;
        const char* player;  // JSON of the identity's player, with the user's puuid
        const char* expected;
    } cases[] = {
        {"empty gameName is kept", R"({"gameName":"","summonerName":"Old","puuid":"me"})", ""},
        {"gameName wins", R"({"gameName":"风暴","summonerName":"Old","puuid":"me"})", "风暴"},
        {"no gameName", R"({"summonerName":"Old","puuid":"me"})", "Old"},
        {"gameName not a text", R"({"gameName":null,"summonerName":"Old","puuid":"me"})", "Old"},
        {"neither name", R"({"gameName":7,"puuid":"me"})", "未知"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The identity is built by hand so each case controls the player object exactly.
        boost::json::object id{{"participantId", 1}, {"player", parse(c.player)}};
        auto r = assemble_ok(game({participant(1, 100, 1)}, {id}), "me");
        ASSERT_EQ(r.players.size(), 1u);
        EXPECT_EQ(r.players[0].summonerName, c.expected);
        EXPECT_TRUE(r.players[0].isMe);
    }
}

TEST(AssembleGameResult, ParticipantWithoutIdentityIsUnknownAndNobody) {
    // Participant 3 has no identity; participant 4's identity has no player.
    // A friend entry could only match them through an empty puuid.
    const auto g = game({participant(1, 100, 1), participant(2, 100, 2), participant(3, 100, 3),
                         participant(4, 100, 4)},
                        {identity(1, "puuid-1", "One"), identity(2, "puuid-2", "Two"),
                         boost::json::object{{"participantId", 4}}});
    // The friend set holds an empty string, yet players without a puuid stay unmarked, while
    // puuid-1 is still found.
    auto r = assemble_ok(g, "puuid-2", FriendSet{"", "puuid-1"});
    EXPECT_EQ(names(r), (std::vector<std::string>{"One", "Two", "未知", "未知"}));
    for (std::size_t i : {2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(r.players[i].isMe);
        EXPECT_FALSE(r.players[i].isFriend);
    }
    EXPECT_TRUE(r.players[0].isFriend);
}

// One game, the user alone on team 100, with `value` in place of one number.
std::string game_with(std::string_view field, std::string_view value) {
    // Default numbers are JSON texts. field picks one to replace with raw text, so any JSON value
    // can stand where a number belongs.
    std::map<std::string, std::string, std::less<>> v{
        {"gameDuration", "1200"}, {"gameCreation", "1765746300000"}, {"championId", "12"},
        {"totalDamageDealtToChampions", "5000"}, {"totalDamageTaken", "4000"}, {"goldEarned", "3000"},
        {"kills", "3"}, {"deaths", "2"}, {"assists", "1"}};
    v[std::string(field)] = value;
    return R"({"gameMode":"CLASSIC","gameDuration":)" + v["gameDuration"] + R"(,"gameCreation":)" +
           v["gameCreation"] + R"(,"participants":[{"participantId":1,"teamId":100,"championId":)" +
           v["championId"] + R"(,"stats":{"totalDamageDealtToChampions":)" + v["totalDamageDealtToChampions"] +
           R"(,"totalDamageTaken":)" + v["totalDamageTaken"] + R"(,"goldEarned":)" + v["goldEarned"] +
           R"(,"kills":)" + v["kills"] + R"(,"deaths":)" + v["deaths"] + R"(,"assists":)" + v["assists"] +
           R"(}}],"participantIdentities":[{"participantId":1,"player":{"gameName":"白狐","puuid":"me"}}]})";
}

// Same rule as for the stats block, with the history's member names. Every numeric member rejects
// non-integers and integers outside int64, and messages for per-player fields name the player.
// gameCreation is checked as well.
TEST(AssembleGameResult, ANumberThatIsNotAnIntegerInRangeFailsTheGameNamingIt) {
    struct Field {
        const char* key;
        const char* named;  // as the failure names it
        bool of_player;
    } fields[] = {
        {"kills", "stats.kills", true},
        {"totalDamageDealtToChampions", "stats.totalDamageDealtToChampions", true},
        {"totalDamageTaken", "stats.totalDamageTaken", true},
        {"goldEarned", "stats.goldEarned", true},
        {"deaths", "stats.deaths", true},
        {"assists", "stats.assists", true},
        {"championId", "championId", true},
        {"gameDuration", "gameDuration", false},
        {"gameCreation", "gameCreation", false},
    };
    const char* values[] = {"\"12\"", "12.5", "1.0", "1e2", "9223372036854775808", "-9223372036854775809",
                            "null", "true", "{}", "[3]"};
    for (const auto& f : fields) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(f.key) + " = " + value);
            auto r = assemble_game_result(7, "me", {}, parse(game_with(f.key, value)), {});
            ASSERT_FALSE(r.ok());
            const std::string expected = std::string("对局数据有误：") + (f.of_player ? "玩家“白狐”的 " : "") +
                                         f.named + " 不是有效的整数（收到 ";
            EXPECT_EQ(r.error().substr(0, expected.size()), expected) << r.error();
        }
    }
    // A quoted number is echoed in the message as JSON text, quotes included.
    auto r = assemble_game_result(7, "me", {}, parse(game_with("kills", R"("十二")")), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "对局数据有误：玩家“白狐”的 stats.kills 不是有效的整数（收到 \"十二\"）");
}

// Negative stats pass unchanged, and a non-string gameMode reads as an empty string. A missing
// duration, creation time, championId or stats member reads as 0. A participant without an
// identity is shown as 未知, with no flags.
TEST(AssembleGameResult, NumbersAreKeptAsSentAndMissingOnesReadAsZero) {
    auto negative = assemble_ok(parse(game_with("deaths", "-4")), "me");
    ASSERT_EQ(negative.players.size(), 1u);
    EXPECT_EQ(negative.players[0], (PlayerData{"白狐", 12, 5000, 4000, 3000, 3, -4, 1, 1, true, true}));

    auto none = assemble_ok(
        parse(R"({"gameMode":5,"participants":[{"participantId":1,"teamId":100,"stats":{}},
                   {"participantId":2,"teamId":100}],
                   "participantIdentities":[{"participantId":1,"player":{"gameName":"A","puuid":"me"}}]})"),
        "me");
    EXPECT_EQ(none.gameMode, "");
    EXPECT_EQ(none.gameDuration, 0);
    EXPECT_EQ(none.timestamp, 0);
    ASSERT_EQ(none.players.size(), 2u);
    EXPECT_EQ(none.players[0], (PlayerData{"A", 0, 0, 0, 0, 0, 0, 0, 1, true, true}));
    EXPECT_EQ(none.players[1], (PlayerData{"未知", 0, 0, 0, 0, 0, 0, 0, 2, false, false}));

    // A stats member that is a string fails the whole game, naming the player by gameName.
    auto bad_stats = assemble_game_result(
        7, "me", {},
        parse(R"({"participants":[{"participantId":1,"teamId":100,"stats":"x"}],
                  "participantIdentities":[{"participantId":1,"player":{"gameName":"A","puuid":"me"}}]})"),
        {});
    ASSERT_FALSE(bad_stats.ok());
    EXPECT_EQ(bad_stats.error(), "对局数据有误：玩家“A”的 stats 不是对象（收到 \"x\"）");
}

// Negative participant and team ids still pair up, and the game id -42 passes through. int64
// extremes, such as INT64_MIN as a championId, are stored unchanged. The game-id readers below
// reject such ids, but this assembly accepts them.
TEST(AssembleGameResult, NegativeAndExtremeIntegersAreKept) {
    const auto g = parse(
        R"({"gameDuration":-5,"gameCreation":9223372036854775807,"participants":[
             {"participantId":-1,"teamId":-100,"championId":-9223372036854775808,
              "stats":{"kills":-3}}],
           "participantIdentities":[{"participantId":-1,"player":{"gameName":"N","puuid":"me"}}]})");
    auto r = assemble_ok(g, "me", {}, {}, -42);
    EXPECT_EQ(r.gameId, -42);
    EXPECT_EQ(r.gameDuration, -5);
    EXPECT_EQ(r.timestamp, 9223372036854775807);
    ASSERT_EQ(r.players.size(), 1u);
    EXPECT_EQ(r.players[0].championId, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.players[0].kills, -3);
}

// The checks run in order. First, the answer must be an object whose participants member is an
// array. Next, participantIdentities must be an array. Then an identity must carry exactly the
// user's puuid, matched case-sensitively, with the last identity of a given number winning.
// Finally, a participant with that number must carry an integer teamId.
TEST(AssembleGameResult, FailuresNameWhatIsMissing) {
    struct Case {
        const char* name;
        const char* game;
        const char* user;
        const char* text;
    } cases[] = {
        {"no participants", R"({"participantIdentities":[]})", "me", "无参与者数据"},
        {"participants not an array", R"({"participants":{},"participantIdentities":[]})", "me",
         "无参与者数据"},
        {"participants checked before identities", R"({"participants":null})", "me",
         "无参与者数据"},
        {"answer not an object", R"([1,2])", "me", "无参与者数据"},
        {"no identities", R"({"participants":[]})", "me", "无身份数据"},
        {"identities not an array", R"({"participants":[],"participantIdentities":"x"})", "me",
         "无身份数据"},
        {"user not among identities",
         R"({"participants":[{"participantId":1,"teamId":100}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"other"}}]})",
         "me", "无法找到当前玩家"},
        {"user's puuid differs in case",
         R"({"participants":[{"participantId":1,"teamId":100}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"ME"}}]})",
         "me", "无法找到当前玩家"},
        {"an empty user puuid matches no identity without puuid",
         R"({"participants":[{"participantId":1,"teamId":100}],
             "participantIdentities":[{"participantId":1,"player":{}}]})",
         "", "无法找到当前玩家"},
        {"a later identity with the same number replaces the user's",
         R"({"participants":[{"participantId":1,"teamId":100}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"me"}},
                                      {"participantId":1,"player":{"puuid":"other"}}]})",
         "me", "无法找到当前玩家"},
        {"no participant with the user's number",
         R"({"participants":[{"participantId":2,"teamId":100}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"me"}}]})",
         "me", "无法确定队伍"},
        {"participant number as text does not match",
         R"({"participants":[{"participantId":"1","teamId":100}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"me"}}]})",
         "me", "无法确定队伍"},
        {"teamId as text",
         R"({"participants":[{"participantId":1,"teamId":"100"}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"me"}}]})",
         "me", "无法确定队伍"},
        {"teamId as fraction",
         R"({"participants":[{"participantId":1,"teamId":100.0}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"me"}}]})",
         "me", "无法确定队伍"},
        {"teamId missing",
         R"({"participants":[{"participantId":1}],
             "participantIdentities":[{"participantId":1,"player":{"puuid":"me"}}]})",
         "me", "无法确定队伍"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = assemble_game_result(1, c.user, {}, parse(c.game), {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
    }
}

// Team ids 101 to 108 come from 100 + (id + 1) / 2. Ids 9 and 10 both give 105, so the user
// puuid-10 keeps only P9 and P10.
TEST(AssembleGameResult, ArenaKeepsTheTwoPlayerTeam) {
    // Arena: 16 players in 8 teams of two.
    std::vector<boost::json::object> ps, is;
    for (std::int64_t id = 1; id <= 16; ++id) {
        ps.push_back(participant(id, 100 + (id + 1) / 2, id));
        is.push_back(identity(id, puuid_of(id), "P" + std::to_string(id)));
    }
    auto r = assemble_ok(game(ps, is), "puuid-10");
    EXPECT_EQ(names(r), (std::vector<std::string>{"P9", "P10"}));
    EXPECT_EQ(floors_of(r), (std::vector<std::uint64_t>{1, 2}));
}

// Subteam (id + 2) / 3 puts ids 7, 8 and 9 in subteam 3 with the user puuid-8. In the one-teamId
// cases all 18 players share teamId 100, so only the subteam can narrow the team to P7 through P9.
TEST(AssembleGameResult, ArenaForThreeKeepsTheUsersSubteamEvenUnderOneTeamId) {
    // 18 players in 6 subteams of three. Whether the history gives each
    // subteam its own teamId or files them all under one, the user's side is
    // the subteam; the subteam stands in the stats or beside them.
    struct Case {
        const char* what;
        bool one_team_id;
        bool beside_stats;
    };
    const Case cases[] = {
        {"a teamId per subteam", false, false},
        {"one teamId, subteam in the stats", true, false},
        {"one teamId, subteam beside the stats", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<boost::json::object> ps, is;
        for (std::int64_t id = 1; id <= 18; ++id) {
            const std::int64_t sub = (id + 2) / 3;
            ps.push_back(participant(id, c.one_team_id ? 100 : 100 * sub, id));
            // The subteam id goes either beside stats or inside it, and both placements must give
            // the same result.
            if (c.beside_stats) ps.back()["playerSubteamId"] = sub;
            else ps.back()["stats"].as_object()["playerSubteamId"] = sub;
            is.push_back(identity(id, puuid_of(id), "P" + std::to_string(id)));
        }
        auto g = game(ps, is);
        g.as_object()["gameMode"] = "CHERRY";
        g.as_object()["queueId"] = 1750;
        auto r = assemble_ok(g, "puuid-8");
        EXPECT_EQ(names(r), (std::vector<std::string>{"P7", "P8", "P9"}));
        EXPECT_EQ(floors_of(r), (std::vector<std::uint64_t>{1, 2, 3}));
        EXPECT_EQ(r.queueId, 1750);
    }
}

// Of these values, only the integers 490 and 0 are kept. -1, a quoted 490, 490.0, null and a
// missing member all give no queue.
TEST(AssembleGameResult, QueueIdIsKeptWhenTheGameNamesOne) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {R"(490)", 490}, {R"(0)", 0}, {R"(-1)", std::nullopt}, {R"("490")", std::nullopt},
        {R"(490.0)", std::nullopt}, {R"(null)", std::nullopt},
    };
    for (const auto& [sent, kept] : cases) {
        SCOPED_TRACE(sent);
        auto g = ten_player_game({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        g.as_object()["queueId"] = parse(sent);
        EXPECT_EQ(assemble_ok(g).queueId, kept);
    }
    EXPECT_FALSE(assemble_ok(ten_player_game({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})).queueId);
}

// Any string puuid is returned, even an empty one. A number, null, a missing member or a
// non-object answer all give the same failure text.
TEST(ReadUserPuuid, OnlyATextPuuidCounts) {
    struct Case {
        const char* answer;
        const char* puuid;  // null: failure
    } cases[] = {
        {R"({"puuid":"abc"})", "abc"}, {R"({"puuid":""})", ""},
        {R"({"puuid":12})", nullptr},  {R"({"puuid":null})", nullptr},
        {R"({})", nullptr},            {R"("abc")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto r = read_user_puuid(parse(c.answer));
        if (c.puuid) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, c.puuid);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "无法获取 PUUID");
        }
    }
}

// The id is the first element of games.games. An integer outside 1 to 2^53-1 fails with a text
// naming it. A missing, non-integer or wrong-shaped value, 2^63 included, gives the generic
// no-game text.
TEST(ReadLatestGameId, FirstGameOfTheNestedArray) {
    struct Case {
        const char* answer;
        std::optional<std::int64_t> id;
        // Cases that leave failure out expect the empty-history text.
        const char* failure = "没有找到最近的对局记录";
    } cases[] = {
        {R"({"games":{"games":[{"gameId":7},{"gameId":6}]}})", 7},
        {R"({"games":{"games":[{"gameId":9007199254740991}]}})", 9007199254740991},
        {R"({"games":{"games":[{"gameId":-7}]}})", std::nullopt, "对局编号无效：-7"},
        {R"({"games":{"games":[{"gameId":0}]}})", std::nullopt, "对局编号无效：0"},
        // The page's numbers are exact only up to 2^53-1: it would ask for another game.
        {R"({"games":{"games":[{"gameId":9007199254740992}]}})", std::nullopt, "对局编号无效：9007199254740992"},
        {R"({"games":{"games":[{"gameId":9223372036854775807}]}})", std::nullopt,
         "对局编号无效：9223372036854775807"},
        {R"({"games":{"games":[]}})", std::nullopt},
        {R"({"games":{"games":{}}})", std::nullopt},
        {R"({"games":[{"gameId":7}]})", std::nullopt},
        {R"({"games":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"games":{"games":[{"gameId":7.0}]}})", std::nullopt},
        {R"({"games":{"games":[{"gameId":"7"}]}})", std::nullopt},
        {R"({"games":{"games":[{"gameId":9223372036854775808}]}})", std::nullopt},
        {R"({"games":{"games":[{}]}})", std::nullopt},
        {R"({"games":{"games":[5]}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto r = read_latest_game_id(parse(c.answer));
        if (c.id) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, *c.id);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.failure);
        }
    }
}

// Both readers accept only an integer above zero. Zero, negatives, fractions, quoted ids, 2^63 and
// null name no game.
TEST(EndedGame, OnlyAnIntegerAboveZeroNamesAGame) {
    struct Case {
        const char* id;  // the member's JSON text
        std::optional<std::int64_t> named;
    } cases[] = {
        {"7402000000", 7402000000},
        {"1", 1},
        {"0", std::nullopt},  // no game made yet, or a custom game
        {"-7402000000", std::nullopt},
        {"7402000000.0", std::nullopt},
        {R"("7402000000")", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The same id text is tried inside a session's gameData and at the top of a stats block.
        EXPECT_EQ(read_session_game_id(parse(std::string(R"({"phase":"EndOfGame","gameData":{"gameId":)") +
                                             c.id + "}}")),
                  c.named);
        EXPECT_EQ(read_eog_game_id(parse(std::string(R"({"gameLength":1687,"gameId":)") + c.id + "}")),
                  c.named);
    }
    // The session's id is under gameData only; the stats block's at its top.
    EXPECT_EQ(read_session_game_id(parse(R"({"phase":"EndOfGame","gameId":7,"gameData":{}})")), std::nullopt);
    EXPECT_EQ(read_session_game_id(parse(R"({"phase":"EndOfGame","gameData":7})")), std::nullopt);
    // The session names a game that ended only at the end of a game: in champion
    // select or in the game it names the one being played.
    for (const char* phase : {"PreEndOfGame", "WaitingForStats", "EndOfGame"}) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(read_session_game_id(parse(std::string(R"({"phase":")") + phase + R"(","gameData":{"gameId":7}})")), 7);
    }
    for (const char* phase : {"ChampSelect", "InProgress", "Lobby", "None", "GameStart", "Reconnect"}) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(read_session_game_id(parse(std::string(R"({"phase":")") + phase + R"(","gameData":{"gameId":7}})")),
                  std::nullopt);
    }
    // A session with no phase names no game either.
    EXPECT_EQ(read_session_game_id(parse(R"({"gameData":{"gameId":7}})")), std::nullopt);
    // The stats block's id counts only at the top level of an object.
    EXPECT_EQ(read_eog_game_id(parse(R"({"localPlayer":{"gameId":7}})")), std::nullopt);
    EXPECT_EQ(read_eog_game_id(parse(R"([{"gameId":7}])")), std::nullopt);
    // The client's 404 bodies name nothing.
    EXPECT_EQ(read_eog_game_id(parse(R"({"errorCode":"RPC_ERROR","httpStatus":404})")), std::nullopt);
}

// match_ended_game accepts the history's latest id only when it equals the id of the game that
// ended. A mismatch in either direction gives the not-updated text. With no ended id, the latest
// id is taken.
TEST(EndedGame, TheHistoryMustLeadWithTheGameThatEnded) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> ended;
        std::int64_t latest;
        bool built;
    } cases[] = {
        {"history caught up", 7402000000, 7402000000, true},
        {"history still leads with the previous game", 7402000000, 7401234567, false},
        {"history ahead of a stale end-of-game id", 7401234567, 7402000000, false},
        // The user asks for the last game outside the end of a game.
        {"no game named: the history's first game", std::nullopt, 7402000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = match_ended_game(c.ended, c.latest);
        if (c.built) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, c.latest);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "对局记录尚未更新");
        }
    }
}

// Only non-empty string puuids from an array are kept. Numbers, missing puuids, non-objects and
// empty strings are skipped, and a non-array answer gives an empty set.
TEST(ReadFriendSet, TextPuuidsOfAnArray) {
    EXPECT_EQ(read_friend_set(parse(read_fixture("chat-friends.json"))),
              (FriendSet{"5a3e5001-0000-4000-8000-000000005001",
                         "5a3e5002-0000-4000-8000-000000005002"}));
    EXPECT_EQ(read_friend_set(parse(R"([{"puuid":"a"},{"puuid":3},{},7,{"puuid":""},{"puuid":"b"}])")),
              (FriendSet{"a", "b"}));
    EXPECT_TRUE(read_friend_set(parse(R"({"puuid":"a"})")).empty());
    EXPECT_TRUE(read_friend_set(parse(R"(null)")).empty());
}

// The puuid is percent-encoded so it fills exactly one path segment. Letters, digits, _, ~ and -
// stay as they are. The dot, slash, ?, #, space, CR, LF and each UTF-8 byte of a non-ASCII
// character become %XX in upper-case hex. The count sets endIndex, and begIndex is 0 in every
// case.
TEST(RecentGamesPath, PuuidFillsExactlyOneSegment) {
    struct Case {
        const char* puuid;
        const char* path;
    } cases[] = {
        {"5a3e1000-0000-4000-8000-00000000beef",
         "/lol-match-history/v1/products/lol/5a3e1000-0000-4000-8000-00000000beef/matches?begIndex=0&endIndex=20"},
        {"Ab_9~-", "/lol-match-history/v1/products/lol/Ab_9~-/matches?begIndex=0&endIndex=20"},
        {"../x?y#z", "/lol-match-history/v1/products/lol/%2E%2E%2Fx%3Fy%23z/matches?begIndex=0&endIndex=20"},
        {"a b\r\n", "/lol-match-history/v1/products/lol/a%20b%0D%0A/matches?begIndex=0&endIndex=20"},
        {"玩", "/lol-match-history/v1/products/lol/%E7%8E%A9/matches?begIndex=0&endIndex=20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.puuid);
        EXPECT_EQ(recent_games_path(c.puuid, 20), c.path);
    }
    EXPECT_EQ(recent_games_path("p", 1), "/lol-match-history/v1/products/lol/p/matches?begIndex=0&endIndex=1");
}

}  // namespace

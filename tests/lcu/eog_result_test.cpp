// The record built from the end-of-game stats block, its later correction from
// the match history, and the reading of event-socket messages.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/game_json.hpp"
#include "lcu/eog_result.hpp"
#include "lcu/event_socket.hpp"

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::lcu;
namespace json = boost::json;
using gamedata_test::parse;
using gamedata_test::read_fixture;

// Checks assemble_eog_result, which turns an end-of-game stats block into a GameResult for the
// user's team; corrected_record, which merges a record built from the match history into a stored
// one; and read_event_message with event_topic, which read event-socket frames. The player and
// block_of helpers build small blocks whose second teams entry holds the user's team, so a test
// only passes if the user is found by identity rather than by team position. Each
// assemble_eog_result call takes the block, the user's puuid, an optional summoner id, the friend
// set, a champion-floor capture and a clock. kNow is that fixed clock, and the game's start time
// is derived from it.
constexpr std::int64_t kNow = 1'800'000'000'000;

// With an empty capture, the five kept players get floors 1 to 5 in list order and
// hasAccurateFloors stays false. "some-puuid" appears nowhere in the fixture, so the summoner id
// alone decides who the user is.
TEST(EogResult, RealCoopBlockGivesTheUsersTeamWithItsStatistics) {
    // A block of 2021: no puuids, so the user is found by summoner id.
    const auto block = parse(read_fixture("eog-stats-block-coop.json"));
    auto r = assemble_eog_result(block, "some-puuid", 87148246, FriendSet{}, ChampFloorCapture{}, kNow);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->gameId, 5032988582);
    EXPECT_EQ(r->gameMode, "CLASSIC");
    EXPECT_EQ(r->gameDuration, 877);
    // The timestamp is the game's start: kNow minus the duration in milliseconds, so 877 s gives
    // kNow - 877000.
    EXPECT_EQ(r->timestamp, kNow - 877'000);
    EXPECT_FALSE(r->hasAccurateFloors);
    ASSERT_EQ(r->players.size(), 5u);
    // Field order of this aggregate as the tests use it: name, championId, damage to champions,
    // damage taken, gold, kills, deaths, assists, floor, then the two flags. The user has both
    // flags set although the friend set is empty.
    const PlayerData klanat{"Klanat", 18, 40295, 11472, 12816, 26, 2, 3, 2, true, true};
    EXPECT_EQ(r->players[1], klanat);
    std::vector<std::string> names;
    std::vector<std::uint64_t> floors;
    for (const auto& p : r->players) {
        names.push_back(p.summonerName);
        floors.push_back(p.floor);
        // With an empty friend set, only the user carries a flag.
        if (p.summonerName != "Klanat") EXPECT_FALSE(p.isFriend || p.isMe) << p.summonerName;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Arrowchi", "Klanat", "STΛRGIRL", "utvhxhmvs", "vnkuh"}));
    EXPECT_EQ(floors, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

// Builds one participant on team 100 with an empty summonerName and fixed stats. Damage to
// champions is championId * 100, so a test can tell players apart by damage (champion 40 gives
// 4000). Members in extra are written last and replace the defaults; this is how tests add
// playerSubteamId.
json::value player(const char* puuid, std::int64_t champion, json::object extra = {}) {
    json::object p{{"puuid", puuid}, {"championId", champion}, {"summonerName", ""}, {"teamId", 100}};
    p["stats"] = json::object{{"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", champion * 100},
                              {"TOTAL_DAMAGE_TAKEN", 7},
                              {"GOLD_EARNED", 8},
                              {"CHAMPIONS_KILLED", 1},
                              {"NUM_DEATHS", 2},
                              {"ASSISTS", 3}};
    for (auto& [k, v] : extra) p[k] = v;
    return p;
}

// Wraps players into a block for game 42, 600 s, mode CHERRY. The user's team goes second in teams
// and the other team goes first.
json::value block_of(json::array team, json::array other = {}) {
    return json::object{{"gameId", 42},
                        {"gameLength", 600},
                        {"gameMode", "CHERRY"},
                        {"teams", json::array{json::object{{"players", std::move(other)}},
                                              json::object{{"players", std::move(team)}}}}};
}

// The shown name is riotIdGameName whenever that member is present, even when empty, then
// summonerName, then 未知 when summonerName is null. The friend flag is checked alongside because p2
// is in the friend set.
TEST(EogResult, NamesFollowTheHistoryRule) {
    struct Case {
        const char* label;
        json::object name_members;
        const char* name;
    };
    const Case cases[] = {
        {"Riot ID game name", {{"riotIdGameName", "白狐"}, {"summonerName", "旧名"}}, "白狐"},
        {"empty game name wins", {{"riotIdGameName", ""}, {"summonerName", "旧名"}}, ""},
        {"summoner name only", {{"summonerName", "旧名"}}, "旧名"},
        {"neither", {{"summonerName", nullptr}}, "未知"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto other = player("p2", 40);
        auto& o = other.as_object();
        // Drops the helper's empty summonerName, so each case alone decides which name members
        // exist.
        o.erase("summonerName");
        for (auto& [k, v] : c.name_members) o[k] = v;
        // No summoner id is given, so the puuid "me" is the only way to find the user.
        auto r = assemble_eog_result(block_of({player("me", 12), other}), "me", std::nullopt, FriendSet{"p2"},
                                     ChampFloorCapture{}, kNow);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->players[1].summonerName, c.name);
        EXPECT_TRUE(r->players[1].isFriend);
    }
}

// Arena: two subteams of two share teamId 100, and only the user's subteam 2 is kept, in block
// order (champion 2, then 4). The capture is for game 42, the block's gameId, and holds exactly
// the kept champions. Floors therefore come from it (champion 2 gets 3, champion 4 gets 7) and
// hasAccurateFloors is true.
TEST(EogResult, ArenaKeepsTheUsersSubteamAndCapturedFloors) {
    auto team = json::array{player("a", 1, {{"playerSubteamId", 1}}), player("me", 2, {{"playerSubteamId", 2}}),
                            player("b", 3, {{"playerSubteamId", 1}}), player("p", 4, {{"playerSubteamId", 2}})};
    auto r = assemble_eog_result(block_of(team), "me", std::nullopt, FriendSet{}, ChampFloorCapture{{{4, 7}, {2, 3}}, 42, true}, kNow);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->players.size(), 2u);
    EXPECT_EQ(r->players[0].championId, 2);
    EXPECT_EQ(r->players[1].championId, 4);
    EXPECT_EQ(r->players[0].floor, 3u);
    EXPECT_EQ(r->players[1].floor, 7u);
    EXPECT_TRUE(r->hasAccurateFloors);
}

// Six players: those with i < 3 are in subteam 1 with champions i + 1. The user is the third, so
// the kept subteam is champions 1 to 3, and the block's queueId is copied into the record.
TEST(EogResult, ArenaForThreeKeepsTheSubteamOfThreeAndItsQueue) {
    json::array team;
    const char* const who[] = {"a", "b", "me", "c", "d", "e"};
    for (std::int64_t i = 0; i < 6; ++i)
        team.push_back(player(who[i], i + 1, {{"playerSubteamId", i < 3 ? 1 : 2}}));
    auto block = block_of(team);
    block.as_object()["queueId"] = 1750;
    auto r = assemble_eog_result(block, "me", std::nullopt, FriendSet{}, ChampFloorCapture{}, kNow);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->players.size(), 3u);
    EXPECT_EQ(r->players[0].championId, 1);
    EXPECT_EQ(r->players[2].championId, 3);
    EXPECT_EQ(r->queueId, 1750);
}

// Each failure reuses the text of the match-history path. A block without gameId gives the same
// text as an empty match history.
TEST(EogResult, FailuresAreTheHistoryTexts) {
    struct Case {
        const char* label;
        json::value block;
        const char* error;
    };
    const Case cases[] = {
        {"no game id", json::object{{"teams", json::array{}}}, "没有找到最近的对局记录"},
        {"no teams", json::object{{"gameId", 42}}, "无参与者数据"},
        {"user absent", block_of({player("x", 1)}), "无法找到当前玩家"},
        // A player without puuid is not the user by an empty puuid.
        {"empty puuids", block_of({player("", 1)}), "无法找到当前玩家"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the empty-puuids case passes an empty user puuid, so it checks that two empty
        // puuids never match.
        auto r = assemble_eog_result(c.block, c.label == std::string("empty puuids") ? "" : "me", std::nullopt,
                                     FriendSet{}, ChampFloorCapture{}, kNow);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// A block with the user alone on their team, `value` (JSON text) in place of one number.
json::value block_with(std::string_view field, std::string_view value) {
    // Default values are JSON texts. The one named by field is replaced by raw text, so a string,
    // fraction, null or object can stand where a number belongs. Only gameLength, championId and
    // the six stats keys reach the block.
    std::map<std::string, std::string, std::less<>> v{
        {"gameLength", "600"}, {"championId", "12"}, {"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", "5000"},
        {"TOTAL_DAMAGE_TAKEN", "4000"}, {"GOLD_EARNED", "3000"}, {"CHAMPIONS_KILLED", "3"},
        {"NUM_DEATHS", "2"}, {"ASSISTS", "1"}};
    v[std::string(field)] = value;
    std::string stats;
    for (const char* key : {"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", "TOTAL_DAMAGE_TAKEN", "GOLD_EARNED",
                            "CHAMPIONS_KILLED", "NUM_DEATHS", "ASSISTS"})
        stats += std::string(stats.empty() ? "" : ",") + '"' + key + "\":" + v[key];
    return parse(R"({"gameId":42,"gameMode":"CLASSIC","gameLength":)" + v["gameLength"] +
                 R"(,"teams":[{"players":[{"puuid":"me","riotIdGameName":"白狐","championId":)" + v["championId"] +
                 R"(,"stats":{)" + stats + "}}]}]}");
}

// Every numeric member of the block rejects: a quoted number, fractions, integral doubles such as
// 1.0 and 1e2, one past each end of the int64 range, null, booleans, objects and arrays. Messages
// for per-player fields name the player; messages for block fields do not.
TEST(EogResult, ANumberThatIsNotAnIntegerInRangeFailsTheGameNamingIt) {
    struct Field {
        const char* key;
        const char* named;
        bool of_player;
    } fields[] = {
        {"TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", "stats.TOTAL_DAMAGE_DEALT_TO_CHAMPIONS", true},
        {"TOTAL_DAMAGE_TAKEN", "stats.TOTAL_DAMAGE_TAKEN", true},
        {"GOLD_EARNED", "stats.GOLD_EARNED", true},
        {"CHAMPIONS_KILLED", "stats.CHAMPIONS_KILLED", true},
        {"NUM_DEATHS", "stats.NUM_DEATHS", true},
        {"ASSISTS", "stats.ASSISTS", true},
        {"championId", "championId", true},
        {"gameLength", "gameLength", false},
    };
    // 9223372036854775808 is 2^63, one above INT64_MAX, and -9223372036854775809 is one below
    // INT64_MIN. boost::json parses them as an unsigned value and as a double, and neither is
    // accepted.
    const char* values[] = {"\"12\"", "12.5", "1.0", "1e2", "9223372036854775808", "-9223372036854775809",
                            "null", "true", "{}", "[3]"};
    for (const auto& f : fields) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(f.key) + " = " + value);
            auto r = assemble_eog_result(block_with(f.key, value), "me", std::nullopt, FriendSet{},
                                         ChampFloorCapture{}, kNow);
            ASSERT_FALSE(r);
            const std::string expected = std::string("对局数据有误：") + (f.of_player ? "玩家“白狐”的 " : "") +
                                         f.named + " 不是有效的整数（收到 ";
            // Only the prefix is compared, because the message goes on with the received JSON and
            // a closing bracket, as the full check below shows.
            EXPECT_EQ(r.error().substr(0, expected.size()), expected) << r.error();
        }
    }
    auto r = assemble_eog_result(block_with("GOLD_EARNED", "12.5"), "me", std::nullopt, FriendSet{},
                                 ChampFloorCapture{}, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "对局数据有误：玩家“白狐”的 stats.GOLD_EARNED 不是有效的整数（收到 12.5）");

    auto not_object = block_with("ASSISTS", "1");
    // A stats member that is not an object fails with its own message, distinct from the
    // bad-number text.
    not_object.at("teams").at(0).at("players").at(0).as_object()["stats"] = "x";
    auto bad_stats = assemble_eog_result(not_object, "me", std::nullopt, FriendSet{}, ChampFloorCapture{}, kNow);
    ASSERT_FALSE(bad_stats);
    EXPECT_EQ(bad_stats.error(), "对局数据有误：玩家“白狐”的 stats 不是对象（收到 \"x\"）");
}

// Negative numbers pass unchanged, and both int64 limits are accepted as a duration. A missing
// number, stats object or gameLength reads as 0.
TEST(EogResult, NumbersAreKeptAsSentAndMissingOnesReadAsZero) {
    auto negative = assemble_eog_result(block_with("NUM_DEATHS", "-4"), "me", std::nullopt, FriendSet{},
                                        ChampFloorCapture{}, kNow);
    ASSERT_TRUE(negative) << negative.error();
    ASSERT_EQ(negative->players.size(), 1u);
    EXPECT_EQ(negative->players[0], (PlayerData{"白狐", 12, 5000, 4000, 3000, 3, -4, 1, 1, true, true}));

    // At these durations, kNow minus the duration in milliseconds falls outside the int64 range,
    // and the expected timestamp is then kNow itself.
    for (const char* extreme : {"9223372036854775807", "-9223372036854775808"}) {
        SCOPED_TRACE(extreme);
        auto r = assemble_eog_result(block_with("gameLength", extreme), "me", std::nullopt, FriendSet{},
                                     ChampFloorCapture{}, kNow);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->gameDuration, std::stoll(extreme));
        EXPECT_EQ(r->timestamp, kNow);
    }

    // The second player has no stats member and no riotIdGameName. It keeps its summonerName, zero
    // stats and floor 2, with no flags.
    auto none = assemble_eog_result(
        parse(R"({"gameId":42,"teams":[{"players":[{"puuid":"me","riotIdGameName":"A","stats":{}},
                                                   {"puuid":"p2","summonerName":"B"}]}]})"),
        "me", std::nullopt, FriendSet{}, ChampFloorCapture{}, kNow);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->gameDuration, 0);
    ASSERT_EQ(none->players.size(), 2u);
    EXPECT_EQ(none->players[0], (PlayerData{"A", 0, 0, 0, 0, 0, 0, 0, 1, true, true}));
    EXPECT_EQ(none->players[1], (PlayerData{"B", 0, 0, 0, 0, 0, 0, 0, 2, false, false}));
}

// An invalid UTF-8 sequence in either name member becomes U+FFFD (bytes EF BF BD), while the rest
// of the name and the player's numbers are kept. The overlong C0 AF gives two replacements, one
// per byte; a cut-short sequence gives one.
TEST(EogResult, ANameWithBrokenUtf8IsRepairedAndTheGameRanks) {
    struct Case {
        const char* label;
        std::string sent;
        const char* shown;
    };
    const Case cases[] = {
        {"cut short", "白\xE7\x8B", "白\xEF\xBF\xBD"},
        {"stray continuation byte", "\x80" "狐", "\xEF\xBF\xBD狐"},
        {"overlong encoding", "A\xC0\xAF" "B", "A\xEF\xBF\xBD\xEF\xBF\xBD" "B"},
        {"valid text stays", "山间小鹿", "山间小鹿"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* key : {"riotIdGameName", "summonerName"}) {
            SCOPED_TRACE(key);
            auto other = player("p2", 40);
            other.as_object()[key] = json::string(c.sent);
            auto r = assemble_eog_result(block_of({player("me", 12), other}), "me", std::nullopt, FriendSet{},
                                         ChampFloorCapture{}, kNow);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->players[1].summonerName, c.shown);
            // Champion 40 gives damage 4000 through the player helper, which shows the player's
            // stats survived the repair.
            EXPECT_EQ(r->players[1].damage, 4000);
        }
    }
}

// Builds a stored record for game 42 with one player per (champion, floor) pair, named p<champion>
// with damage champion * 10. The accurate argument sets hasAccurateFloors.
GameResult record(std::vector<std::pair<std::int64_t, std::uint64_t>> champion_floor, bool accurate) {
    GameResult g;
    g.gameId = 42;
    g.gameMode = "CLASSIC";
    g.gameDuration = 600;
    g.timestamp = 1000;
    for (auto [champion, floor] : champion_floor) {
        PlayerData p;
        p.summonerName = "p" + std::to_string(champion);
        p.championId = champion;
        p.damage = champion * 10;
        p.floor = floor;
        g.players.push_back(p);
    }
    g.hasAccurateFloors = accurate;
    return g;
}

// corrected_record(stored, history) takes its player order, the players' numbers, the timestamp
// and the duration from its second argument. When the stored record has accurate floors, floors
// follow each champion: 40 gets 4, 12 gets 5, 7 gets 1. Otherwise floors are positions in the
// second argument's order.
TEST(EogResult, CorrectionTakesTheHistorysNumbersAndKeepsTheFloors) {
    // Stored from the block: order 12, 40, 7; the history lists 40, 12, 7 with other numbers.
    GameResult fresh = record({{40, 1}, {12, 2}, {7, 3}}, false);
    fresh.players[0].damage = 999;
    fresh.timestamp = 2000;
    fresh.gameDuration = 601;

    const GameResult accurate = record({{12, 5}, {40, 4}, {7, 1}}, true);
    auto corrected = corrected_record(accurate, fresh);
    EXPECT_TRUE(corrected.hasAccurateFloors);
    EXPECT_EQ(corrected.timestamp, 2000);
    EXPECT_EQ(corrected.gameDuration, 601);
    ASSERT_EQ(corrected.players.size(), 3u);
    EXPECT_EQ(corrected.players[0].championId, 40);
    EXPECT_EQ(corrected.players[0].damage, 999);
    EXPECT_EQ(corrected.players[0].floor, 4u);
    EXPECT_EQ(corrected.players[1].floor, 5u);
    EXPECT_EQ(corrected.players[2].floor, 1u);

    // Position floors follow the history's order.
    const GameResult positions = record({{12, 1}, {40, 2}, {7, 3}}, false);
    // These stored floors are not accurate, so they are dropped, and position 1 goes to champion
    // 40, listed first in the second argument.
    auto by_position = corrected_record(positions, fresh);
    EXPECT_FALSE(by_position.hasAccurateFloors);
    EXPECT_EQ(by_position.players[0].floor, 1u);
    EXPECT_EQ(by_position.players[0].championId, 40);

    // Nothing differs: nothing changes.
    EXPECT_EQ(corrected_record(corrected, fresh), corrected);

    // The history's queue when it names one; the block's otherwise.
    GameResult from_block = accurate;
    // queueId comes from the second argument when it has one (1750), and from the stored record
    // otherwise (1700).
    from_block.queueId = 1700;
    EXPECT_EQ(corrected_record(from_block, fresh).queueId, 1700);
    fresh.queueId = 1750;
    EXPECT_EQ(corrected_record(from_block, fresh).queueId, 1750);
}

// An event is read from a frame like [8, topic, payload] whose payload object carries data,
// eventType and uri. Each other case here yields nothing: empty text, a two-element frame starting
// with 5, a payload with only data, a text payload, text that is not JSON, and a bare object.
TEST(EventMessage, OnlyEventsAreRead) {
    struct Case {
        const char* text;
        bool event;
    };
    const Case cases[] = {
        {R"([8,"OnJsonApiEvent",{"data":"Lobby","eventType":"Update","uri":"/lol-gameflow/v1/gameflow-phase"}])", true},
        {"", false},
        {"[5,\"OnJsonApiEvent\"]", false},
        {R"([8,"OnJsonApiEvent",{"data":1}])", false},
        {R"([8,"OnJsonApiEvent","text"])", false},
        {"not json", false},
        {R"({"data":"Lobby"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto event = read_event_message(c.text);
        EXPECT_EQ(event.has_value(), c.event);
    }
    // A Delete frame on an endpoint-specific topic is still read, and its null data stays null.
    // event_topic builds such a topic by prefixing OnJsonApiEvent and turning each slash of the
    // uri into an underscore.
    auto deleted = read_event_message(
        R"([8,"OnJsonApiEvent_lol-end-of-game_v1_eog-stats-block",{"data":null,"eventType":"Delete","uri":"/lol-end-of-game/v1/eog-stats-block"}])");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->uri, "/lol-end-of-game/v1/eog-stats-block");
    EXPECT_EQ(deleted->event_type, "Delete");
    EXPECT_TRUE(deleted->data.is_null());
    EXPECT_EQ(event_topic("/lol-gameflow/v1/gameflow-phase"), "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase");
}

}  // namespace

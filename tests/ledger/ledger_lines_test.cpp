// The ledger file's lines: what is written of a game, and how strictly a
// friend's file is read.
#include <gtest/gtest.h>

#include "ledger/ledger_lines.hpp"
#include "ledger_fixture.hpp"

using namespace tallyfox_lib;
using namespace tallyfox_lib::ledger;
using namespace ledger_fixture;

// Builds a game with 白狐, one friend and the stranger 路人甲, then writes it as revision 3 at time 77.
TEST(LedgerLines, AGameLineCarriesTheWritersKnownPlayersOnlyAndNoSettlement) {
    GameResult g = game(11, 5000, "白狐", {"夜半听风"});
    g.settlement = verdict({"夜半听风"});
    const std::string line = game_line(3, 77, g);
    // The stranger is not a friend, so his name must not appear in the line. Only 白狐 and 夜半听风 come
    // back, and they come back in their original order.
    EXPECT_EQ(line.find("路人甲"), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');

    // read_line takes a line without its trailing newline, so the last byte is cut off before
    // reading.
    auto read = read_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rev, 3);
    EXPECT_EQ(read->at, 77);
    ASSERT_TRUE(read->game());
    // A settlement attached to the game is not written into the game line. Settlements travel only
    // on settle lines like the one below.
    EXPECT_FALSE(read->game()->settlement);
    ASSERT_EQ(read->game()->players.size(), 2u);
    EXPECT_EQ(read->game()->players[0], g.players[0]);
    EXPECT_EQ(read->game()->players[1], g.players[1]);

    // Settle line: revision 4, time 78, game 11, settled by 白狐, stake 500. It must read back
    // equal, stake included.
    const std::string settle = settle_line(4, 78, 11, "白狐", verdict({"夜半听风"}, 500));
    auto s = read_line(std::string_view(settle).substr(0, settle.size() - 1));
    ASSERT_TRUE(s && s->settle());
    EXPECT_EQ(s->settle()->gameId, 11);
    EXPECT_EQ(s->settle()->by, "白狐");
    EXPECT_EQ(s->settle()->settlement, verdict({"夜半听风"}, 500));

    // A game is shared only when the writer played it with at least one friend.
    EXPECT_FALSE(shares_game(game(12, 1, "白狐", {})));
    EXPECT_TRUE(shares_game(game(12, 1, "白狐", {"青柠"})));
}

TEST(LedgerLines, LinesThatAreNotExactlyValidAreRefused) {
    // A valid settlement that has no stake field. It is reused by the rows that test the line's
    // other fields.
    const std::string ok_settlement = R"({"rule":"classic","mode":"solo","payers":["a"],"groups":[],"settledAt":1})";
    // Besides the annotated rows, the reader refuses mode "duo", a negative stake, a fractional
    // stake and a payer that is not text.
    const std::string cases[] = {
        "not json",
        "[1,2]",
        R"({"at":1,"gameId":5,"by":"a","settlement":)" + ok_settlement + "}",             // no rev
        R"({"rev":0,"at":1,"gameId":5,"by":"a","settlement":)" + ok_settlement + "}",     // rev 0
        R"({"rev":1.0,"at":1,"gameId":5,"by":"a","settlement":)" + ok_settlement + "}",   // rev not an integer
        R"({"rev":1,"at":1,"gameId":0,"by":"a","settlement":)" + ok_settlement + "}",     // no game has id 0
        R"({"rev":1,"at":1,"gameId":5,"settlement":)" + ok_settlement + "}",              // nobody settled
        R"({"rev":1,"at":1,"gameId":5,"by":"a","settlement":{"rule":"classic","mode":"duo","payers":[],"groups":[],"settledAt":1}})",
        R"({"rev":1,"at":1,"gameId":5,"by":"a","settlement":{"rule":"classic","mode":"solo","payers":[],"groups":[],"settledAt":1,"stake":-5}})",
        R"({"rev":1,"at":1,"gameId":5,"by":"a","settlement":{"rule":"classic","mode":"solo","payers":[],"groups":[],"settledAt":1,"stake":1.5}})",
        R"({"rev":1,"at":1,"gameId":5,"by":"a","settlement":{"rule":"classic","mode":"solo","payers":[7],"groups":[],"settledAt":1}})",
        R"({"rev":1,"at":1,"game":{"gameId":5,"gameMode":"ARAM"}})",                       // a record cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(read_line(c));
    }
    // A settlement written before stakes existed reads as stake 0.
    auto old = read_line(R"({"rev":1,"at":1,"gameId":5,"by":"a","settlement":)" + ok_settlement + "}");
    ASSERT_TRUE(old && old->settle());
    EXPECT_EQ(old->settle()->settlement.stake, 0);
}

TEST(LedgerLines, AFileIsReadWholeLinesAtATime) {
    // device_id('a') is 32 'a' characters, which is a valid hex id.
    const std::string header = header_line({kLedgerFormat, device_id('a'), "白狐", "p-1"});
    const std::string one = game_line(1, 10, game(1, 100, "白狐", {"青柠"}));
    const std::string two = settle_line(2, 11, 1, "白狐", verdict({"青柠"}));
    // The file is a header, a game line, a garbled line and a settle line. Every part ends in a
    // newline, so the settle line's newline is the file's last byte.
    const std::string bytes = header + one + "{garbled\n" + two;

    struct Case {
        std::size_t cut;  // bytes of the file that have arrived
        std::size_t lines;
        std::size_t garbled;
    };
    // `cut` is how many bytes have arrived. With header.size()+one.size()-1 bytes, the game line
    // lacks its newline and nothing is read. One byte more, and it counts as one line. The header
    // is never counted in `lines`.
    const Case cases[] = {
        {header.size() - 1, 0, 0},                       // not even the header is whole
        {header.size() + one.size() - 1, 0, 0},          // the game line is torn
        {header.size() + one.size(), 1, 0},
        {bytes.size() - 1, 1, 1},                        // the settlement is torn
        {bytes.size(), 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        // One ParsedLedger is fed the partial bytes and then the whole file.
        ParsedLedger whole;
        parse_ledger(std::string_view(bytes).substr(0, c.cut), whole);
        EXPECT_EQ(whole.lines.size(), c.lines);
        EXPECT_EQ(whole.garbled, c.garbled);
        // The rest arriving later reads on from where the torn line began.
        parse_ledger(bytes, whole);
        EXPECT_EQ(whole.lines.size(), 2u);
        EXPECT_EQ(whole.garbled, 1u);
        EXPECT_EQ(whole.whole, bytes.size());
    }

    ParsedLedger newer;
    // A header that claims format 2 is flagged newer_format, and the game line after it is left
    // unread.
    parse_ledger(R"({"tallyfoxLedger":2,"deviceId":")" + device_id('b') + R"(","owner":"x","puuid":""})" "\n" + one, newer);
    EXPECT_TRUE(newer.newer_format);
    EXPECT_TRUE(newer.lines.empty());

    ParsedLedger headless;
    // Without a header as the first line, the file is marked bad and none of its valid lines are
    // taken.
    parse_ledger(one + two, headless);
    EXPECT_TRUE(headless.bad_header);
    EXPECT_TRUE(headless.lines.empty());

    // A device id is what names a file: nothing but 32 hex digits.
    ParsedLedger bad_id;
    // The header is in format 1, but a device id that is not 32 hex digits makes the header bad.
    parse_ledger(R"({"tallyfoxLedger":1,"deviceId":"../../x","owner":"x","puuid":""})" "\n", bad_id);
    EXPECT_TRUE(bad_id.bad_header);
    EXPECT_FALSE(device_id_of_file_name("tallyfox-../../etc.jsonl"));
    // Upper-case hex digits are refused in file names.
    EXPECT_FALSE(device_id_of_file_name("tallyfox-" + device_id('A') + ".jsonl"));
    // ledger_file_name and device_id_of_file_name round-trip a valid id.
    EXPECT_EQ(device_id_of_file_name(ledger_file_name(device_id('c'))), device_id('c'));
}

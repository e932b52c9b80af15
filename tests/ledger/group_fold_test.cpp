// The merge of the group's files: the same view whatever order the files and
// their lines arrive in, one game however many recorded it, and money the
// devices disagree about counted nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include <boost/json.hpp>

#include "ledger/group_fold.hpp"
#include "ledger/ledger_lines.hpp"
#include "ledger_fixture.hpp"

using namespace tallyfox_lib;
using namespace tallyfox_lib::ledger;
using namespace ledger_fixture;

namespace {

struct File {
    std::string name;
    std::string bytes;
};

// Three friends' files: 白狐 (a), 夜半听风 (b), 青柠 (c).
//   game 1: recorded by a (without accurate floors) and b (with), both settle alike
//   game 2: recorded by a and b, settled differently
//   game 3: recorded by c only (a's client hid it), c settles, stake 600
//   game 4: recorded by b, settled by b, then by a differently, then b resettles to match a
//   game 5: recorded by a with no other member in it: not the group's
std::vector<File> group_files() {
    const std::string a = device_id('a'), b = device_id('b'), c = device_id('c');
    std::string fa = header_line({kLedgerFormat, a, "白狐", "pa"});
    fa += game_line(1, 100, game(1, 1000, "白狐", {"夜半听风"}, false));
    fa += game_line(2, 101, game(2, 2000, "白狐", {"夜半听风", "青柠"}));
    fa += settle_line(3, 102, 1, "白狐", verdict({"夜半听风"}, 0, "classic", 5));
    fa += settle_line(4, 103, 2, "白狐", verdict({"青柠"}));
    fa += game_line(5, 104, game(4, 4000, "白狐", {"夜半听风"}));
    fa += settle_line(6, 105, 4, "白狐", verdict({"白狐"}, 300));
    fa += game_line(7, 106, game(5, 5000, "白狐", {"陌生好友"}));

    std::string fb = header_line({kLedgerFormat, b, "夜半听风", "pb"});
    fb += game_line(1, 200, game(1, 1000, "夜半听风", {"白狐"}, true));
    fb += settle_line(2, 201, 1, "夜半听风", verdict({"夜半听风"}, 0, "classic", 9));
    fb += game_line(3, 202, game(2, 2000, "夜半听风", {"白狐", "青柠"}));
    fb += settle_line(4, 203, 2, "夜半听风", verdict({"白狐"}));
    fb += game_line(5, 204, game(4, 4000, "夜半听风", {"白狐"}));
    fb += settle_line(6, 205, 4, "夜半听风", verdict({"夜半听风"}, 300));
    fb += settle_line(7, 206, 4, "夜半听风", verdict({"白狐"}, 300));

    std::string fc = header_line({kLedgerFormat, c, "青柠", "pc"});
    fc += game_line(1, 300, game(3, 3000, "青柠", {"白狐", "夜半听风"}));
    fc += settle_line(2, 301, 3, "青柠", verdict({"青柠"}, 600));
    return {{ledger_file_name(a), fa}, {ledger_file_name(b), fb}, {ledger_file_name(c), fc}};
}

// The files fed in `order`, each arriving in pieces of `piece` bytes (0: whole)
// and read after every piece, as a sync tool delivers a file.
std::string merged(const std::vector<File>& files, const std::vector<std::size_t>& order, std::size_t piece) {
    std::list<ParsedLedger> parsed;  // the fold points into these
    GroupFold fold;
    for (const auto i : order) {
        const auto& bytes = files[i].bytes;
        ParsedLedger& p = parsed.emplace_back();
        if (piece == 0) {
            parse_ledger(bytes, p);
        } else {
            for (std::size_t end = piece; end < bytes.size() + piece; end += piece)
                parse_ledger(std::string_view(bytes).substr(0, std::min(end, bytes.size())), p);
        }
        fold.add(*p.header, p.lines);
    }
    return group_ledger_reply(fold.view(), fold.version(), 0, 10000, "on", std::nullopt);
}

}  // namespace

TEST(GroupFold, TheViewIsTheSameWhateverTheOrderOfFilesAndLines) {
    const auto files = group_files();
    const std::string expected = merged(files, {0, 1, 2}, 0);
    struct Case {
        std::vector<std::size_t> order;
        std::size_t piece;
    };
    const Case cases[] = {
        {{2, 1, 0}, 0}, {{1, 0, 2}, 0}, {{1, 2, 0}, 7}, {{0, 2, 1}, 1},
        {{2, 0, 1}, 4096},
        {{0, 1, 2, 0}, 0},     // a's file twice: in the folder and imported
        {{1, 1, 2, 0, 2}, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.order) + " in pieces of " + std::to_string(c.piece));
        EXPECT_EQ(merged(files, c.order, c.piece), expected);
    }
}

TEST(GroupFold, OneGamePerIdConflictsShownAndCountedNowhere) {
    const auto reply = boost::json::parse(merged(group_files(), {0, 1, 2}, 0)).as_object();

    const auto& members = reply.at("members").as_array();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].at("name"), "夜半听风");  // sorted by name's bytes
    EXPECT_EQ(members[1].at("name"), "白狐");
    EXPECT_EQ(members[2].at("name"), "青柠");

    // Game 5 has one member only; the rest newest first.
    const auto& games = reply.at("games").as_array();
    ASSERT_EQ(games.size(), 4u);
    EXPECT_EQ(games[0].at(0), 4);
    EXPECT_EQ(games[1].at(0), 3);
    EXPECT_EQ(games[2].at(0), 2);
    EXPECT_EQ(games[3].at(0), 1);

    // Game 1: b's record has accurate floors and is the one shown; recorded by two.
    EXPECT_EQ(games[3].at(6), "agreed");
    EXPECT_EQ(games[3].at(7), 2);
    EXPECT_EQ(games[3].at(4).at(0).at(0), "夜半听风");
    EXPECT_EQ(games[3].at(5).at("settledAt"), 5);  // the first settlement of the two alike
    // Members flagged, strangers never there.
    for (const auto& g : games)
        for (const auto& p : g.at(4).as_array()) {
            EXPECT_NE(p.at(0), "路人甲");
            EXPECT_EQ(p.at(8), 1);
        }

    EXPECT_EQ(games[2].at(6), "conflict");
    EXPECT_TRUE(games[2].at(5).is_null());
    EXPECT_EQ(games[1].at(6), "agreed");   // c alone settled it
    EXPECT_EQ(games[0].at(6), "agreed");   // b resettled to match a

    const auto& conflicts = reply.at("conflicts").as_array();
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].at("gameId"), 2);
    const auto& verdicts = conflicts[0].at("verdicts").as_array();
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].at("owner"), "夜半听风");
    EXPECT_EQ(verdicts[0].at("settlement").at("payers").at(0), "白狐");
    EXPECT_EQ(verdicts[1].at("owner"), "白狐");
    EXPECT_EQ(verdicts[1].at("settlement").at("payers").at(0), "青柠");

    // Totals: game 1 (夜半听风 pays, no stake), game 3 (青柠 pays 600, shared
    // by 白狐 and 夜半听风), game 4 (白狐 pays 300 to 夜半听风); game 2 nowhere.
    std::map<std::string, boost::json::object> totals;
    for (const auto& t : reply.at("totals").as_array()) totals[std::string(t.at("name").as_string())] = t.as_object();
    EXPECT_EQ(totals.at("夜半听风").at("paidTimes"), 1);
    EXPECT_EQ(totals.at("夜半听风").at("receivedFen"), 600);
    EXPECT_EQ(totals.at("夜半听风").at("netFen"), 600);
    EXPECT_EQ(totals.at("白狐").at("paidTimes"), 1);
    EXPECT_EQ(totals.at("白狐").at("paidFen"), 300);
    EXPECT_EQ(totals.at("白狐").at("netFen"), 0);
    EXPECT_EQ(totals.at("青柠").at("paidTimes"), 1);
    EXPECT_EQ(totals.at("青柠").at("netFen"), -600);
}

TEST(GroupFold, APeriodShowsAndCountsOnlyItsGames) {
    const auto files = group_files();
    std::list<ParsedLedger> parsed;
    GroupFold fold;
    for (const auto& f : files) {
        parse_ledger(f.bytes, parsed.emplace_back());
        fold.add(*parsed.back().header, parsed.back().lines);
    }
    const auto reply = boost::json::parse(group_ledger_reply(fold.view(), fold.version(), 2000, 4000, "on", std::nullopt));
    const auto& games = reply.at("games").as_array();
    ASSERT_EQ(games.size(), 2u);  // games 3 and 2
    EXPECT_EQ(games[0].at(0), 3);
    EXPECT_EQ(reply.at("conflicts").as_array().size(), 1u);
    for (const auto& t : reply.at("totals").as_array())
        if (t.at("name") == "白狐") EXPECT_EQ(t.at("paidTimes"), 0);
}

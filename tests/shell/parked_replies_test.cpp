// Large replies parked for the page to fetch: each once, only under its own
// unguessable path, and never more than a few kept for a page that went away.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/parked_replies.hpp"

using tallyfox_lib::shell::ParkedReplies;

// Paths are "/reply/" plus 32 characters and differ on each park. take matches only the exact path
// and removes the text, so shortened, extended or unrelated paths and a second take get nothing.
TEST(ParkedReplies, EachTextIsHandedOutOnceUnderItsOwnPath) {
    ParkedReplies parked;
    const std::string a = parked.park("{\"games\":[1]}");
    const std::string b = parked.park("{\"games\":[2]}");
    EXPECT_TRUE(a.starts_with("/reply/"));
    EXPECT_EQ(a.size(), std::string("/reply/").size() + 32);
    EXPECT_NE(a, b);

    EXPECT_EQ(parked.take(b), "{\"games\":[2]}");
    EXPECT_EQ(parked.take(b), std::nullopt);
    for (const std::string& other : {std::string("/reply/"), a.substr(0, a.size() - 1), a + "x", std::string("/index.html"),
                                    a.substr(1)}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(parked.take(other), std::nullopt);
    }
    EXPECT_EQ(parked.take(a), "{\"games\":[1]}");
}

// Parking kMaxParked + 3 texts drops the three oldest, while the newest kMaxParked stay fetchable,
// each under its own path.
TEST(ParkedReplies, OnlyTheNewestFewWaitForAPageThatNeverFetches) {
    ParkedReplies parked;
    std::vector<std::string> paths;
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < ParkedReplies::kMaxParked + 3; ++i) {
        paths.push_back(parked.park(std::to_string(i)));
        distinct.insert(paths.back());
    }
    EXPECT_EQ(distinct.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < 3) EXPECT_EQ(parked.take(paths[i]), std::nullopt);
        else EXPECT_EQ(parked.take(paths[i]), std::to_string(i));
    }
}

// The threshold is inclusive: a text of exactly kParkFrom characters is parked, and one shorter is
// not.
TEST(ParkedReplies, OnlyLargeRepliesAreParked) {
    EXPECT_FALSE(ParkedReplies::worth_parking(std::string(ParkedReplies::kParkFrom - 1, 'x')));
    EXPECT_TRUE(ParkedReplies::worth_parking(std::string(ParkedReplies::kParkFrom, 'x')));
}

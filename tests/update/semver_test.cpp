/*
 * Checks parse_semver and compare against tables of orderings, equal pairs and rejected strings.
 * The helper order parses both strings and records a test failure if either fails to parse. It
 * then returns compare's result, or 99 when parsing failed, so the ordering expectations fail as
 * well. Every ordered pair is checked in both directions, so a compare that always returned the
 * same sign could not pass.
 */
#include <gtest/gtest.h>

#include "update/semver.hpp"

namespace {
using tallyfox_lib::update::compare;
using tallyfox_lib::update::parse_semver;

int order(const char* a, const char* b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    EXPECT_TRUE(va && vb);
    return (va && vb) ? compare(*va, *vb) : 99;
}

TEST(SemVer, OrderTable) {
    struct Case {
        const char* older;
        const char* newer;
    } cases[] = {
        {"0.1.2", "0.1.3"},
        {"0.1.9", "0.1.10"},   // numeric, not textual
        {"0.1.99", "0.2.0"},
        {"0.99.99", "1.0.0"},
        {"9.0.0", "10.0.0"},
        {"0.1.3-rc.1", "0.1.3"},  // a pre-release is older than its release
        {"0.1.2", "0.1.3-rc.1"},  // ... but newer than the release before
        // The precedence chain of semantic versioning.
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"0.1.2", "v0.1.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        EXPECT_LT(order(c.older, c.newer), 0);
        EXPECT_GT(order(c.newer, c.older), 0);
    }
}

TEST(SemVer, EqualVersions) {
    struct Case {
        const char* a;
        const char* b;
    } cases[] = {{"0.1.2", "0.1.2"}, {"0.1.2", "v0.1.2"}, {"0.1.2+build.5", "0.1.2"},
                 {"1.0.0-rc.1+x", "1.0.0-rc.1+y"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " == " + c.b);
        EXPECT_EQ(order(c.a, c.b), 0);
    }
}

// The rejected strings include leading zeros in a numeric part, empty pre-release or build
// identifiers, surrounding spaces, a capital V, and 18446744073709551616 (2^64), one past the
// largest 64-bit unsigned value. A lowercase v is accepted, as EqualVersions shows.
TEST(SemVer, RejectsWhatIsNotAVersion) {
    const char* cases[] = {"",        "0.1",      "0.1.2.3",  "01.1.2",    "0.01.2",  "0.1.2-",
                           "0.1.2-01", "1.2.3-a..b", "1.2.3+",  "1.2.3+a_b", "abc",     "0.1.x",
                           " 0.1.2",  "0.1.2 ",   "-1.0.0",   "18446744073709551616.0.0", "V0.1.2"};
    for (const char* text : cases) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        EXPECT_FALSE(parse_semver(text).has_value());
    }
}

// 18446744073709551615 is the largest 64-bit unsigned value, so parts up to it must still parse.
// The numeric pre-release identifiers here are larger than that, yet they must still compare by
// number.
TEST(SemVer, LargestNumbersStillCompare) {
    EXPECT_LT(order("18446744073709551614.0.0", "18446744073709551615.0.0"), 0);
    EXPECT_LT(order("1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"), 0);
}

}  // namespace

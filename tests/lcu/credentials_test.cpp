// The text rules of discovery: command lines, lockfiles, the tools' output.
#include <gtest/gtest.h>

#include "support/fake_platform.hpp"
#include "lcu/credentials.hpp"
#include "os/command_line.hpp"

namespace {

using tallyfox_lib::lcu::decode_utf8_lossy;
using tallyfox_lib::lcu::parse_arguments;
using tallyfox_lib::lcu::parse_command_line;
using tallyfox_lib::lcu::parse_lockfile_content;
using tallyfox_lib::lcu::trim_white_space;
using tallyfox_lib::lcu::wmic_executable_path;

// An empty expected value means the text must yield no credentials at all.
struct CommandLineCase {
    const char* name;
    std::string text;
    std::optional<std::pair<std::string, std::string>> expected;  // port, token
};

// Rules seen in the cases: the port is the run of ASCII digits right after the first "--app-port="
// and must not be empty, e.g. "12a34" gives "12"; the token runs while characters are Unicode
// letters, numbers, alphabetic marks, '_' or '-', and must not be empty; the order of the two
// arguments does not matter.
TEST(ParseCommandLine, Cases) {
    using P = std::pair<std::string, std::string>;
    const std::vector<CommandLineCase> cases = {
        {"real command line", lcu_test::read_fixture("leagueclientux-commandline.txt"),
         P{"63359", "C4DHVvrVUsKqvLrYJFZIgg"}},
        {"WMIC value output, CR CR LF", lcu_test::read_fixture("wmic-commandline-value.txt"),
         P{"63359", "C4DHVvrVUsKqvLrYJFZIgg"}},
        {"PowerShell output", lcu_test::read_fixture("powershell-commandline.txt"),
         P{"63359", "C4DHVvrVUsKqvLrYJFZIgg"}},
        {"token before port", "x --remoting-auth-token=abc --app-port=123", P{"123", "abc"}},
        {"port then quote", "\"--app-port=5678\" \"--remoting-auth-token=t\"", P{"5678", "t"}},
        {"port then space", "--app-port=5678 9 --remoting-auth-token=t", P{"5678", "t"}},
        {"port then letter", "--app-port=12a34 --remoting-auth-token=t", P{"12", "t"}},
        {"port starts with non-digit", "--app-port=x12 --remoting-auth-token=abc", std::nullopt},
        {"port at end of text", "--remoting-auth-token=abc --app-port=", std::nullopt},
        {"port in non-ASCII digits", "--app-port=\u0661\u0662 --remoting-auth-token=abc", std::nullopt},
        {"first port argument decides", "--app-port=x --app-port=2 --remoting-auth-token=a", std::nullopt},
        {"first of two ports", "--app-port=1 --app-port=2 --remoting-auth-token=a", P{"1", "a"}},
        {"no port argument", "--remoting-auth-token=abc", std::nullopt},
        {"no token argument", "--app-port=1", std::nullopt},
        {"empty token", "--remoting-auth-token= --app-port=1", std::nullopt},
        {"token stops at quote", "--app-port=1 \"--remoting-auth-token=ab_c-D9\"x", P{"1", "ab_c-D9"}},
        {"token stops at dot", "--app-port=1 --remoting-auth-token=ab.c", P{"1", "ab"}},
        {"token stops at slash", "--app-port=1 --remoting-auth-token=ab/c", P{"1", "ab"}},
        {"token stops at equals", "--app-port=1 --remoting-auth-token=ab=c", P{"1", "ab"}},
        {"token stops at CR", "--app-port=1 --remoting-auth-token=ab\r\r\n", P{"1", "ab"}},
        // Letters, Nd, Nl and a combining mark that is Alphabetic (U+0345) all count.
        {"Unicode letters and numbers", "--app-port=1 --remoting-auth-token=\u00dcn\u00ef\u7801\u0663\u216b_a\u0345b x",
         P{"1", "\u00dcn\u00ef\u7801\u0663\u216b_a\u0345b"}},
        {"token stops at middle dot", "--app-port=1 --remoting-auth-token=ab\u00b7c", P{"1", "ab"}},
        {"token stops at emoji", "--app-port=1 --remoting-auth-token=ab\U0001F600c", P{"1", "ab"}},
        {"token stops at U+FFFD", "--app-port=1 --remoting-auth-token=ab\uFFFDc", P{"1", "ab"}},
        {"token stops at invalid byte", "--app-port=1 --remoting-auth-token=ab\xFF" "c", P{"1", "ab"}},
        {"riotclient arguments ignored",
         "\"--riotclient-auth-token=R\" \"--riotclient-app-port=9\" \"--remoting-auth-token=T\" \"--app-port=8\"",
         P{"8", "T"}},
    };
    // Presence is checked with ASSERT first, so the fields are compared only when both sides hold
    // credentials.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_command_line(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->port, c.expected->first);
            EXPECT_EQ(got->token, c.expected->second);
        }
    }
}

// Parsing the argument list must match parsing the joined command line: a value ends at its
// argument's end or at the first character that is not allowed, so "--app-port=9 1" gives "9".
TEST(ParseArguments, EachValueEndsWithItsArgumentAsInTheJoinedLine) {
    using P = std::pair<std::string, std::string>;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<P> expected;
    };
    const std::vector<Case> cases = {
        {"plain", {"C:\\LeagueClientUx.exe", "--app-port=123", "--remoting-auth-token=abc"}, P{"123", "abc"}},
        {"value with a space", {"x", "--remoting-auth-token=ab cd", "--app-port=9 1"}, P{"9", "ab"}},
        {"token ends with its argument", {"x", "--remoting-auth-token=ab", "cd", "--app-port=1"}, P{"1", "ab"}},
        {"value in the next argument", {"x", "--app-port=", "123", "--remoting-auth-token=a"}, std::nullopt},
        {"key inside an argument", {"x", "say--app-port=7", "--remoting-auth-token=t"}, P{"7", "t"}},
        {"first argument holding the key decides", {"x", "--app-port=x", "--app-port=2", "--remoting-auth-token=a"},
         std::nullopt},
        {"quote inside the token", {"x", "--app-port=1", "--remoting-auth-token=ab\"c"}, P{"1", "ab"}},
        {"no arguments", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_arguments(c.args);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->port, c.expected->first);
            EXPECT_EQ(got->token, c.expected->second);
        }
        // The same answer as the arguments joined into one Windows command line.
        const auto joined = parse_command_line(tallyfox_lib::os::join_windows_command_line(c.args));
        ASSERT_EQ(joined.has_value(), got.has_value());
        if (got) {
            EXPECT_EQ(joined->port, got->port);
            EXPECT_EQ(joined->token, got->token);
        }
    }
}

// Rules seen in the cases: the whole text is trimmed of Unicode white space and split on ':'; at
// least four fields are needed; the third is the port and the fourth the token, taken exactly as
// they are, even if empty, non-numeric or padded.
TEST(ParseLockfile, Cases) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    using P = std::pair<std::string, std::string>;
    const std::vector<Case> cases = {
        {"real lockfile", lcu_test::read_fixture("lockfile.txt"), P{"57732", "ucxnwiXjvtP8hwwMNY8kGA"}},
        {"trailing line break", "LeagueClient:1:57732:pw:https\r\n", P{"57732", "pw"}},
        {"surrounding Unicode space", "\u3000 LeagueClient:1:57732:pw:https \u2028", P{"57732", "pw"}},
        {"exactly four fields", "a:b:c:d", P{"c", "d"}},
        {"three fields", "LeagueClient:1:57732", std::nullopt},
        {"empty content", "", std::nullopt},
        {"empty fields count", "a::c:d", P{"c", "d"}},
        {"empty port kept", "a:b::d", P{"", "d"}},
        {"port not digits, kept", "LeagueClient:1:abc:tok:https", P{"abc", "tok"}},
        {"fields not trimmed", "a:b: 1 : t :https", P{" 1 ", " t "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_lockfile_content(c.content);
        // Every rejected lockfile gives one fixed message, whatever is wrong with it.
        if (!c.expected) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "lockfile 格式异常");
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->port, c.expected->first);
        EXPECT_EQ(got->token, c.expected->second);
    }
}

// Rules seen in the cases: the first line starting exactly with "ExecutablePath=" decides;
// repeated prefixes are all removed; the value is trimmed of Unicode white space; an empty value
// gives nothing, even if a later line has one.
TEST(WmicExecutablePath, Cases) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"WMIC value block, CR CR LF",
         "\r\r\n\r\r\nExecutablePath=C:\\Riot Games\\League of Legends\\LeagueClientUx.exe\r\r\n\r\r\n\r\r\n",
         "C:\\Riot Games\\League of Legends\\LeagueClientUx.exe"},
        {"empty value", "\r\r\n\r\r\nExecutablePath=\r\r\n\r\r\n", std::nullopt},
        {"repeated prefix", "ExecutablePath=ExecutablePath=/a/b\n", "/a/b"},
        {"prefix is case-sensitive", "executablepath=/a/b\n", std::nullopt},
        {"leading space before prefix", " ExecutablePath=/a/b\n", std::nullopt},
        {"first such line decides", "ExecutablePath=\nExecutablePath=/a/b\n", std::nullopt},
        {"last line without LF", "x\nExecutablePath=/a/b", "/a/b"},
        {"value trimmed, inner spaces kept", "ExecutablePath= /a b/c \u3000\r\n", "/a b/c"},
        {"no such line", "No Instance(s) Available.\r\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wmic_executable_path(c.output), c.expected);
    }
}

// Each maximal ill-formed subpart becomes one U+FFFD: in E0 80 80, E0 needs A0..BF next, so E0
// alone is one subpart and each 80 is another, three in all; F0 9F 98 is a valid start cut short,
// so it becomes one.
TEST(DecodeUtf8Lossy, EachMaximalSubpartBecomesOneReplacement) {
    const std::string r = "\uFFFD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain \u20ac\U0001F600", "plain \u20ac\U0001F600"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82", r},                  // truncated at the end
        {"\xE2\x82x", r + "x"},           // truncated in the middle
        {"\xE0\x80\x80", r + r + r},      // overlong: E0 needs A0..BF next
        {"\xED\xA0\x80", r + r + r},      // a surrogate
        {"\xC0\xAF", r + r},              // C0 never starts a sequence
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98", r},              // one subpart of three bytes
        {"\xEF\xBF\xBD", r},              // a real U+FFFD stays one
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        EXPECT_EQ(decode_utf8_lossy(in), out);
    }
}

// Trims the Unicode White_Space set from both ends only, so inner spaces such as in "x y" stay.
TEST(TrimWhiteSpace, UsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space("\u3000\u00a0 \t\r\n\v\f\u0085x y\u2028\u2029\u202f\u205f"), "x y");
    // CR CR LF runs, the way WMIC ends its lines, trim down to nothing.
    EXPECT_EQ(trim_white_space("\r\r\n  \r\r\n"), "");
    // Zero-width space and the byte-order mark are not White_Space.
    EXPECT_EQ(trim_white_space("\u200bx\ufeff"), "\u200bx\ufeff");
}

}  // namespace

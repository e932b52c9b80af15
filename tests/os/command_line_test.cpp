// Windows' command-line rules: arguments quoted into one text and split back,
// as the process runner and the Windows process table use them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "os/command_line.hpp"

namespace {

using namespace tallyfox_lib::os;
using Args = std::vector<std::string>;

TEST(WindowsCommandLine, SplittingAJoinedLineGivesTheArgumentsBack) {
    const std::vector<Args> cases = {
        {"C:\\Program Files\\a.exe"},
        {"a.exe", ""},
        {"a.exe", "plain", "with space", "tab\there", "new\nline"},
        {"a.exe", "say \"hi\"", "\"", "\"\""},
        // Backslashes are literal except before a quote, the closing one included.
        {"a.exe", "C:\\dir\\", "C:\\dir with space\\", "a\\\\b", "a\\\"b", "\\\\\\\"", "\\"},
        {"C:\\Riot Games\\LeagueClientUx.exe", "--remoting-auth-token=Tok_en-1", "--app-port=50123",
         "--install-directory=D:\\Riot Games\\League of Legends", "--crash-pipe=\\\\.\\pipe\\crashpad_1"},
        {"a.exe", "英雄联盟 客户端", "\xF0\x9F\xA6\x8A"},
    };
    for (const auto& args : cases) {
        const std::string line = join_windows_command_line(args);
        SCOPED_TRACE(line);
        EXPECT_EQ(split_windows_command_line(line), args);
    }
}

TEST(WindowsCommandLine, SplitsLinesOtherProgramsWroteByTheRuntimesRules) {
    struct Case {
        std::string line;
        Args args;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a.exe", {"a.exe"}},
        {"a.exe  \t b   c ", {"a.exe", "b", "c"}},
        {"\"C:\\Program Files\\a.exe\" x", {"C:\\Program Files\\a.exe", "x"}},
        // The program's name has no escapes: a trailing backslash stays, a quote only groups.
        {"\"C:\\a b\\\" x", {"C:\\a b\\", "x"}},
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
        {"C:\\\"a b\"\\c.exe x", {"C:\\a b\\c.exe", "x"}},
        // Quotes may open and close inside an argument.
        {"a.exe --app-port=\"123\" \"--x\"=y", {"a.exe", "--app-port=123", "--x=y"}},
        // 2n backslashes and a quote: n backslashes, the quote groups; 2n+1: n and a literal quote.
        {"a.exe a\\\\\"b c\"", {"a.exe", "a\\b c"}},
        {"a.exe a\\\\\\\"b", {"a.exe", "a\\\"b"}},
        {"a.exe a\\\\b", {"a.exe", "a\\\\b"}},
        // A doubled quote inside quotes is one quote; an unclosed quote runs to the end.
        {"a.exe \"a\"\"b\" c", {"a.exe", "a\"b", "c"}},
        {"a.exe \"a b", {"a.exe", "a b"}},
        {"a.exe \"\" x", {"a.exe", "", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(split_windows_command_line(c.line), c.args);
    }
}

TEST(WindowsCommandLine, TheRealClientsLineSplitsIntoItsArguments) {
    std::ifstream in(std::string(TALLYFOX_TEST_FIXTURES) + "/leagueclientux-commandline.txt", std::ios::binary);
    std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const Args args = split_windows_command_line(line);
    ASSERT_GT(args.size(), 10u);
    EXPECT_EQ(args[0], "D:/Riot Games/League of Legends/LeagueClientUx.exe");
    EXPECT_NE(std::find(args.begin(), args.end(), "--app-port=63359"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--remoting-auth-token=C4DHVvrVUsKqvLrYJFZIgg"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--install-directory=D:\\Riot Games\\League of Legends"), args.end());
    for (const auto& arg : args) EXPECT_EQ(arg.find('"'), std::string::npos) << arg;
}

}  // namespace

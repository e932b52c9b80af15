// Discovery's order of methods and its failure texts, with a prepared process
// table, or with a refused one and child processes that print prepared texts;
// lockfiles are real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_platform.hpp"
#include "lcu/discovery.hpp"
#include "support/tool_text.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lcu_test::FakePlatform;
using lcu_test::Query;
using tallyfox_lib::lcu::discover_credentials;

const std::string kRealPort = "63359";
const std::string kRealToken = "C4DHVvrVUsKqvLrYJFZIgg";
const std::string kNoClient =
    "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
    "lockfile: 无法获取进程路径";

std::string client_command_line() {
    std::string line = lcu_test::read_fixture("leagueclientux-commandline.txt");
    if (line.ends_with('\n')) line.pop_back();  // the fixture file ends its one line
    return line;
}

using tallyfox_test::TempDir;

TEST(DiscoveryByTable, ClientsCommandLineGivesTheCredentialsWithoutAnyTool) {
    FakePlatform platform;
    platform.add_client(client_command_line(), "C:\\Riot Games\\League of Legends\\LeagueClientUx.exe");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, kRealPort);
    EXPECT_EQ(found->token, kRealToken);
    EXPECT_EQ(platform.table_reads, 1);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_TRUE(platform.files_read.empty());  // the command line sufficed
}

TEST(DiscoveryByTable, FailuresReadAsTheToolsWouldHaveFailed) {
    TempDir dir;
    dir.write("lockfile", "LeagueClient:1:57732\n");
    const std::string no_port = "\"C:/LeagueClientUx.exe\" \"--app-port=\" \"--remoting-auth-token=abc\"";
    const std::string heading = "所有检测方式均失败:\nwmic: 命令行中未找到 port/token\npowershell: 命令行中未找到 port/token\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> clients;  // command line, program path
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no client runs", {}, kNoClient},
        {"no port, path unknown", {{no_port, ""}}, heading + "lockfile: 无法获取进程路径"},
        {"no port, no lockfile", {{no_port, (dir.path() / "absent" / "LeagueClientUx.exe").string()}},
         heading + "lockfile: lockfile: No such file or directory"},
        {"no port, three-field lockfile", {{no_port, (dir.path() / "LeagueClientUx.exe").string()}},
         heading + "lockfile: lockfile 格式异常"},
        {"no port, program at the root", {{no_port, "/"}}, heading + "lockfile: 无法获取目录"},
        {"empty command line", {{"", ""}}, heading + "lockfile: 无法获取进程路径"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        for (const auto& [line, path] : c.clients) platform.add_client(line, path);
        const auto found = discover_credentials(platform);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), c.text);
        EXPECT_TRUE(platform.calls.empty());  // a table that was read is never second-guessed by a tool
    }
}

TEST(DiscoveryByTable, LockfileBesideTheFirstClientWithAKnownPath) {
    TempDir dir;
    dir.write("lockfile", lcu_test::read_fixture("lockfile.txt"));
    FakePlatform platform;
    platform.add_client("LeagueClientUx.exe --remoting-auth-token=only-token");
    platform.add_client("\"" + (dir.path() / "LeagueClientUx.exe").string() + "\"",
                        (dir.path() / "LeagueClientUx.exe").string());
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "57732");
    EXPECT_EQ(found->token, "ucxnwiXjvtP8hwwMNY8kGA");
    EXPECT_EQ(platform.files_read, std::vector<std::string>{(dir.path() / "lockfile").string()});
    EXPECT_TRUE(platform.calls.empty());
}

TEST(DiscoveryByTable, EachClientsCommandLineIsSearchedOnItsOwn) {
    // Joined into one text, the first client's port would pair with the
    // second client's password.
    FakePlatform platform;
    platform.add_client("LeagueClientUx.exe --app-port=1111");
    platform.add_client("LeagueClientUx.exe --remoting-auth-token=second --app-port=2222");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "2222");
    EXPECT_EQ(found->token, "second");
}

TEST(DiscoveryByTable, InvalidUtf8InACommandLineIsReplacedNotFatal) {
    FakePlatform platform;
    platform.add_client("\xFF\xFE --app-port=9 --remoting-auth-token=ab\xC3x");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "9");
    EXPECT_EQ(found->token, "ab");
}

TEST(DiscoveryByTools, OnlyARefusedReadAsksTheTools) {
    FakePlatform platform;
    platform.refuse_native_read("Access is denied.");
    platform.set(Query::WmicCommandLine,
                 lcu_test::format_wmic_value("CommandLine", {client_command_line()}));
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, kRealPort);
    EXPECT_EQ(found->token, kRealToken);
    EXPECT_EQ(platform.calls, std::vector<Query>{Query::WmicCommandLine});
}

TEST(DiscoveryByTools, FirstMethodThatSucceedsEndsTheSearch) {
    FakePlatform platform;
    platform.refuse_native_read();
    platform.set(Query::WmicCommandLine, lcu_test::read_fixture("wmic-commandline-value.txt"));
    platform.set(Query::PowerShellCommandLine, "--app-port=1 --remoting-auth-token=other");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, kRealPort);
    EXPECT_EQ(found->token, kRealToken);
    EXPECT_EQ(platform.calls, std::vector<Query>{Query::WmicCommandLine});  // no PowerShell started
}

TEST(DiscoveryByTools, BlankWmicOutputFallsThroughToPowerShell) {
    FakePlatform platform;
    platform.refuse_native_read();
    platform.set(Query::WmicCommandLine, "\r\r\n\r\r\n   \r\r\n\t\r\r\n");
    platform.set(Query::PowerShellCommandLine, lcu_test::read_fixture("powershell-commandline.txt"));
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, kRealPort);
    EXPECT_EQ(found->token, kRealToken);
    EXPECT_EQ(platform.calls, (std::vector<Query>{Query::WmicCommandLine, Query::PowerShellCommandLine}));
}

TEST(DiscoveryByTools, EveryChildPrintingNothingGivesTheFourLineText) {
    FakePlatform platform;
    platform.refuse_native_read();
    const auto found = discover_credentials(platform);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
              "lockfile: 无法获取进程路径");
    EXPECT_EQ(platform.calls, (std::vector<Query>{Query::WmicCommandLine, Query::PowerShellCommandLine,
                                                  Query::WmicPath, Query::PowerShellPath}));
}

TEST(DiscoveryByTools, CommandLinesWithoutPortOrTokenAndUnstartableChildren) {
    FakePlatform platform;
    platform.refuse_native_read();
    // A port argument with no digits fails even though a token is present.
    platform.set(Query::WmicCommandLine, "\r\r\n\r\r\nCommandLine=\"--app-port=\" \"--remoting-auth-token=abc\"\r\r\n");
    platform.set_unstartable(Query::PowerShellCommandLine, "No such file or directory");
    platform.set_unstartable(Query::WmicPath, "No such file or directory");
    platform.set(Query::PowerShellPath, "/never/asked/LeagueClientUx.exe");
    const auto found = discover_credentials(platform);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "所有检测方式均失败:\nwmic: 命令行中未找到 port/token\npowershell: No such file or directory\n"
              "lockfile: No such file or directory");
    // A first way that cannot start ends the lockfile method: the second way is not tried.
    EXPECT_EQ(platform.calls,
              (std::vector<Query>{Query::WmicCommandLine, Query::PowerShellCommandLine, Query::WmicPath}));
}

TEST(DiscoveryByTools, LockfileBesideTheWmicExecutablePath) {
    TempDir dir;
    dir.write("lockfile", lcu_test::read_fixture("lockfile.txt"));
    FakePlatform platform;
    platform.refuse_native_read();
    // CR CR LF: one CR survives the split into lines and the trimming removes it.
    platform.set(Query::WmicPath,
                 "\r\r\n\r\r\nExecutablePath=" + (dir.path() / "LeagueClientUx.exe").string() + "\r\r\n\r\r\n\r\r\n");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "57732");
    EXPECT_EQ(found->token, "ucxnwiXjvtP8hwwMNY8kGA");
    EXPECT_EQ(platform.files_read, std::vector<std::string>{(dir.path() / "lockfile").string()});
    EXPECT_EQ(platform.calls, (std::vector<Query>{Query::WmicCommandLine, Query::PowerShellCommandLine,
                                                  Query::WmicPath}));
}

TEST(DiscoveryByTools, EmptyExecutablePathLineFallsThroughToPowerShell) {
    TempDir dir;
    dir.write("lockfile", "LeagueClient:77:4242:pw-1:https\n");
    FakePlatform platform;
    platform.refuse_native_read();
    platform.set(Query::WmicPath, "\r\r\n\r\r\nExecutablePath=\r\r\n\r\r\n\r\r\n");
    platform.set(Query::PowerShellPath, "  " + (dir.path() / "LeagueClientUx.exe").string() + "\r\n");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "4242");
    EXPECT_EQ(found->token, "pw-1");
    EXPECT_EQ(platform.calls.back(), Query::PowerShellPath);
}

TEST(DiscoveryByTools, LockfileMethodFailures) {
    TempDir dir;
    fs::create_directories(dir.path() / "bad-fields");
    dir.write("bad-fields/lockfile", "LeagueClient:1:57732\n");
    fs::create_directories(dir.path() / "bad-utf8");
    dir.write("bad-utf8/lockfile", "LeagueClient:1:57732:p\xFF:https");
    fs::create_directories(dir.path() / "dir-lockfile/lockfile");

    struct Case {
        const char* name;
        std::string path;
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {"missing lockfile", (dir.path() / "absent" / "LeagueClientUx.exe").string(),
         "lockfile: lockfile: No such file or directory"},
        {"three fields", (dir.path() / "bad-fields" / "LeagueClientUx.exe").string(), "lockfile: lockfile 格式异常"},
        {"not UTF-8", (dir.path() / "bad-utf8" / "LeagueClientUx.exe").string(),
         "lockfile: lockfile: stream did not contain valid UTF-8"},
        {"lockfile is a folder", (dir.path() / "dir-lockfile" / "LeagueClientUx.exe").string(),
         "lockfile: lockfile: Is a directory"},
        {"bare root", "/", "lockfile: 无法获取目录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        platform.refuse_native_read();
        platform.set(Query::PowerShellPath, c.path + "\r\n");
        const auto found = discover_credentials(platform);
        ASSERT_FALSE(found);
        const auto& text = found.error();
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last_line);
    }
}

TEST(DiscoveryByTools, InvalidUtf8InToolOutputIsReplacedNotFatal) {
    FakePlatform platform;
    platform.refuse_native_read();
    platform.set(Query::WmicCommandLine, "CommandLine=\xFF\xFE --app-port=9 --remoting-auth-token=ab\xC3x\r\r\n");
    const auto found = discover_credentials(platform);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "9");
    EXPECT_EQ(found->token, "ab");
}

TEST(WmicFormat, MatchesWhatWmicPrintsThroughAPipe) {
    EXPECT_EQ(lcu_test::format_wmic_value("CommandLine", {client_command_line()}),
              lcu_test::read_fixture("wmic-commandline-value.txt"));
}

TEST(SystemPlatform, ParentDirectoryAndJoin) {
    auto& system = tallyfox_lib::lcu::system_discovery_platform();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/games/League of Legends/LeagueClientUx.exe", "/games/League of Legends"},
        {"/LeagueClientUx.exe", "/"},
        {"/games/dir/", "/games"},
        {"games//LeagueClientUx.exe", "games"},
        {"LeagueClientUx.exe", ""},
        {"/", std::nullopt},
        {"//", std::nullopt},
    };
    for (const auto& [path, parent] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(system.parent_directory(path), parent);
    }
    EXPECT_EQ(system.join("/games", "lockfile"), "/games/lockfile");
    EXPECT_EQ(system.join("/", "lockfile"), "/lockfile");
    EXPECT_EQ(system.join("", "lockfile"), "lockfile");
}

}  // namespace

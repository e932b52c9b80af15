// The Linux process runner: the four client queries answered from /proc for a
// real process named LeagueClientUx.exe, and other programs run for real.
// These tests start processes that discovery sees, so they hold the
// game_client resource lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "lcu/discovery.hpp"
#include "lcu/process_runner.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallyfox_lib::lcu;

const std::vector<std::string> kWmic = {"/C", std::string(kWmicCommandLineQuery)};
const std::vector<std::string> kPowerShell = {"-NoProfile", "-Command", std::string(kPowerShellCommandLineQuery)};
const std::vector<std::string> kWmicPath = {"/C", std::string(kWmicExecutablePathQuery)};
const std::vector<std::string> kPowerShellPath = {"-NoProfile", "-Command",
                                                  std::string(kPowerShellExecutablePathQuery)};

// A copy of the do-nothing stand-in, running with the given argv, killed at
// the end of the test.
class RunningStandin {
public:
    RunningStandin(const fs::path& program_file, std::vector<std::string> argv) {
        fs::create_directories(program_file.parent_path());
        fs::copy_file(LCU_TEST_STANDIN, program_file, fs::copy_options::overwrite_existing);
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        if (::posix_spawn(&pid_, program_file.c_str(), nullptr, nullptr, raw.data(), environ) != 0) pid_ = 0;
        // posix_spawn returns once the new program is mapped, a moment before
        // the kernel records where its arguments are: wait until /proc shows
        // both the stand-in's file and a command line.
        const std::string proc = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 2000 && pid_; ++i) {
            std::error_code ec;
            std::ifstream cmdline(proc + "/cmdline");
            if (fs::read_symlink(proc + "/exe", ec) == program_file && cmdline.get() != EOF) break;
            ::usleep(1000);
        }
    }
    ~RunningStandin() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

using tallyfox_test::TempDir;

std::string run(const std::string& program, const std::vector<std::string>& args) {
    auto out = run_hidden_process(program, args);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::string();
}

TEST(ProcessRunner, AnswersTheFourClientQueriesFromTheProcessTable) {
    TempDir dir;
    const fs::path exe = dir.path() / "Riot Games" / "LeagueClientUx.exe";
    RunningStandin client(exe, {exe.string(), "--riotclient-app-port=1", "--remoting-auth-token=Tok_en-1",
                                "--app-port=50123", "--install-directory=/opt/Riot Games", "say \"hi\"", ""});
    ASSERT_GT(client.pid(), 0);

    // argv joined the Windows way: quoted when it holds a space or a quote, or is empty.
    const std::string line = "\"" + exe.string() +
                             "\" --riotclient-app-port=1 --remoting-auth-token=Tok_en-1 --app-port=50123 "
                             "\"--install-directory=/opt/Riot Games\" \"say \\\"hi\\\"\" \"\"";
    EXPECT_EQ(run("cmd", kWmic), "\r\r\n\r\r\nCommandLine=" + line + "\r\r\n\r\r\n\r\r\n");
    EXPECT_EQ(run("powershell", kPowerShell), line + "\r\n");
    EXPECT_EQ(run("cmd", kWmicPath), "\r\r\n\r\r\nExecutablePath=" + exe.string() + "\r\r\n\r\r\n\r\r\n");
    EXPECT_EQ(run("powershell", kPowerShellPath), exe.string() + "\r\n");

    const auto found = discover_credentials();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "50123");
    EXPECT_EQ(found->token, "Tok_en-1");
}

TEST(ProcessRunner, LockfileWayWhenTheCommandLineCarriesNoPort) {
    TempDir dir;
    const fs::path exe = dir.path() / "League of Legends" / "LeagueClientUx.exe";
    RunningStandin client(exe, {exe.string(), "--remoting-auth-token=cmdline-token"});
    ASSERT_GT(client.pid(), 0);
    std::ofstream(exe.parent_path() / "lockfile")
        << "LeagueClient:" << client.pid() << ":50999:lock-pass:https";

    const auto found = discover_credentials();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "50999");
    EXPECT_EQ(found->token, "lock-pass");
}

TEST(ProcessRunner, FindsTheClientByNameIgnoringCaseOrByArgv0) {
    TempDir dir;
    // Letter case ignored, as Windows does; the name is longer than the
    // 15 characters the kernel keeps as a process name.
    const fs::path upper = dir.path() / "a" / "LEAGUECLIENTUX.exe";
    RunningStandin by_file(upper, {"whatever-argv0", "--app-port=1"});
    // A compatibility layer runs the client inside its own loader: the
    // program file is the loader, argv[0] names the client.
    const fs::path loader = dir.path() / "b" / "wine64-preloader";
    const std::string argv0 = (dir.path() / "b" / "LeagueClientUx.exe").string();
    RunningStandin by_argv0(loader, {argv0, "--app-port=2"});
    ASSERT_GT(by_file.pid(), 0);
    ASSERT_GT(by_argv0.pid(), 0);

    auto processes = find_client_processes();
    ASSERT_EQ(processes.size(), 2u);
    if (processes[0].pid != by_file.pid()) std::swap(processes[0], processes[1]);
    EXPECT_EQ(processes[0].command_line, "whatever-argv0 --app-port=1");
    EXPECT_EQ(processes[0].executable_path, upper.string());
    EXPECT_EQ(processes[1].command_line, argv0 + " --app-port=2");
    EXPECT_EQ(processes[1].executable_path, argv0);
}

TEST(ProcessRunner, NoClientPrintsNothingAndDiscoveryFailsWithTheFourLines) {
    for (const auto& [program, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"cmd", kWmic}, {"powershell", kPowerShell}, {"cmd", kWmicPath}, {"powershell", kPowerShellPath}}) {
        EXPECT_EQ(run(program, args), "");
    }
    const auto found = discover_credentials();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
              "lockfile: 无法获取进程路径");
}

TEST(ProcessRunner, OtherProgramsRunForRealWithoutAShell) {
    // Each argument arrives unchanged: no shell splits or expands it.
    EXPECT_EQ(run("printf", {"%s|", "a b", "c\"d", "$HOME", "*", "; echo x"}), "a b|c\"d|$HOME|*|; echo x|");
    EXPECT_EQ(run("cat", {}), "");  // standard input is empty
    EXPECT_EQ(run("sh", {"-c", "echo out; echo err >&2"}), "out\n");  // standard error is not output

    const auto missing = run_hidden_process("tallyfox-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // A "cmd" call that is not one of the four queries is started for real,
    // and there is no cmd on Linux.
    const auto other_query = run_hidden_process("cmd", {"/C", "ver"});
    ASSERT_FALSE(other_query);
    EXPECT_EQ(other_query.error(), "No such file or directory");
}

TEST(WmicFormat, MatchesWhatWmicPrintsThroughAPipe) {
    std::ifstream in(std::string(LCU_FIXTURES) + "/leagueclientux-commandline.txt", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.ends_with('\n')) line.pop_back();  // the fixture file ends its one line
    std::ifstream wmic_in(std::string(LCU_FIXTURES) + "/wmic-commandline-value.txt", std::ios::binary);
    const std::string wmic((std::istreambuf_iterator<char>(wmic_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(format_wmic_value("CommandLine", {line}), wmic);
}

}  // namespace

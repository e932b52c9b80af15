// The Linux process table: a real process named LeagueClientUx.exe as /proc
// shows it (its arguments as it was given them), and discovery over it
// starting no child process.
// These tests start processes that discovery sees, so they hold the
// game_client resource lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "lcu/discovery.hpp"
#include "os/process_table.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallyfox_lib::lcu;
using tallyfox_lib::os::ProcessInfo;

// A copy of the do-nothing stand-in, running with the given argv, killed at
// the end of the test.
class RunningStandin {
public:
    RunningStandin(const fs::path& program_file, std::vector<std::string> argv) {
        fs::create_directories(program_file.parent_path());
        fs::copy_file(TALLYFOX_TEST_STANDIN, program_file, fs::copy_options::overwrite_existing);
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

std::vector<ProcessInfo> list() {
    auto table = tallyfox_lib::os::list_processes_named("LeagueClientUx.exe");
    EXPECT_FALSE(table.error) << table.error.message();
    return std::move(table.processes);
}

TEST(ProcessTable, ListsTheClientWithItsPathAndArguments) {
    TempDir dir;
    const fs::path exe = dir.path() / "Riot Games" / "LeagueClientUx.exe";
    // Arguments with a space, a quote, and an empty one arrive as they were given.
    const std::vector<std::string> argv = {exe.string(), "--riotclient-app-port=1", "--remoting-auth-token=Tok_en-1",
                                           "--app-port=50123", "--install-directory=/opt/Riot Games", "say \"hi\"", ""};
    RunningStandin client(exe, argv);
    ASSERT_GT(client.pid(), 0);

    const auto clients = list();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].pid, static_cast<std::uint32_t>(client.pid()));
    EXPECT_EQ(clients[0].arguments, argv);
    EXPECT_EQ(clients[0].program_path, exe.string());

    const auto found = discover_credentials();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->port, "50123");
    EXPECT_EQ(found->token, "Tok_en-1");
}

TEST(ProcessTable, LockfileWayWhenTheCommandLineCarriesNoPort) {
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

TEST(ProcessTable, FindsTheClientByNameIgnoringCaseOrByArgv0) {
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

    auto processes = list();
    ASSERT_EQ(processes.size(), 2u);
    if (processes[0].pid != static_cast<std::uint32_t>(by_file.pid())) std::swap(processes[0], processes[1]);
    EXPECT_EQ(processes[0].arguments, (std::vector<std::string>{"whatever-argv0", "--app-port=1"}));
    EXPECT_EQ(processes[0].program_path, upper.string());
    EXPECT_EQ(processes[1].arguments, (std::vector<std::string>{argv0, "--app-port=2"}));
    EXPECT_EQ(processes[1].program_path, argv0);
}

TEST(ProcessTable, NoClientGivesTheFourLinesAndStartsNoTool) {
    // Stand-ins for the Windows tools, first on PATH: each leaves a mark if
    // anything starts it.
    TempDir dir;
    const fs::path mark = dir.path() / "started";
    for (const char* tool : {"cmd", "powershell"}) {
        const fs::path script = dir.path() / tool;
        std::ofstream(script) << "#!/bin/sh\necho " << tool << " >> '" << mark.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    const std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);

    EXPECT_TRUE(list().empty());
    const auto found = discover_credentials();
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(),
              "所有检测方式均失败:\nwmic: 未找到 LeagueClientUx.exe\npowershell: 未找到 LeagueClientUx.exe\n"
              "lockfile: 无法获取进程路径");
    EXPECT_FALSE(fs::exists(mark));
}

}  // namespace

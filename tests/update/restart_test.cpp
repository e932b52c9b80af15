// Install over the running program's own file, then restart into the new one.
#include <poll.h>
#include <signal.h>

#include <chrono>

#include "support/update_feed.hpp"

namespace {
using namespace update_test;

// Holds what the child wrote to standard output and its exit status. The status stays -1 when the
// pipe could not be made or the child did not exit normally.
struct ChildRun {
    std::string output;
    int status = -1;
};

// Runs a program with its standard output captured, killing it after `limit`.
ChildRun run_captured(const std::vector<std::string>& args, std::chrono::seconds limit) {
    // The parent keeps the read end out[0]. The child's standard output goes into out[1].
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // execv takes a null-terminated array of char*. After fork the child still holds its own
        // copy of `args`, so pointers into those strings stay valid until exec.
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ChildRun run;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    // Reads until end of file. That comes once every holder of the write end has closed it,
    // meaning the helper and whatever it restarts into. The parent's own copy was closed just
    // above, so end of file can arrive.
    while (true) {
        // The time left is recomputed on each pass, so polls that return early never stretch the
        // whole wait past `limit`.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the helper did not finish in time";
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check instead of reading.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        // n == 0 means end of file. A read error ends the loop too.
        if (n <= 0) break;
        run.output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal, such as the SIGKILL above, reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The helper runs from a copy of the old build in a fresh folder. The feed offers the new build
// with a signed release record, so one run checks, installs over that copy, restarts and checks
// again.
TEST(UpdateRestart, InstallsOverItsOwnFileAndRestartsAsTheNewVersion) {
    MinisignKey key;
    TempDir dir;
    fs::path program = dir.path() / "tallyfox";
    fs::copy_file(TALLYFOX_HELPER_OLD, program);
    fs::permissions(program, fs::perms(0755));
    std::string new_build = read_file(TALLYFOX_HELPER_NEW);

    FeedServer server;
    server.serve("/tallyfox-0.1.3-linux-x86_64", new_build);
    server.serve("/latest.json", release_json("0.1.3", server.url("/tallyfox-0.1.3-linux-x86_64"), key.sign(new_build)),
                 "application/json");
    server.start();

    // "--kept" makes four arguments. The argument count printed after the restart shows whether
    // they came through.
    ChildRun run = run_captured({program.string(), server.url("/latest.json"), key.pubkey_base64(), "--kept"},
                           std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.output;

    // One process throughout: the same pid before and after the restart, with the
    // same arguments, and the second half is the new build talking.
    std::string pid_line = run.output.substr(run.output.find("pid="), run.output.find('\n') - run.output.find("pid="));
    // pid_line comes from the first line and holds both the pid and the argument count, so
    // matching it again after the restart shows the process and arguments were kept. The restarted
    // build finds the feed's version equal to its own and prints "up to date".
    EXPECT_EQ(run.output, "0.1.2 " + pid_line + "\ninstalling 0.1.3\nrestarting\n"
                          "0.1.3 " + pid_line + "\nup to date\n");
    // The file was replaced in place with the new bytes and mode 0755, and nothing else was left
    // in the folder.
    EXPECT_TRUE(read_file(program) == new_build);
    EXPECT_EQ(file_mode(program), 0755u);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"tallyfox"});
}

}  // namespace

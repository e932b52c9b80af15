#pragma once
// This test executable started again in a child role, on Linux and on Windows
// alike: the child's standard output is a pipe back to the test, on which the
// child reports numbers (the ids of the games it was told about), one a line.
// The test's main() hands the command line to run_role_or_tests(), which runs
// the role its first argument names, or the tests.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os/command_line.hpp"
#include "os/text.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace tallyfox_test {

// A role's arguments after its name, as UTF-8 (a path's too: os::path_from_utf8).
using ChildRole = std::function<int(const std::vector<std::string>& args)>;

// In a child: one number reported to the test. A report that cannot be
// written ends the child, so the test never waits for one that was lost.
inline void report_to_parent(std::int64_t value) {
    const std::string line = std::to_string(value) + "\n";
#ifdef _WIN32
    DWORD n = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &n, nullptr) ||
        n != line.size())
        ::ExitProcess(3);
#else
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
#endif
}

class RoleChild {
public:
    // Starts this executable with `role` and its arguments (UTF-8).
    RoleChild(const std::string& role, const std::vector<std::string>& args) {
        std::vector<std::string> argv{self_path(), role};
        argv.insert(argv.end(), args.begin(), args.end());
        start(argv);
    }
    ~RoleChild() {
        if (started()) {
            kill();
            wait();
        }
        close_read_end();
    }
    RoleChild(const RoleChild&) = delete;
    RoleChild& operator=(const RoleChild&) = delete;

    bool started() const {
#ifdef _WIN32
        return process_ != nullptr;
#else
        return pid_ > 0;
#endif
    }

    // Reads reported numbers until `want` more arrived or the pipe ends.
    std::size_t read_reports(std::set<std::int64_t>& into, std::size_t want = SIZE_MAX) {
        std::size_t got = 0;
        while (got < want) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                into.insert(std::stoll(pending_.substr(0, newline)));
                pending_.erase(0, newline + 1);
                ++got;
                continue;
            }
            char buf[256];
            const long n = read_some(buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    void kill() {
#ifdef _WIN32
        if (process_) ::TerminateProcess(process_, 9);
#else
        if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
#endif
    }

    // Still running (it has not ended by itself nor been waited for).
    bool running() {
#ifdef _WIN32
        return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
#else
        if (status_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
#endif
    }

    // Waits for the end; its exit code (-1 when it did not exit by itself).
    int wait() {
#ifdef _WIN32
        ::WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
#else
        if (!status_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
#endif
    }

private:
#ifdef _WIN32
    static std::string self_path() {
        std::wstring buf(32768, L'\0');
        buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
        return tallyfox_lib::os::to_utf8(buf);
    }
    void start(const std::vector<std::string>& argv) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write_end = nullptr;
        if (!::CreatePipe(&read_end_, &write_end, &inherit, 0)) return;
        ::SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = tallyfox_lib::os::to_wide(tallyfox_lib::os::join_windows_command_line(argv));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write_end;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            process_ = info.hProcess;
            ::CloseHandle(info.hThread);
        }
        ::CloseHandle(write_end);  // the pipe ends when the child's copy closes
    }
    long read_some(char* buf, unsigned size) {
        DWORD n = 0;
        if (!::ReadFile(read_end_, buf, size, &n, nullptr)) return -1;
        return static_cast<long>(n);
    }
    void close_read_end() {
        if (process_) ::CloseHandle(process_);
        if (read_end_) ::CloseHandle(read_end_);
    }
    HANDLE read_end_ = nullptr;
    HANDLE process_ = nullptr;
#else
    static std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
    void start(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);  // the pipe ends when the child's copy closes
        read_fd_ = fds[0];
    }
    long read_some(char* buf, unsigned size) {
        for (;;) {
            const ssize_t n = ::read(read_fd_, buf, size);
            if (n >= 0 || errno != EINTR) return static_cast<long>(n);
        }
    }
    void close_read_end() {
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::optional<int> status_;
#endif
    std::string pending_;
};

// The test executable's main(): the role named by the first argument, or the tests.
inline int run_role_or_tests(int argc, char** argv, const std::map<std::string, ChildRole>& roles) {
    if (argc > 1) {
        const auto role = roles.find(argv[1]);
        if (role != roles.end()) {
            std::vector<std::string> args;
#ifdef _WIN32
            // argv is in the ANSI code page; the paths may be Chinese.
            int count = 0;
            wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
            for (int i = 2; i < count; ++i) args.push_back(tallyfox_lib::os::to_utf8(wide[i]));
            ::LocalFree(wide);
#else
            args.assign(argv + 2, argv + argc);
#endif
            return role->second(args);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace tallyfox_test

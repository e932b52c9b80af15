/*
 * Starts a child with posix_spawnp under a merged environment, with its standard output and error
 * either wired to pipes read here or appended together to one log file, and tracks its end with
 * waitpid. The private constructor does all the setup; the public ones only choose between pipes
 * and a log. status_ holds the raw wait status once the child is reaped, and running(),
 * wait_for(), stop() and the destructor all consult it first so the child is waited for only once.
 */
#pragma once
// Child processes for the tests (the program, WebKitWebDriver, helpers):
// started with their own environment, their output read line by line or kept
// in a log file, ended and reaped.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The parent's environment, copied as the base of each child's environment.
extern char** environ;

namespace tallyfox_test {

class Process {
public:
    // `env` entries are added to (or replace those of) this process's environment;
    // an empty value removes the variable.
    Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            bool capture_stdout = false, bool capture_stderr = false)
        : Process(std::move(argv), env, capture_stdout, capture_stderr, nullptr) {}
    // Standard output and error appended to the file `log`.
    Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log)
        : Process(std::move(argv), env, false, false, &log) {}
    // A child not yet reaped gets SIGKILL and up to ten seconds to be reaped; only then are the
    // pipe streams closed.
    ~Process() {
        if (!status_) {
            kill(pid_, SIGKILL);
            wait_for(std::chrono::seconds(10));
        }
        if (out_) fclose(out_);
        if (err_) fclose(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Blocks until the child writes a full line or closes its output; the text keeps its trailing
    // newline when there is one, and nullopt means end of file, an error, or that standard output
    // was not captured. getline allocates the buffer, which is freed on every path.
    std::optional<std::string> read_line() {
        if (!out_) return std::nullopt;
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n = getline(&line, &cap, out_);
        std::optional<std::string> result;
        if (n >= 0) result = std::string(line, n);
        free(line);
        return result;
    }
    // Everything the child wrote to its standard error (after it ended).
    std::string read_stderr() {
        std::string all;
        // Reads until end of file, which a pipe reports only once every holder of its write end
        // has closed it, so calling this while the child runs blocks.
        if (!err_) return all;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, err_)) > 0) all.append(buf, n);
        return all;
    }

    // Polls with WNOHANG and keeps the status from the first successful reap; a later waitpid on
    // that pid would fail, so status_ is what tells an ended child from a running one.
    bool running() {
        if (status_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            return false;
        }
        return true;
    }
    // The raw wait status once the child ended within `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Checks every 20 ms, so a five-second limit means about 250 checks; a timeout leaves
        // status_ empty so a later call can still reap.
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    void terminate() {
        // SIGTERM goes only to a child not yet reaped, so the pid of an ended child is not
        // signalled.
        if (running()) kill(pid_, SIGTERM);
    }
    // Asks the child to end, and ends it when it has not within five seconds.
    void stop() {
        terminate();
        // The second wait gives SIGKILL time to take effect; its result is not checked.
        if (!wait_for(std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            wait_for(std::chrono::seconds(10));
        }
    }

private:
    Process(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            bool capture_stdout, bool capture_stderr, const std::filesystem::path* log) {
        // Names from the parent go into a map first so each appears once; entries without '=' are
        // skipped. For example PATH=/bin with env {PATH: "/usr/bin", HOME: ""} gives the child
        // PATH=/usr/bin and no HOME.
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                merged.erase(k);
            } else {
                merged[k] = v;
            }
        }
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
        // envp and args point into env_strings and argv, which must stay alive until posix_spawnp
        // returns.
        std::vector<char*> envp, args;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto& s : argv) args.push_back(s.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (capture_stdout) {
            if (pipe(out) != 0) throw std::runtime_error("pipe");
            // In the child the write end becomes descriptor 1 and the read end is closed there, so
            // the child does not hold the end the parent reads.
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
        }
        if (capture_stderr) {
            if (pipe(err) != 0) throw std::runtime_error("pipe");
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
            posix_spawn_file_actions_addclose(&actions, err[0]);
        }
        if (log != nullptr) {
            // The log is opened in the child on descriptor 1, appended to and created with mode
            // 0644 when missing; standard error is then made a copy of it, so this order matters
            // for both streams landing in one file.
            posix_spawn_file_actions_addopen(&actions, 1, log->c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write ends are closed whether or not the spawn worked; kept open, they
        // would stop read_line and read_stderr from ever seeing end of file.
        if (out[1] >= 0) close(out[1]);
        if (err[1] >= 0) close(err[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        // Read ends are wrapped in stdio streams only after a successful spawn.
        if (out[0] >= 0) out_ = fdopen(out[0], "r");
        if (err[0] >= 0) err_ = fdopen(err[0], "r");
    }

    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
    // Raw wait status, set once the child is reaped; empty while it may still run.
    std::optional<int> status_;
};

}  // namespace tallyfox_test

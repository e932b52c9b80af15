#pragma once
// tallyfox-bridge as a child process for the tests: JSON lines go to its standard
// input, its replies are read line by line from its standard output. Failures to
// start it or to talk to it throw std::runtime_error, which GoogleTest reports.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

extern char** environ;

namespace tallyfox_test {

class BridgeProcess {
public:
    // With `data_home`, the bridge's XDG_DATA_HOME (where its history file goes);
    // otherwise it inherits this process's environment as it is.
    // `args` follow the program name on its command line.
    explicit BridgeProcess(const std::string& path, const std::filesystem::path& data_home = {},
                           std::vector<std::string> args = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (data_home.empty() || std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
        if (!data_home.empty()) env.push_back("XDG_DATA_HOME=" + data_home.string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = path;
        std::vector<char*> argv{program.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + path);
        }
    }
    ~BridgeProcess() {
        close_input();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0 && !wait_exit(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // Raw bytes to the bridge's input, lines or not.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::write(in_, bytes.data(), bytes.size());
            if (n <= 0) throw std::runtime_error("write to tallyfox-bridge failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void send(const std::string& id, const std::string& cmd, boost::json::object args = {}) {
        write(boost::json::serialize(boost::json::object{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}) +
              "\n");
    }

    // The next reply line as it was written; nothing once the bridge closed its output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (closed_) {
                if (buffer_.empty()) return std::nullopt;
                std::string last = std::move(buffer_);
                buffer_.clear();
                return last;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no reply from tallyfox-bridge");
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const auto n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                closed_ = true;
            else
                buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    boost::json::object receive(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto line = read_line(timeout);
        if (!line) throw std::runtime_error("tallyfox-bridge closed its output");
        return boost::json::parse(*line).as_object();
    }

    // Sends one call and waits for its reply, which must carry the call's id.
    boost::json::object call(const std::string& cmd, boost::json::object args = {}) {
        const std::string id = cmd + "-" + std::to_string(++calls_);
        send(id, cmd, std::move(args));
        auto reply = receive();
        if (reply.at("id") != id.c_str())
            throw std::runtime_error("reply for another call: " + boost::json::serialize(reply));
        return reply;
    }

    // Replies by id, for calls sent together.
    std::map<std::string, boost::json::object> receive_all(std::size_t count) {
        std::map<std::string, boost::json::object> replies;
        for (std::size_t i = 0; i < count; ++i) {
            auto r = receive();
            replies[std::string(r.at("id").as_string())] = std::move(r);
        }
        return replies;
    }

    // Ends the input: the lines the bridge still writes before it exits, and its
    // wait status.
    struct Ended {
        std::vector<std::string> lines;
        int status = -1;
    };
    Ended finish(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        close_input();
        Ended ended;
        while (auto line = read_line(timeout)) ended.lines.push_back(std::move(*line));
        if (!wait_exit(timeout)) throw std::runtime_error("tallyfox-bridge did not exit");
        ended.status = status_;
        return ended;
    }

    // The same after SIGTERM, with the input still open.
    Ended terminate(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        Ended ended;
        while (auto line = read_line(timeout)) ended.lines.push_back(std::move(*line));
        if (!wait_exit(timeout)) throw std::runtime_error("tallyfox-bridge did not exit");
        ended.status = status_;
        return ended;
    }

private:
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    bool wait_exit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::usleep(10'000);
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    bool closed_ = false;
    std::string buffer_;
    int calls_ = 0;
};

}  // namespace tallyfox_test

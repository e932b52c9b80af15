/*
 * Implements the instance seat on POSIX. An exclusive flock on instance.lock in the
 * application-data folder decides which copy comes first, and that copy listens on a Unix socket
 * beside the lock file. A later start that finds the lock held connects, writes "show\n" and waits
 * for "shown\n". The first copy's serving thread accepts each connection, checks that the peer is
 * the same user, runs on_show and replies. PosixInstance owns the lock descriptor, the listening
 * socket and a stop pipe. `release` closes them so that a successor can take the lock, and
 * `reclaim` takes the lock back.
 */
#include "shell/instance_seat.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "os/system_error.hpp"

namespace tallyfox_lib::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* lock_file_name = "instance.lock";
constexpr const char* socket_file_name = "instance.sock";
constexpr std::string_view show_request = "show\n";
constexpr std::string_view shown_reply = "shown\n";

// Time the running copy gets to bring its window forward.
constexpr int shown_wait_ms = 10000;
// How long the serving side waits for a connected peer's request line before it drops the
// connection.
constexpr int request_wait_ms = 2000;

std::string errno_text(const std::string& what) { return what + "：" + os::system_error_text(os::last_error()); }

// Gives nothing when the path and its terminating zero do not fit sun_path, which is too small for
// deep folder paths.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Retries when a signal interrupts poll; false on timeout or error.
bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL, a peer that hung up makes send fail with EPIPE instead of raising
        // SIGPIPE.
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One line of at most a few bytes, or nothing when none came in time.
std::optional<std::string> read_line(int fd, int timeout_ms) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The 16-byte cap stops a peer that never sends a newline from growing the line. The remaining
    // time is recomputed before each byte, so the whole read stays within timeout_ms.
    while (line.size() < 16) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count()))) return std::nullopt;
        char c;
        const auto n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line += c;
        if (c == '\n') return line;
    }
    return std::nullopt;
}

// Asks the copy behind the socket to show its window; true once it took the
// request (its answer is waited for, but a slow one still counts).
bool ask_to_show(const fs::path& socket_path) {
    const auto address = socket_address(socket_path);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool asked = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                 write_all(fd, show_request);
    // The reply only serves as a wait. The asking copy ends once the running one has shown its
    // window, or after shown_wait_ms at most.
    if (asked) (void)read_line(fd, shown_wait_ms);
    ::close(fd);
    return asked;
}

class PosixInstance final : public RunningInstance {
public:
    PosixInstance(fs::path folder, int lock_fd) : folder_(std::move(folder)), lock_fd_(lock_fd) {}
    ~PosixInstance() override {
        // The socket file is unlinked only while the lock is still held: after release, a
        // successor may own a socket at the same path.
        stop_serving();
        if (lock_fd_ >= 0) {
            ::unlink((folder_ / socket_file_name).c_str());
            ::close(lock_fd_);
        }
    }

    // Binds the socket; only while holding the lock, so a file left at its
    // path by a copy that ended is ours to replace.
    std::string listen() {
        const fs::path path = folder_ / socket_file_name;
        const auto address = socket_address(path);
        if (!address) return "无法等待 Tallyfox 的再次启动：路径过长：" + path.string();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno_text("无法等待 Tallyfox 的再次启动");
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
            const std::string text = errno_text("无法等待 Tallyfox 的再次启动");
            ::close(fd);
            return text;
        }
        listen_fd_ = fd;
        return {};
    }

    void serve(std::function<void()> on_show) override {
        std::lock_guard lock(mutex_);
        on_show_ = std::move(on_show);
        start_thread();
    }

    void release() override {
        std::lock_guard lock(mutex_);
        // Closing the lock descriptor drops the flock, so a successor's try_claim can succeed
        // while this process still runs.
        stop_serving();
        if (lock_fd_ >= 0) ::close(lock_fd_);
        lock_fd_ = -1;
    }

    void reclaim() override {
        std::lock_guard lock(mutex_);
        // When the lock is not held, the file is opened and locked again without waiting. If the
        // successor holds it, this instance stays released.
        if (lock_fd_ >= 0) return;
        const int fd = ::open((folder_ / lock_file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return;
        }
        lock_fd_ = fd;
        if (listen().empty()) start_thread();
    }

private:
    void start_thread() {
        // Needs a listening socket, a callback and no running thread. Calling serve before a
        // successful listen leaves the thread unstarted.
        if (listen_fd_ < 0 || thread_.joinable() || !on_show_) return;
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        // The thread gets copies of the descriptors and the callback, so it reads no member that
        // serve or release later change under the mutex.
        thread_ = std::thread([this, listen_fd = listen_fd_, stop = stop_[0], on_show = on_show_] {
            accept_loop(listen_fd, stop, on_show);
        });
    }

    void stop_serving() {
        if (thread_.joinable()) {
            const char c = 0;
            (void)!::write(stop_[1], &c, 1);
            thread_.join();
            ::close(stop_[0]);
            ::close(stop_[1]);
        }
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
    }

    static void accept_loop(int listen_fd, int stop, const std::function<void()>& on_show) {
        while (true) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before accepting: once stop is signalled, pending connections are no longer
            // served.
            if (p[1].revents != 0) return;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Only the same user's starts may bring the window forward.
            ucred peer{};
            socklen_t size = sizeof peer;
            // SO_PEERCRED gives the connecting process's credentials. on_show runs only for the
            // same effective user, and only when the line is exactly "show\n".
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid() &&
                read_line(fd, request_wait_ms) == std::string(show_request)) {
                on_show();
                (void)write_all(fd, shown_reply);
            }
            ::close(fd);
        }
    }

    std::mutex mutex_;
    fs::path folder_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::function<void()> on_show_;
    std::thread thread_;
};

class PosixSeat final : public InstanceSeat {
public:
    explicit PosixSeat(fs::path folder) : folder_(std::move(folder)) {}

    ClaimAttempt try_claim(std::unique_ptr<RunningInstance>& instance, std::string& note) override {
        const fs::path lock_path = folder_ / lock_file_name;
        // O_NOFOLLOW refuses a symlink at the lock path. The file is created when missing and is
        // never removed; only its lock matters.
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            note = errno_text("无法确认是否已有 Tallyfox 在运行：" + lock_path.string());
            return ClaimAttempt::Failed;
        }
        // LOCK_NB makes flock fail at once with EWOULDBLOCK while another copy holds the lock,
        // instead of blocking.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto first = std::make_unique<PosixInstance>(folder_, fd);
            // A failed listen still counts as Claimed: this copy runs, and its note tells that
            // later starts cannot reach it.
            note = first->listen();
            instance = std::move(first);
            return ClaimAttempt::Claimed;
        }
        const int error = errno;
        ::close(fd);
        // Only EWOULDBLOCK means the lock is held. errno is restored after close, so errno_text
        // reports the flock failure.
        if (error != EWOULDBLOCK) {
            errno = error;
            note = errno_text("无法确认是否已有 Tallyfox 在运行：" + lock_path.string());
            return ClaimAttempt::Failed;
        }
        return ClaimAttempt::Held;
    }

    bool ask_to_show() override { return shell::ask_to_show(folder_ / socket_file_name); }

private:
    fs::path folder_;
};

}  // namespace

std::unique_ptr<InstanceSeat> instance_seat(const fs::path& folder) { return std::make_unique<PosixSeat>(folder); }

}  // namespace tallyfox_lib::shell

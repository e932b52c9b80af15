#include "os/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tallyfox_lib::os {

std::optional<FileLock> FileLock::acquire_within(const std::filesystem::path& lock_path,
                                                std::error_code& ec,
                                                std::optional<std::chrono::milliseconds> limit) {
    ec.clear();
    // O_CLOEXEC: a child started while the lock is held (credential discovery
    // runs some) must not inherit the descriptor and with it the lock.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    // flock, not fcntl: its lock belongs to this open file description, so it
    // also keeps apart two holders within one process, and closing some other
    // descriptor of the same file does not drop it.
    // With a limit, polls without blocking: flock has no timeout of its own.
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    while (::flock(fd, limit ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (limit && errno == EWOULDBLOCK) {
            if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                continue;
            }
            ec = std::make_error_code(std::errc::timed_out);
        } else {
            ec.assign(errno, std::generic_category());
        }
        ::close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

void FileLock::release() noexcept {
    if (handle_ == kNone) return;
    ::close(handle_);  // drops the lock
    handle_ = kNone;
}

}  // namespace tallyfox_lib::os

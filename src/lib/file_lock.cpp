#include "file_lock.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <thread>
#include <utility>

namespace tallyfox_lib {

#ifdef _WIN32

std::optional<FileLock> FileLock::acquire_within(const std::filesystem::path& lock_path,
                                                std::error_code& ec,
                                                std::optional<std::chrono::milliseconds> limit) {
    ec.clear();
    // Sharing every access: the lock is the byte range below, not the open
    // mode, and a second holder must be able to open the file to wait on it.
    // Not inheritable (null security attributes): a child process started
    // while the lock is held must not keep it alive.
    HANDLE h = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(::GetLastError()), std::system_category());
        return std::nullopt;
    }
    // The whole possible range, so that every holder locks the same bytes
    // whatever the file's size. Without LOCKFILE_FAIL_IMMEDIATELY this waits;
    // the handle is synchronous, so the call returns once the lock is held.
    // With a limit, tries without waiting until the limit has passed: a
    // synchronous wait cannot be cut short.
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (limit ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    for (;;) {
        OVERLAPPED at{};
        if (::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return FileLock(h);
        const DWORD error = ::GetLastError();
        if (!limit || error != ERROR_LOCK_VIOLATION) {
            ec.assign(static_cast<int>(error), std::system_category());
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ec = std::make_error_code(std::errc::timed_out);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::CloseHandle(h);
    return std::nullopt;
}

void FileLock::release() noexcept {
    if (handle_ == kNone) return;
    // Windows frees a dead process's locks on its own, but only "eventually":
    // unlock explicitly so that the next holder does not wait on that.
    OVERLAPPED at{};
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &at);
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = kNone;
}

#else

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

#endif

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_path, std::error_code& ec) {
    return acquire_within(lock_path, ec, std::nullopt);
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_path, std::error_code& ec,
                                          std::chrono::milliseconds limit) {
    return acquire_within(lock_path, ec, limit);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace tallyfox_lib

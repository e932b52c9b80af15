#include "os/file_lock.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <thread>

namespace tallyfox_lib::os {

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

}  // namespace tallyfox_lib::os

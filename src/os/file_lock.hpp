#pragma once
// An exclusive advisory lock that other processes honour: two instances (or the
// program and tallyfox-bridge) that rewrite the same file take turns. The lock
// belongs to an open handle of a lock file, so the system drops it when the
// holder exits or is killed; a crashed holder never blocks the next one. The
// lock file itself stays: removing it would let two holders lock two different
// files of the same name.
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tallyfox_lib::os {

class FileLock {
public:
    // Blocks until this process holds the lock on `lock_path` (created when
    // missing). Nothing, with the system's reason in `ec`, when the file cannot
    // be opened or locked.
    static std::optional<FileLock> acquire(const std::filesystem::path& lock_path,
                                           std::error_code& ec);
    // The same, giving up after `limit` with std::errc::timed_out in `ec`: a
    // holder that never lets go must not stall the caller for good.
    static std::optional<FileLock> acquire(const std::filesystem::path& lock_path, std::error_code& ec,
                                           std::chrono::milliseconds limit);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
#ifdef _WIN32
    using Handle = void*;  // HANDLE, without <windows.h> in every includer
    static constexpr Handle kNone = nullptr;
#else
    using Handle = int;
    static constexpr Handle kNone = -1;
#endif
    explicit FileLock(Handle h) : handle_(h) {}
    static std::optional<FileLock> acquire_within(const std::filesystem::path& lock_path, std::error_code& ec,
                                                  std::optional<std::chrono::milliseconds> limit);
    void release() noexcept;

    Handle handle_ = kNone;
};

}  // namespace tallyfox_lib::os

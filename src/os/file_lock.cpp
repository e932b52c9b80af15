/*
 * Both acquire overloads forward to the platform's acquire_within, where no limit means waiting
 * indefinitely. Moves hand the handle over and leave kNone behind, so only one object ever
 * releases it.
 */
#include "os/file_lock.hpp"

#include <utility>

namespace tallyfox_lib::os {

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_path, std::error_code& ec) {
    return acquire_within(lock_path, ec, std::nullopt);
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& lock_path, std::error_code& ec,
                                          std::chrono::milliseconds limit) {
    return acquire_within(lock_path, ec, limit);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // Without the self-move guard, release would drop the lock this object still holds.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace tallyfox_lib::os

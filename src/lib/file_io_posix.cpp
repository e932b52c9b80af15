/*
 * POSIX versions of the history store's file operations. read_file_chunks opens the file, refuses
 * anything but a regular file, and hands it to the sink in 1 MiB chunks. read_whole_file is a sink
 * that appends every chunk. write_flushed_file writes, fsyncs and closes, and rename_over renames
 * and then fsyncs the folder. The remaining functions turn errno-based codes into user-facing
 * text.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tallyfox_lib::file_io {
namespace {

// Reads errno, so it must run right after the failing call, before anything else can change it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// write may accept fewer bytes than asked, so this loops until the view is empty. EINTR is
// retried, and any other error returns false with errno left set.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

ReadOutcome read_file_chunks(const std::filesystem::path& path,
                             const std::function<bool(std::string_view)>& sink, std::error_code* ec) {
    auto failed = [&](int error) {
        if (ec) *ec = std::error_code(error, std::generic_category());
        return ReadOutcome::Failed;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOENT covers both a missing file and a missing folder, which the header counts as Missing.
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : failed(errno);
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        // A folder gives EISDIR so read_failure_reason can name it. Other non-regular files, such
        // as a pipe or a device, give EINVAL.
        const int error = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return failed(error);
    }
    std::string chunk(std::size_t(1) << 20, '\0');
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        if (n == 0) break;
        if (!sink(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
    return ReadOutcome::Ok;
}

ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out, std::error_code* ec) {
    out.clear();
    struct stat st {};
    // The reserve is only a hint. If stat fails or the size is 0, it is skipped and the read alone
    // decides the outcome.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    return read_file_chunks(path, [&](std::string_view bytes) { out.append(bytes); return true; }, ec);
}

std::string read_failure_reason(const std::error_code& ec) {
    if (ec == std::errc::is_a_directory) return "该位置是一个文件夹";
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "没有读取权限";
    if (ec == std::errc::io_error) return "磁盘读取出错";
    return "读取文件失败（" + ec.message() + "）";
}

std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::error_code ec;
    // The first failure wins: a close error is reported only when writing and fsync both
    // succeeded.
    if (!write_all(fd, text) || ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    // Make the rename itself durable.
    const auto folder = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    // A bare name such as "history.json" has an empty parent, hence ".". The rename has already
    // succeeded, so a failed open or fsync of the folder is not reported.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

std::optional<std::string> known_failure_reason(const std::error_code& ec) {
    if (ec == std::errc::no_space_on_device) return "磁盘空间已满";
#ifdef EDQUOT
    // std::errc has no quota entry, so EDQUOT is compared as a raw generic-category code.
    if (ec == std::error_code(EDQUOT, std::generic_category())) return "磁盘配额已用完";
#endif
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return "没有写入权限";
    return std::nullopt;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace tallyfox_lib::file_io

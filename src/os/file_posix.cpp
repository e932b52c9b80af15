/*
 * POSIX whole-file helpers: reads stream through a reused 1 MiB buffer into a sink, and
 * read_whole_file is such a sink appending to a string. Writes go through write_all, fsync and
 * close, keeping the first error; every descriptor is opened with O_CLOEXEC.
 */
#include "os/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/system_error.hpp"

namespace tallyfox_lib::os {

std::error_code close_file(NativeFile fd) {
    // The descriptor is gone even when close reports an error: never retried.
    return ::close(fd) == 0 ? std::error_code() : last_error();
}

std::error_code write_all(NativeFile fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // Interrupted before any byte was written: the same bytes are tried again.
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

ReadOutcome read_file_chunks(const std::filesystem::path& path,
                             const std::function<bool(std::string_view)>& sink, std::error_code* ec) {
    auto failed = [&](int error) {
        if (ec) *ec = std::error_code(error, std::generic_category());
        return ReadOutcome::Failed;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOENT covers both a missing file and a missing folder, which gives the header's Missing;
    // any other open error is Failed.
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : failed(errno);
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        // The reason is fstat's errno, EISDIR for a folder, or EINVAL for any other non-regular
        // file such as a pipe.
        const int error = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return failed(error);
    }
    // The sink's view points into this buffer and is valid only until the next read overwrites it.
    std::string chunk(std::size_t(1) << 20, '\0');
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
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
    // The size is only a reserve hint: a failed stat, or a file that changes size meanwhile, still
    // reads in full.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    return read_file_chunks(path, [&](std::string_view bytes) { out.append(bytes); return true; }, ec);
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return open_for_reading(path.c_str()); }

// The "e" mode flag opens the file with O_CLOEXEC.
std::FILE* open_for_reading(const char* native_path) { return std::fopen(native_path, "rbe"); }

std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::error_code ec = write_all(fd, text);
    // The fsync runs only after a full write; close always runs, but its error is kept only when
    // nothing failed before.
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

std::error_code append_flushed(const std::filesystem::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::error_code ec = write_all(fd, text);
    if (!ec && ::fsync(fd) != 0) ec = last_error();
    if (::close(fd) != 0 && !ec) ec = last_error();
    return ec;
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    // Make the rename itself durable.
    const auto folder = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder is best effort: the rename has already happened, so a failure here is not
    // reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace tallyfox_lib::os

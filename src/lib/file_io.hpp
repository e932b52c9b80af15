#pragma once
// The few file operations the history store needs, one implementation per
// system (file_io_posix.cpp, file_io_win.cpp). Paths stay std::filesystem
// paths throughout, so on Windows they are wide text end to end: a user name
// in Chinese must never pass through the ANSI code page.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tallyfox_lib::file_io {

enum class ReadOutcome { Ok, Missing, Failed };

// Replaces `out` with the file's bytes. Missing when neither the file nor its
// folder exists; Failed for anything else, a folder in its place included,
// with the system's reason in `*ec` when given (std::errc::is_a_directory for
// a folder). Readers share the file for deletion, so a writer may rename over
// it meanwhile.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out,
                            std::error_code* ec = nullptr);

// The same, handing the bytes to `sink` a chunk at a time instead of keeping
// them: a large file is read without holding all of it. A sink that returns
// false stops the read (the outcome is still Ok).
ReadOutcome read_file_chunks(const std::filesystem::path& path,
                             const std::function<bool(std::string_view)>& sink,
                             std::error_code* ec = nullptr);

// Why a file that exists could not be read, in words a user understands.
std::string read_failure_reason(const std::error_code& ec);

// Creates (or truncates) `path`, writes the text and flushes it to the disk.
// A full disk may show itself only at the flush or the close, so both count.
std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view text);

// Renames `from` over `to` (which may be missing) and makes the rename durable.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

unsigned long current_process_id();

// The reason for a failed write in words a user understands, when the error is
// one we know ("磁盘空间已满", "没有写入权限", ...).
std::optional<std::string> known_failure_reason(const std::error_code& ec);

// The system's own description of the error, as UTF-8.
std::string system_text(const std::error_code& ec);

}  // namespace tallyfox_lib::file_io

#pragma once
// Reading and writing whole files, and replacing one atomically. Paths stay
// std::filesystem paths throughout, so on Windows they are wide text end to
// end: a user name in Chinese must never pass through the ANSI code page.
// Errors are the system's codes (os/system_error.hpp turns them into text).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tallyfox_lib::os {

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

// Opens a file for reading in binary mode with a handle that child processes
// do not inherit; null with errno set when it cannot be opened.
std::FILE* open_for_reading(const std::filesystem::path& path);
// The same for a path in the system's narrow text, as an environment variable holds it.
std::FILE* open_for_reading(const char* native_path);

// An open file handle of the system: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using NativeFile = void*;
inline const NativeFile kNoFile = reinterpret_cast<void*>(static_cast<long long>(-1));
#else
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
#endif

// Closes a handle; the error when the system reports one (a write that failed late).
std::error_code close_file(NativeFile file);

// Writes all of `bytes` or fails: short writes are continued, interrupted
// ones retried, and a write that makes no progress is an error, never a loop.
std::error_code write_all(NativeFile file, std::string_view bytes);

// Creates (or truncates) `path`, writes the text and flushes it to the disk.
// A full disk may show itself only at the flush or the close, so both count.
std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view text);

// Adds the text at the end of `path` (created when missing) and flushes it to
// the disk: a file that only ever grows, as a log another machine syncs. The
// text goes in one write, so a reader sees it whole or not yet at all, bar a
// torn write the reader must tolerate.
std::error_code append_flushed(const std::filesystem::path& path, std::string_view text);

// Renames `from` over `to` (which may be missing), so that `to` names either
// the old or the whole new file at every moment, and makes the rename durable.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tallyfox_lib::os

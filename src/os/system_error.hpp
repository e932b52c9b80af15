#pragma once
// System error codes as texts: the system's own description, and the reasons
// a user understands for the failures of reading and writing a file.
#include <optional>
#include <string>
#include <system_error>

namespace tallyfox_lib::os {

// errno (POSIX, generic category) or GetLastError() (Windows, system category)
// of the call that just failed.
std::error_code last_error();

// The system's own description of the error, as UTF-8 (on Windows in the
// user's language, never through the ANSI code page).
std::string system_error_text(const std::error_code& ec);

// Why a file that exists could not be read: a known reason ("没有读取权限",
// "该位置是一个文件夹", ...) or "读取文件失败（<system text>）".
std::string read_failure_reason(const std::error_code& ec);

// The reason for a failed write when the error is one we know ("磁盘空间已满",
// "没有写入权限", ...).
std::optional<std::string> known_write_failure_reason(const std::error_code& ec);

// What a failed write tells a caller that decides by it (a message to the
// user, an update's advice): the disk is full, access was refused, or other.
enum class WriteProblem { DiskFull, NoPermission, Other };
WriteProblem write_problem(const std::error_code& ec);

}  // namespace tallyfox_lib::os

/*
 * Turns Windows error codes into text for the user. last_error wraps the thread's last error in
 * the system category, and system_error_text asks the system for that code's message. The read and
 * write helpers map a few common codes to short fixed phrases before they fall back to that
 * message. write_problem sorts the same write codes into three kinds, for callers that branch on
 * the kind rather than show text.
 */
#include "os/system_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "os/text.hpp"

namespace tallyfox_lib::os {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr int kDiskQuotaExceeded = 1295;

}  // namespace

// Must run right after the failing call, since any later system call may replace the thread's last
// error.
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

std::string system_error_text(const std::error_code& ec) {
    // Codes from other categories are not Windows message ids, so their own message is used.
    if (ec.category() != std::system_category()) return ec.message();
    // FormatMessageW in the user's language, then UTF-8: the A variant would
    // hand back the ANSI code page (GBK on a Chinese system).
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    // A zero length means the system has no text for this code; any buffer it allocated is still
    // freed below.
    std::wstring wide = length ? std::wstring(raw, length) : std::wstring();
    if (raw) ::LocalFree(raw);
    // System messages end in a line break, which would otherwise sit inside the parentheses that
    // read_failure_reason puts around this text.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    // With no usable text, a fixed prefix is followed by the number, so code 12345 ends in
    // "12345".
    if (wide.empty()) return "错误代码 " + std::to_string(ec.value());
    return to_utf8(wide);
}

std::string read_failure_reason(const std::error_code& ec) {
    // This comparison goes through the error's category equivalence, so it is tried before the
    // system-only switch.
    if (ec == std::errc::is_a_directory) return "该位置是一个文件夹";
    if (ec.category() == std::system_category()) {
        switch (ec.value()) {
            case ERROR_ACCESS_DENIED:
                return "没有读取权限";
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return "文件正被其他程序占用";
            case ERROR_CRC:
            case ERROR_READ_FAULT:
                return "磁盘读取出错";
            default:
                break;
        }
    }
    // Any other code gets the generic phrase with the full system text in full-width parentheses.
    return "读取文件失败（" + system_error_text(ec) + "）";
}

// Unlike the read helper, this answers nothing for unknown codes, so the caller chooses its own
// wording.
std::optional<std::string> known_write_failure_reason(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        switch (ec.value()) {
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                return "磁盘空间已满";
            case kDiskQuotaExceeded:
                return "磁盘配额已用完";
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT:
                return "没有写入权限";
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return "文件正被其他程序占用";
            default:
                return std::nullopt;
        }
    }
    // Reached only for codes outside the system category, which are matched by their errc meaning.
    if (ec == std::errc::no_space_on_device) return "磁盘空间已满";
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return "没有写入权限";
    return std::nullopt;
}

// Groups codes as known_write_failure_reason does, except that sharing and lock violations fall to
// Other.
WriteProblem write_problem(const std::error_code& ec) {
    if (ec.category() == std::system_category()) {
        switch (ec.value()) {
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
            case kDiskQuotaExceeded:
                return WriteProblem::DiskFull;
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT:
                return WriteProblem::NoPermission;
            default:
                return WriteProblem::Other;
        }
    }
    if (ec == std::errc::no_space_on_device) return WriteProblem::DiskFull;
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return WriteProblem::NoPermission;
    return WriteProblem::Other;
}

}  // namespace tallyfox_lib::os

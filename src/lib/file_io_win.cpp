#include "file_io.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace tallyfox_lib::file_io {
namespace {

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Closes the handle when the scope ends; close() reports a failed close.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE h) : h(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
    bool close() {
        if (!ok()) return true;
        const bool closed = ::CloseHandle(h) != 0;
        h = INVALID_HANDLE_VALUE;
        return closed;
    }
};

bool write_all(HANDLE h, std::string_view text) {
    while (!text.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h, text.data(), want, &n, nullptr)) return false;
        text.remove_prefix(n);
    }
    return true;
}

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr int kDiskQuotaExceeded = 1295;

bool is_busy(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

}  // namespace

ReadOutcome read_file_chunks(const std::filesystem::path& path,
                             const std::function<bool(std::string_view)>& sink, std::error_code* ec) {
    auto failed = [&](std::error_code error) {
        if (ec) *ec = error;
        return ReadOutcome::Failed;
    };
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS (access
    // denied): ask first, so that the reason names the folder.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failed(std::make_error_code(std::errc::is_a_directory));
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ReadOutcome::Missing;
        return failed({static_cast<int>(error), std::system_category()});
    }
    if (::GetFileType(file.h) != FILE_TYPE_DISK) return failed(std::make_error_code(std::errc::invalid_argument));
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    // A save replaces the file by a rename, which waits (and under wine fails)
    // while any handle on it is open, shared for deletion or not. A usual
    // history is read whole and closed before the caller parses it; only a
    // very large one is parsed as it streams in.
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.h, &size) && size.QuadPart <= (std::int64_t(64) << 20)) {
        std::string whole;
        whole.reserve(static_cast<std::size_t>(size.QuadPart));
        std::string piece(kPiece, '\0');
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(file.h, piece.data(), static_cast<DWORD>(piece.size()), &n, nullptr))
                return failed(last_error());
            if (n == 0) break;
            whole.append(piece.data(), n);
        }
        file.close();
        const std::string_view bytes(whole);
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            if (!sink(bytes.substr(at, kPiece))) break;
        }
        return ReadOutcome::Ok;
    }
    std::string chunk(kPiece, '\0');
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr))
            return failed(last_error());
        if (n == 0) break;
        if (!sink(std::string_view(chunk.data(), n))) break;
    }
    return ReadOutcome::Ok;
}

ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out, std::error_code* ec) {
    out.clear();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (size > 0) out.reserve(static_cast<std::size_t>(size));
    }
    return read_file_chunks(path, [&](std::string_view bytes) { out.append(bytes); return true; }, ec);
}

std::string read_failure_reason(const std::error_code& ec) {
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
    return "读取文件失败（" + system_text(ec) + "）";
}

std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view text) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return last_error();
    std::error_code ec;
    if (!write_all(file.h, text) || !::FlushFileBuffers(file.h)) ec = last_error();
    if (!file.close() && !ec) ec = last_error();
    return ec;
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    // MoveFileExW, not ReplaceFileW: the latter fails when the target is
    // missing, as it is at the first save. Write-through: the call returns
    // once the rename is on the disk.
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // A virus scanner, an indexer or a backup tool may hold the target open
    // for a moment without sharing it for deletion; wait that out, briefly.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return {};
        const DWORD error = ::GetLastError();
        if (!is_busy(error) || attempt == 20) return {static_cast<int>(error), std::system_category()};
        ::Sleep(50);
    }
}

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

std::optional<std::string> known_failure_reason(const std::error_code& ec) {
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
    if (ec == std::errc::no_space_on_device) return "磁盘空间已满";
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
        return "没有写入权限";
    return std::nullopt;
}

std::string system_text(const std::error_code& ec) {
    if (ec.category() != std::system_category()) return ec.message();
    // FormatMessageW in the user's language, then UTF-8: the A variant would
    // hand back the ANSI code page (GBK on a Chinese system).
    wchar_t* raw = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::wstring wide = length ? std::wstring(raw, length) : std::wstring();
    ::LocalFree(raw);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty()) return "错误代码 " + std::to_string(ec.value());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                          nullptr, nullptr);
    return text;
}

}  // namespace tallyfox_lib::file_io

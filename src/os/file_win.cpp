#include "os/file.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "os/system_error.hpp"
#include "os/win_handle.hpp"

namespace tallyfox_lib::os {
namespace {

bool is_busy(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::error_code close_file(NativeFile file) {
    return ::CloseHandle(static_cast<HANDLE>(file)) ? std::error_code() : last_error();
}

std::error_code write_all(NativeFile file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD n = 0;
        if (!::WriteFile(static_cast<HANDLE>(file), bytes.data(), want, &n, nullptr)) return last_error();
        if (n == 0) return {ERROR_WRITE_FAULT, std::system_category()};
        bytes.remove_prefix(n);
    }
    return {};
}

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

// The C runtime's "N": the handle is not inherited by child processes.
std::FILE* open_for_reading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rbN"); }

std::FILE* open_for_reading(const char* native_path) { return std::fopen(native_path, "rbN"); }

std::error_code write_flushed_file(const std::filesystem::path& path, std::string_view text) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return last_error();
    std::error_code ec = write_all(file.h, text);
    if (!ec && !::FlushFileBuffers(file.h)) ec = last_error();
    if (!file.close() && !ec) ec = last_error();
    return ec;
}

std::error_code append_flushed(const std::filesystem::path& path, std::string_view text) {
    // FILE_APPEND_DATA alone: every write lands at the end, whoever else appends.
    Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return last_error();
    std::error_code ec = write_all(file.h, text);
    if (!ec && !::FlushFileBuffers(file.h)) ec = last_error();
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

}  // namespace tallyfox_lib::os

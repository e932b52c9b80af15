// The process table read natively on Windows: a Toolhelp snapshot names the
// processes; each one of the asked name is then opened for its image path and
// command line. The program runs elevated, so their memory is normally readable.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "os/command_line.hpp"
#include "os/process_table.hpp"
#include "os/text.hpp"
#include "os/win_handle.hpp"

namespace tallyfox_lib::os {
namespace {

using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

// ProcessCommandLineInformation: answered since Windows 8.1, refused by
// wine (STATUS_INVALID_INFO_CLASS); the PEB is read then.
constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005L);

QueryInformationProcess query_information_process() {
    // ntdll's exports are not in the import library; it is loaded in every process.
    static const auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return query;
}

std::optional<std::wstring> command_line_by_query(HANDLE process, QueryInformationProcess query) {
    std::vector<std::byte> buffer(1024);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = query(process, kProcessCommandLineInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) {
            const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            if (!text->Buffer) return std::wstring();
            return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
        }
        const bool too_small = status == kInfoLengthMismatch || status == kBufferTooSmall || status == kBufferOverflow;
        if (!too_small || needed <= buffer.size()) return std::nullopt;
        buffer.resize(needed);
    }
    return std::nullopt;
}

// Reads the first `size` bytes at `address` of the other process, all or nothing.
bool read_remote(HANDLE process, const void* address, void* out, std::size_t size) {
    SIZE_T done = 0;
    return address && ReadProcessMemory(process, address, out, size, &done) && done == size;
}

// A 32-bit build under WOW64 cannot follow a 64-bit process's pointers; a
// 64-bit build reads a 32-bit (WOW64) process's native PEB, whose process
// parameters hold the same command line.
bool peb_is_readable(HANDLE process) {
    if constexpr (sizeof(void*) == 8) {
        return true;
    } else {
        BOOL self_wow64 = FALSE, target_wow64 = FALSE;
        if (!IsWow64Process(GetCurrentProcess(), &self_wow64) || !IsWow64Process(process, &target_wow64)) {
            return false;
        }
        return !self_wow64 || target_wow64;
    }
}

std::optional<std::wstring> command_line_from_peb(HANDLE process, QueryInformationProcess query) {
    if (!peb_is_readable(process)) return std::nullopt;
    PROCESS_BASIC_INFORMATION basic{};
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) return std::nullopt;
    // Only the leading parts are read: the headers' structures stop early,
    // and the real ones are larger, so their size is no bound to rely on.
    PEB peb{};
    if (!read_remote(process, basic.PebBaseAddress, &peb, offsetof(PEB, ProcessParameters) + sizeof(void*))) {
        return std::nullopt;
    }
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!read_remote(process, peb.ProcessParameters, &parameters,
                     offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine) + sizeof(UNICODE_STRING))) {
        return std::nullopt;
    }
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (text.empty()) return text;
    if (!read_remote(process, parameters.CommandLine.Buffer, text.data(), text.size() * sizeof(wchar_t))) {
        return std::nullopt;
    }
    return text;
}

std::string image_path(HANDLE process) {
    std::wstring path(32768, L'\0');  // the longest path Windows has
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return to_utf8(path);
}

enum class Opened { Yes, Gone, Refused };

// Reading memory is asked for, but a process that grants only the limited
// query right still answers the command-line query on real Windows.
Opened open_client(DWORD pid, Handle& process) {
    process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process.h && GetLastError() == ERROR_ACCESS_DENIED) {
        process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }
    if (process.h) return Opened::Yes;
    // The pid no longer exists: the process ended after the snapshot.
    return GetLastError() == ERROR_INVALID_PARAMETER ? Opened::Gone : Opened::Refused;
}

// The process's entry; nothing when it ended meanwhile; the system's error
// when it refuses to show the command line.
std::optional<ProcessInfo> inspect(DWORD pid, std::error_code& error) {
    Handle process;
    switch (open_client(pid, process)) {
        case Opened::Gone: return std::nullopt;
        case Opened::Refused: error = system_error(GetLastError()); return std::nullopt;
        case Opened::Yes: break;
    }
    const auto query = query_information_process();
    if (!query) {
        error = system_error(ERROR_PROC_NOT_FOUND);
        return std::nullopt;
    }
    auto line = command_line_by_query(process.h, query);
    if (!line) line = command_line_from_peb(process.h, query);
    if (!line) {
        const DWORD code = GetLastError();
        error = system_error(code ? code : ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    ProcessInfo info;
    info.pid = pid;
    info.program_path = image_path(process.h);
    info.arguments = split_windows_command_line(to_utf8(*line));
    return info;
}

}  // namespace

bool is_program_name(std::string_view file_name, std::string_view program_name) {
    const std::wstring a = to_wide(file_name), b = to_wide(program_name);
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

ProcessList list_processes_named(std::string_view program_name) {
    ProcessList list;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.h == INVALID_HANDLE_VALUE) {
        list.error = system_error(GetLastError());
        return list;
    }
    // Names are compared as UTF-16: only the asked name is converted.
    const std::wstring wanted = to_wide(program_name);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
        if (CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), static_cast<int>(wanted.size()), TRUE) !=
            CSTR_EQUAL)
            continue;
        std::error_code error;
        auto info = inspect(entry.th32ProcessID, error);
        if (error) {
            list.processes.clear();
            list.error = error;
            return list;
        }
        if (info) list.processes.push_back(std::move(*info));
    }
    std::sort(list.processes.begin(), list.processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return list;
}

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace tallyfox_lib::os

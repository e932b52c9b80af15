// The process table read natively on Windows: a Toolhelp snapshot names the
// processes; each client is then opened for its image path and command line.
// This program runs elevated, so the client's memory is normally readable.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "process_table.hpp"
#include "windows_text.hpp"

namespace tallyfox_lib::lcu {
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
    return narrow(path);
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

// The client's entry; nothing when it ended meanwhile; a failure when the
// system refuses to show its command line.
Result<std::optional<ClientProcess>> inspect_client(DWORD pid) {
    Handle process;
    switch (open_client(pid, process)) {
        case Opened::Gone: return std::optional<ClientProcess>();
        case Opened::Refused: return fail(system_error_text(GetLastError()));
        case Opened::Yes: break;
    }
    const auto query = query_information_process();
    if (!query) return fail(system_error_text(ERROR_PROC_NOT_FOUND));
    auto line = command_line_by_query(process.h, query);
    if (!line) line = command_line_from_peb(process.h, query);
    if (!line) {
        const DWORD code = GetLastError();
        return fail(system_error_text(code ? code : ERROR_ACCESS_DENIED));
    }
    ClientProcess client;
    client.pid = pid;
    client.program_path = image_path(process.h);
    client.command_line = narrow(*line);
    return std::optional<ClientProcess>(std::move(client));
}

}  // namespace

Result<std::vector<ClientProcess>> list_client_processes() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.h == INVALID_HANDLE_VALUE) return fail(system_error_text(GetLastError()));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<ClientProcess> found;
    for (BOOL more = Process32FirstW(snapshot.h, &entry); more; more = Process32NextW(snapshot.h, &entry)) {
        // Names are compared as UTF-16: only a client's name is worth converting.
        if (CompareStringOrdinal(entry.szExeFile, -1, L"LeagueClientUx.exe", -1, TRUE) != CSTR_EQUAL) continue;
        auto client = inspect_client(entry.th32ProcessID);
        if (!client) return client.failure();
        if (*client) found.push_back(std::move(**client));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return found;
}

}  // namespace tallyfox_lib::lcu

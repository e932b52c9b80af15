#include "os/process_runner.hpp"

#include <windows.h>

#include <cstddef>
#include <thread>

#include "os/command_line.hpp"
#include "os/text.hpp"
#include "os/win_handle.hpp"

namespace tallyfox_lib::os {

namespace {

std::string drain(HANDLE pipe) {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(buffer, n);
}

// The tools discovery starts are Windows' own: a bare name is looked up in the
// system folder only, never in the current folder or along PATH, where a
// planted cmd.exe or powershell.exe would run with the program's rights.
std::wstring system_program(const std::wstring& folder, const std::string& program) {
    if (program.find_first_of("\\/:") != std::string::npos) return to_wide(program);
    if (program == "powershell") return folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    return folder + L"\\" + to_wide(program) + L".exe";
}

RunOutput failed(DWORD code) { return {{}, system_error(code)}; }

}  // namespace

RunOutput run_hidden_process(const std::string& program, const std::vector<std::string>& args) {
    const std::wstring folder = system_folder();
    if (folder.empty()) return failed(GetLastError());
    const std::wstring application = system_program(folder, program);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) || !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
        return failed(GetLastError());
    }
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
    if (null_input.h == INVALID_HANDLE_VALUE) return failed(GetLastError());

    // Only these three handles reach the child: a pipe end inherited by a
    // child of a concurrent discovery would keep our pipe open until it exits.
    HANDLE inherited[] = {null_input.h, out_write.h, err_write.h};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<std::byte> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return failed(GetLastError());
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        const DWORD error = GetLastError();
        DeleteProcThreadAttributeList(attrs);
        return failed(error);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.h;
    startup.StartupInfo.hStdOutput = out_write.h;
    startup.StartupInfo.hStdError = err_write.h;
    startup.lpAttributeList = attrs;

    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring command_line = to_wide(join_windows_command_line(all));
    PROCESS_INFORMATION info{};
    // The child starts in the system folder too: cmd looks for the programs it
    // runs ("wmic") in its current folder first.
    const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                                        &startup.StartupInfo, &info);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!started) return failed(start_error);
    Handle process(info.hProcess), thread(info.hThread);
    out_write.reset();
    err_write.reset();
    null_input.reset();

    std::thread err_reader([&] { drain(err_read.h); });
    std::string output = drain(out_read.h);
    err_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    return {std::move(output), {}};
}

}  // namespace tallyfox_lib::os

#include "update/install.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "os/file.hpp"

namespace tallyfox_lib::update {
namespace fs = std::filesystem;

Result<fs::path> running_program_path() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return fail(FailureKind::UpdateNoTarget, "找不到程序文件");
    buffer.resize(n);
    return fs::path(buffer);
}

namespace {

std::string windows_error(const std::string& what, DWORD code) {
    return what + "：错误 " + std::to_string(code);
}

std::string windows_error(const std::string& what, const std::error_code& ec) {
    return what + "：错误 " + std::to_string(ec.value());
}

constexpr wchar_t installer_prefix[] = L"tallyfox-update-";

Result<std::wstring> temp_folder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (n == 0 || n >= folder.size()) return fail(FailureKind::UpdateInstallerStart, windows_error("找不到临时文件夹", GetLastError()));
    folder.resize(n);
    return folder;
}

}  // namespace

// A file of our own name, new in the temporary folder: CREATE_NEW never writes
// through anything already there under that name, a file or a link planted by
// someone else; no sharing while we write it.
Result<PackageFile> PackageFile::create(const fs::path&) {
    auto folder = temp_folder();
    if (!folder) return folder.failure();
    const std::wstring stem = *folder + installer_prefix + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount64());
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = stem + L"-" + std::to_wstring(attempt) + L".exe";
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS) continue;
            return fail(FailureKind::UpdateInstallerStart, windows_error("无法写入安装程序", code));
        }
        PackageFile file;
        file.path_ = path;
        file.file_ = handle;
        return file;
    }
    return fail(FailureKind::UpdateInstallerStart, "无法写入安装程序：临时文件夹中的名字都已被占用");
}

Result<void> PackageFile::write(std::string_view bytes) {
    if (file_ == os::kNoFile) return fail(FailureKind::UpdateInstallerStart, "安装包文件已关闭");
    if (auto ec = os::write_all(file_, bytes)) return fail(FailureKind::UpdateInstallerStart, windows_error("无法写入安装程序", ec));
    return {};
}

Result<void> PackageFile::replace(const fs::path&) {
    return fail(FailureKind::UpdateNoTarget, "本平台由安装程序更新");
}

Result<void> PackageFile::start_installer() {
    if (file_ == os::kNoFile) return fail(FailureKind::UpdateInstallerStart, "安装包文件已关闭");
    BOOL closed = CloseHandle(static_cast<HANDLE>(file_));
    file_ = os::kNoFile;
    if (!closed) return fail(FailureKind::UpdateInstallerStart, windows_error("无法写入安装程序", GetLastError()));
    std::wstring folder = path_.parent_path().wstring();

    // ShellExecuteEx rather than CreateProcess: the installer asks for
    // administrator rights, which this program (elevated by its manifest)
    // passes on without a prompt, while an unelevated copy gets the system's
    // prompt where CreateProcess would fail with ERROR_ELEVATION_REQUIRED.
    // /UPDATE: the installer waits for this program to end and starts the
    // installed one when it is done.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path_.c_str();
    info.lpParameters = L"/S /UPDATE";
    info.lpDirectory = folder.c_str();  // not the program's folder, which the installer replaces
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        DWORD code = GetLastError();
        discard();
        return fail(FailureKind::UpdateInstallerStart, windows_error("无法启动安装程序", code));
    }
    // The running installer cannot be deleted; the next start removes its file.
    kept_ = true;
    if (info.hProcess) CloseHandle(info.hProcess);
    // The installer cannot replace the program's file while it runs.
    ExitProcess(0);
}

void remove_leftovers(const fs::path&) {
    auto folder = temp_folder();
    if (!folder) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((*folder + installer_prefix + L"*.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            DeleteFileW((*folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

Result<void> restart_program() {
    auto path = running_program_path();
    if (!path) return path.failure();
    std::wstring command_line = L"\"" + path->wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return fail(FailureKind::UpdateRestart, "无法重新启动程序");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(0);
}

}  // namespace tallyfox_lib::update

#include "install.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallyfox_lib::update {
namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

std::string os_error(const std::string& what) { return what + "：" + std::strerror(errno); }

Result<fs::path> read_program_link() {
    std::error_code ec;
    fs::path link = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("找不到程序文件：" + ec.message());
    // Should the file already have been replaced behind our back, the link gains
    // this suffix while the path itself names the new file.
    constexpr std::string_view deleted = " (deleted)";
    std::string text = link.string();
    if (text.ends_with(deleted) && !fs::exists(link)) {
        text.resize(text.size() - deleted.size());
        link = text;
    }
    return link;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The arguments this process was started with, so the new one gets the same.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Descriptors inherited by the new program would keep this one's connections
// open (the display, the web view's helper processes), so every descriptor above
// the standard three is closed by the exec.
void close_descriptors_on_exec() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

Result<fs::path> running_program_path() {
    static const Result<fs::path> path = read_program_link();
    return path;
}

Result<void> replace_file_atomically(const fs::path& target, std::string_view bytes) {
    struct stat old_stat;
    if (::stat(target.c_str(), &old_stat) != 0) return fail(os_error("无法读取程序文件"));
    if (!S_ISREG(old_stat.st_mode)) return fail("程序文件不是普通文件");

    // Our own name in the program's folder: nothing from the feed becomes a path.
    fs::path folder = target.parent_path();
    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error("无法在程序所在的文件夹中写入"));

    auto abandon = [&](const std::string& why) {
        std::string text = os_error(why);
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return fail(text);
    };
    if (!write_all(fd, bytes)) return abandon("写入新程序失败");
    if (::fchmod(fd, old_stat.st_mode & 07777) != 0) return abandon("无法设置新程序的权限");
    if (::geteuid() == 0 && ::fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0)
        return abandon("无法设置新程序的所有者");
    if (::fsync(fd) != 0) return abandon("写入新程序失败");
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return abandon("写入新程序失败");
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon("无法替换程序文件");

    // The rename itself must survive a power cut, or the old program could return.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<void> start_installer(std::string_view) {
    return fail("本平台不使用安装程序");
}

Result<void> restart_program() {
    auto path = running_program_path();
    if (!path) return path.failure();
    std::vector<std::string> args = own_arguments();
    if (args.empty()) args.push_back(path->string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    close_descriptors_on_exec();
    // The exec keeps the calling thread's signal mask; worker pools block every
    // signal in their threads, and the new program must not start deaf.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv(path->c_str(), argv.data());
    return fail(os_error("无法重新启动程序"));
}

#else  // _WIN32

Result<fs::path> running_program_path() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return fail("找不到程序文件");
    buffer.resize(n);
    return fs::path(buffer);
}

Result<void> replace_file_atomically(const fs::path&, std::string_view) {
    return fail("本平台由安装程序更新");
}

namespace {

std::string windows_error(const std::string& what, DWORD code) {
    return what + "：错误 " + std::to_string(code);
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

constexpr wchar_t installer_prefix[] = L"tallyfox-update-";

// The installer started by an earlier update cannot delete its own file; it is
// removed here, by the next update. One that still runs cannot be deleted and stays.
void remove_earlier_installers(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + installer_prefix + L"*.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// A file of our own name, new in the temporary folder: CREATE_NEW never writes
// through anything already there under that name, a file or a link planted by
// someone else.
Result<fs::path> write_new_temp_file(std::string_view bytes) {
    std::wstring folder(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (n == 0 || n >= folder.size()) return fail(windows_error("找不到临时文件夹", GetLastError()));
    folder.resize(n);
    remove_earlier_installers(folder);
    const std::wstring stem = installer_prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = folder + stem + L"-" + std::to_wstring(attempt) + L".exe";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS) continue;
            return fail(windows_error("无法写入安装程序", code));
        }
        bool written = write_all(file, bytes);
        DWORD code = GetLastError();
        written = CloseHandle(file) && written;
        if (!written) {
            DeleteFileW(path.c_str());
            return fail(windows_error("无法写入安装程序", code));
        }
        return path;
    }
    return fail("无法写入安装程序：临时文件夹中的名字都已被占用");
}

}  // namespace

Result<void> start_installer(std::string_view bytes) {
    auto installer = write_new_temp_file(bytes);
    if (!installer) return installer.failure();
    std::wstring folder = installer->parent_path().wstring();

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
    info.lpFile = installer->c_str();
    info.lpParameters = L"/S /UPDATE";
    info.lpDirectory = folder.c_str();  // not the program's folder, which the installer replaces
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        DWORD code = GetLastError();
        DeleteFileW(installer->c_str());
        return fail(windows_error("无法启动安装程序", code));
    }
    if (info.hProcess) CloseHandle(info.hProcess);
    // The installer cannot replace the program's file while it runs.
    ExitProcess(0);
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
        return fail("无法重新启动程序");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(0);
}

#endif

}  // namespace tallyfox_lib::update

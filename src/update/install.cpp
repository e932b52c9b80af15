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

namespace {
std::string leftover_prefix(const fs::path& program) {
    return "." + program.filename().string() + ".update-";
}
}  // namespace

Result<PackageFile> PackageFile::create(const fs::path& target) {
    fs::path folder = target.parent_path();
    std::string temp = (folder / (leftover_prefix(target) + "XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error("无法在程序所在的文件夹中写入"));
    PackageFile file;
    file.path_ = temp;
    file.fd_ = fd;
    return file;
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), kept_(other.kept_) {
    other.fd_ = -1;
    other.kept_ = true;
}

PackageFile::~PackageFile() { discard(); }

void PackageFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    kept_ = true;
}

Result<void> PackageFile::write(std::string_view piece) {
    if (fd_ < 0 || !write_all(fd_, piece)) return fail(os_error("写入安装包失败"));
    return {};
}

Result<void> PackageFile::replace(const fs::path& target) {
    struct stat old_stat;
    if (::stat(target.c_str(), &old_stat) != 0) return fail(os_error("无法读取程序文件"));
    if (!S_ISREG(old_stat.st_mode)) return fail("程序文件不是普通文件");
    if (fd_ < 0) return fail("安装包文件已关闭");
    if (::fchmod(fd_, old_stat.st_mode & 07777) != 0) return fail(os_error("无法设置新程序的权限"));
    if (::geteuid() == 0 && ::fchown(fd_, old_stat.st_uid, old_stat.st_gid) != 0)
        return fail(os_error("无法设置新程序的所有者"));
    if (::fsync(fd_) != 0) return fail(os_error("写入新程序失败"));
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return fail(os_error("写入新程序失败"));
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error("无法替换程序文件"));
    kept_ = true;

    // The rename itself must survive a power cut, or the old program could return.
    fs::path folder = target.parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<void> PackageFile::start_installer() {
    return fail("本平台不使用安装程序");
}

void remove_leftovers(const fs::path& program) {
    const std::string prefix = leftover_prefix(program);
    fs::path folder = program.parent_path();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // Exactly what mkostemp makes of our pattern, and nothing else.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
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

namespace {

std::string windows_error(const std::string& what, DWORD code) {
    return what + "：错误 " + std::to_string(code);
}

constexpr wchar_t installer_prefix[] = L"tallyfox-update-";

Result<std::wstring> temp_folder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (n == 0 || n >= folder.size()) return fail(windows_error("找不到临时文件夹", GetLastError()));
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
            return fail(windows_error("无法写入安装程序", code));
        }
        PackageFile file;
        file.path_ = path;
        file.handle_ = handle;
        return file;
    }
    return fail("无法写入安装程序：临时文件夹中的名字都已被占用");
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), kept_(other.kept_) {
    other.handle_ = nullptr;
    other.kept_ = true;
}

PackageFile::~PackageFile() { discard(); }

void PackageFile::discard() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!kept_ && !path_.empty()) DeleteFileW(path_.c_str());
    kept_ = true;
}

Result<void> PackageFile::write(std::string_view bytes) {
    if (!handle_) return fail("安装包文件已关闭");
    while (!bytes.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr) || written == 0)
            return fail(windows_error("无法写入安装程序", GetLastError()));
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> PackageFile::replace(const fs::path&) {
    return fail("本平台由安装程序更新");
}

Result<void> PackageFile::start_installer() {
    if (!handle_) return fail("安装包文件已关闭");
    BOOL closed = CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!closed) return fail(windows_error("无法写入安装程序", GetLastError()));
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
        return fail(windows_error("无法启动安装程序", code));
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
        return fail("无法重新启动程序");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(0);
}

#endif

}  // namespace tallyfox_lib::update

#include "update/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/file.hpp"
#include "os/system_error.hpp"

namespace tallyfox_lib::update {
namespace fs = std::filesystem;

namespace {

// A failed system call, named by what it did: a full disk and a refused write
// are told apart from the `otherwise` kind, since the user can act on them.
Failure os_error(FailureKind otherwise, const std::string& what, const std::error_code& ec) {
    FailureKind kind = otherwise;
    switch (os::write_problem(ec)) {
        case os::WriteProblem::DiskFull: kind = FailureKind::DiskFull; break;
        case os::WriteProblem::NoPermission: kind = FailureKind::NoPermission; break;
        case os::WriteProblem::Other: break;
    }
    return fail(kind, what + "：" + os::system_error_text(ec));
}

Failure os_error(FailureKind otherwise, const std::string& what) {
    const auto ec = os::last_error();
    return os_error(otherwise, what, ec);
}

Result<fs::path> read_program_link() {
    std::error_code ec;
    fs::path link = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(FailureKind::UpdateNoTarget, "找不到程序文件：" + ec.message());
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
    // A folder we cannot create a file in is, to the user, one we may not write.
    if (fd < 0) return os_error(FailureKind::NoPermission, "无法在程序所在的文件夹中写入");
    PackageFile file;
    file.path_ = temp;
    file.file_ = fd;
    return file;
}

Result<void> PackageFile::write(std::string_view piece) {
    if (file_ == os::kNoFile) return os_error(FailureKind::UpdateDownload, "写入安装包失败", std::make_error_code(std::errc::bad_file_descriptor));
    if (auto ec = os::write_all(file_, piece)) return os_error(FailureKind::UpdateDownload, "写入安装包失败", ec);
    return {};
}

Result<void> PackageFile::replace(const fs::path& target) {
    struct stat old_stat;
    if (::stat(target.c_str(), &old_stat) != 0) return os_error(FailureKind::UpdateInstall, "无法读取程序文件");
    if (!S_ISREG(old_stat.st_mode)) return fail(FailureKind::UpdateInstall, "程序文件不是普通文件");
    if (file_ == os::kNoFile) return fail(FailureKind::UpdateInstall, "安装包文件已关闭");
    if (::fchmod(file_, old_stat.st_mode & 07777) != 0) return os_error(FailureKind::UpdateInstall, "无法设置新程序的权限");
    if (::geteuid() == 0 && ::fchown(file_, old_stat.st_uid, old_stat.st_gid) != 0)
        return os_error(FailureKind::UpdateInstall, "无法设置新程序的所有者");
    if (::fsync(file_) != 0) return os_error(FailureKind::UpdateInstall, "写入新程序失败");
    int rc = ::close(file_);
    file_ = os::kNoFile;
    if (rc != 0) return os_error(FailureKind::UpdateInstall, "写入新程序失败");
    // Durable: the rename must survive a power cut, or the old program could return.
    if (auto ec = os::rename_over(path_, target)) return os_error(FailureKind::UpdateInstall, "无法替换程序文件", ec);
    kept_ = true;
    return {};
}

Result<void> PackageFile::start_installer() {
    return fail(FailureKind::UpdateNoTarget, "本平台不使用安装程序");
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
    const auto ec = os::last_error();
    return fail(FailureKind::UpdateRestart, "无法重新启动程序：" + os::system_error_text(ec));
}

}  // namespace tallyfox_lib::update

// The process table from /proc. A program under a Windows compatibility layer
// and a native program of the same name are found the same way.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "os/process_table.hpp"

namespace tallyfox_lib::os {
namespace {

// The last component, with either separator: a program under a Windows
// compatibility layer shows a Windows path as its argv[0].
std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Relative to the open /proc: no path is looked up from the root again, and
// most names fit the stack buffer, so most processes cost one system call
// and no allocation.
std::optional<std::string> read_link(int proc_fd, const std::string& path) {
    char stack[512];
    const ssize_t first = ::readlinkat(proc_fd, path.c_str(), stack, sizeof stack);
    if (first < 0) return std::nullopt;
    if (static_cast<std::size_t>(first) < sizeof stack) return std::string(stack, static_cast<std::size_t>(first));
    std::string target(sizeof stack * 2, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(proc_fd, path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::optional<std::string> read_proc_file(int proc_fd, const std::string& path) {
    const int fd = ::openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::vector<std::string> split_nul(std::string_view block) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < block.size()) {
        auto end = block.find('\0', start);
        if (end == std::string_view::npos) end = block.size();
        parts.emplace_back(block.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A Windows compatibility layer runs a Windows program inside its own loader
// (wine, wine64, wine64-preloader, ...): the program file is the loader and
// argv[0] names the Windows program.
bool is_compatibility_loader(std::string_view file_name) { return file_name.starts_with("wine"); }

std::optional<ProcessInfo> inspect_process(int proc_fd, std::uint32_t pid, std::string_view name) {
    const std::string dir = std::to_string(pid);
    // The program file first: one cheap system call settles almost every
    // process, where reading a command line means reading the other
    // process's memory.
    auto exe = read_link(proc_fd, dir + "/exe");
    bool by_exe = false;
    if (exe) {
        // A program file replaced or removed while running still names the process.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
        by_exe = is_program_name(base_name(*exe), name);
        if (!by_exe && !is_compatibility_loader(base_name(*exe))) return std::nullopt;
    } else if (errno == ENOENT) {
        return std::nullopt;  // no program file at all: a kernel thread or a zombie
    }
    // Otherwise the file is known to be a loader, or hidden from us (another
    // user's process): argv[0] decides. A process gone meanwhile is skipped.
    const auto cmdline = read_proc_file(proc_fd, dir + "/cmdline");
    if (!cmdline) return std::nullopt;
    const std::string_view argv0(cmdline->data(), std::min(cmdline->find('\0'), cmdline->size()));
    if (!by_exe && !is_program_name(base_name(argv0), name)) return std::nullopt;

    ProcessInfo process;
    process.pid = pid;
    process.arguments = split_nul(*cmdline);
    if (by_exe) {
        process.program_path = *exe;
    } else if (argv0.starts_with('/')) {
        process.program_path = std::string(argv0);
    } else if (argv0.find('/') != std::string_view::npos) {
        if (const auto cwd = read_link(proc_fd, dir + "/cwd")) process.program_path = *cwd + "/" + std::string(argv0);
    }
    // Otherwise the path cannot be told: a bare name found on PATH, or a
    // Windows path.
    return process;
}

std::optional<std::uint32_t> pid_of(const char* name) {
    std::uint32_t pid = 0;
    const char* c = name;
    for (; *c >= '0' && *c <= '9' && pid < 1'000'000'000; ++c) pid = pid * 10 + static_cast<std::uint32_t>(*c - '0');
    if (*c != '\0' || pid == 0) return std::nullopt;
    return pid;
}

}  // namespace

bool is_program_name(std::string_view file_name, std::string_view program_name) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (file_name.size() != program_name.size()) return false;
    for (std::size_t i = 0; i < file_name.size(); ++i) {
        if (lower(file_name[i]) != lower(program_name[i])) return false;
    }
    return true;
}

ProcessList list_processes_named(std::string_view program_name) {
    ProcessList list;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        list.error.assign(errno, std::generic_category());
        return list;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = pid_of(entry->d_name);
        if (!pid) continue;
        if (auto process = inspect_process(::dirfd(proc), *pid, program_name))
            list.processes.push_back(std::move(*process));
    }
    ::closedir(proc);
    std::sort(list.processes.begin(), list.processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return list;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace tallyfox_lib::os

#include "process_runner.hpp"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <thread>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

extern char** environ;
#endif

namespace tallyfox_lib::lcu {

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they precede a quote; there they
        // must be doubled, and the quote itself escaped.
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');  // they precede the closing quote
    out += '"';
    return out;
}

std::string join_windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty()) line += ' ';
        line += quote_windows_argument(arg);
    }
    return line;
}

std::string format_wmic_value(std::string_view property, const std::vector<std::string>& values) {
    // WMIC writes CR LF, and the console's text-mode pipe turns each LF into
    // CR LF again: hence CR CR LF.
    constexpr std::string_view kEnd = "\r\r\n";
    std::string out;
    for (const auto& value : values) {
        out.append(kEnd).append(kEnd);
        out.append(property).append("=").append(value).append(kEnd);
    }
    if (!values.empty()) out.append(kEnd).append(kEnd);
    return out;
}

#ifdef _WIN32

namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return narrow(text);
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

std::string drain(HANDLE pipe) {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

}  // namespace

Result<std::string> run_hidden_process(const std::string& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) || !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
        return fail(system_error_text(GetLastError()));
    }
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
    if (null_input.h == INVALID_HANDLE_VALUE) return fail(system_error_text(GetLastError()));

    // Only these three handles reach the child: a pipe end inherited by a
    // child of a concurrent discovery would keep our pipe open until it exits.
    HANDLE inherited[] = {null_input.h, out_write.h, err_write.h};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<std::byte> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(system_error_text(GetLastError()));
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        const DWORD error = GetLastError();
        DeleteProcThreadAttributeList(attrs);
        return fail(system_error_text(error));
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
    std::wstring command_line = widen(join_windows_command_line(all));
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!started) return fail(system_error_text(start_error));
    Handle process(info.hProcess), thread(info.hThread);
    out_write.reset();
    err_write.reset();
    null_input.reset();

    std::thread err_reader([&] { drain(err_read.h); });
    std::string output = drain(out_read.h);
    err_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    return output;
}

#else  // Linux

namespace {

constexpr std::string_view kClientFileName = "leagueclientux.exe";

bool is_client_file_name(std::string_view name) {
    return name.size() == kClientFileName.size() &&
           std::equal(name.begin(), name.end(), kClientFileName.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The last component, with either separator: a client under a Windows
// compatibility layer shows a Windows path as its argv[0].
std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> read_link(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

std::optional<std::string> read_proc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

// A Windows compatibility layer runs the client inside its own loader
// (wine, wine64, wine64-preloader, ...): the program file is the loader and
// argv[0] names the Windows program.
bool is_compatibility_loader(std::string_view file_name) { return file_name.starts_with("wine"); }

std::optional<ClientProcess> inspect_process(int pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // The program file first: one cheap system call settles almost every
    // process, where reading a command line means reading the other
    // process's memory.
    auto exe = read_link(dir + "/exe");
    bool by_exe = false;
    if (exe) {
        // A program file replaced or removed while running still names the process.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
        by_exe = is_client_file_name(base_name(*exe));
        if (!by_exe && !is_compatibility_loader(base_name(*exe))) return std::nullopt;
    } else if (errno == ENOENT) {
        return std::nullopt;  // no program file at all: a kernel thread or a zombie
    }
    // Otherwise the file is known to be a loader, or hidden from us (another
    // user's process): argv[0] decides.
    const auto cmdline = read_proc_file(dir + "/cmdline");
    if (!cmdline) return std::nullopt;
    const std::string_view argv0(cmdline->data(), std::min(cmdline->find('\0'), cmdline->size()));
    if (!by_exe && !is_client_file_name(base_name(argv0))) return std::nullopt;

    ClientProcess process;
    process.pid = pid;
    process.command_line = join_windows_command_line(split_nul(*cmdline));
    if (by_exe) {
        process.executable_path = *exe;
    } else if (argv0.starts_with('/')) {
        process.executable_path = std::string(argv0);
    } else if (argv0.find('/') != std::string_view::npos) {
        if (const auto cwd = read_link(dir + "/cwd")) process.executable_path = *cwd + "/" + std::string(argv0);
    }
    // Otherwise the path cannot be told (a bare name found on PATH, or a
    // Windows path): WMIC prints an empty value then.
    return process;
}

std::string powershell_lines(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) {
        if (!value.empty()) out.append(value).append("\r\n");
    }
    return out;
}

// The answer to one of the four client queries, or nothing for any other call.
std::optional<std::string> answer_client_query(const std::string& program, const std::vector<std::string>& args) {
    enum class Query { None, WmicCommandLine, WmicPath, PowerShellCommandLine, PowerShellPath } query = Query::None;
    if (program == "cmd" && args.size() == 2 && args[0] == "/C") {
        if (args[1] == kWmicCommandLineQuery) query = Query::WmicCommandLine;
        if (args[1] == kWmicExecutablePathQuery) query = Query::WmicPath;
    } else if (program == "powershell" && args.size() == 3 && args[0] == "-NoProfile" && args[1] == "-Command") {
        if (args[2] == kPowerShellCommandLineQuery) query = Query::PowerShellCommandLine;
        if (args[2] == kPowerShellExecutablePathQuery) query = Query::PowerShellPath;
    }
    if (query == Query::None) return std::nullopt;

    std::vector<std::string> command_lines, paths;
    for (auto& process : find_client_processes()) {
        command_lines.push_back(std::move(process.command_line));
        paths.push_back(std::move(process.executable_path));
    }
    switch (query) {
        case Query::WmicCommandLine: return format_wmic_value("CommandLine", command_lines);
        case Query::WmicPath: return format_wmic_value("ExecutablePath", paths);
        case Query::PowerShellCommandLine: return powershell_lines(command_lines);
        case Query::PowerShellPath: return powershell_lines(paths);
        case Query::None: break;
    }
    return std::nullopt;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Starts the program directly (no shell: the arguments reach it as they are).
Result<std::string> spawn_and_collect(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::system_category().message(errno));

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with default signal handling and nothing blocked,
    // whatever this process set up for itself.
    SpawnAttributes attrs;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attrs.attributes, &none);
    posix_spawnattr_setsigdefault(&attrs.attributes, &all);
    posix_spawnattr_setflags(&attrs.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attrs.attributes, argv.data(), environ);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return fail(std::system_category().message(rc));
    }

    std::string output;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace

std::vector<ClientProcess> find_client_processes() {
    std::vector<ClientProcess> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        int pid = 0;
        const char* c = entry->d_name;
        for (; *c >= '0' && *c <= '9' && pid < 1'000'000'000; ++c) pid = pid * 10 + (*c - '0');
        if (*c != '\0' || pid == 0) continue;
        if (auto process = inspect_process(pid)) found.push_back(std::move(*process));
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return found;
}

Result<std::string> run_hidden_process(const std::string& program, const std::vector<std::string>& args) {
    if (auto answer = answer_client_query(program, args)) return std::move(*answer);
    return spawn_and_collect(program, args);
}

#endif

}  // namespace tallyfox_lib::lcu

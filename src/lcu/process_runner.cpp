/*
 * Runs a program with no window and no shell, with empty standard input, and returns everything it
 * wrote to standard output as one string. Standard error is read and dropped, and the exit code is
 * never examined. On Windows, the arguments are quoted into a single command line by
 * quote_windows_argument and join_windows_command_line. The program is found in the system folder,
 * and the child gets only its three pipe and null handles. On Linux, posix_spawnp redirects the
 * child's descriptors and resets its signals. Both paths read until the pipe closes and then wait
 * for the child to exit.
 */
#include "process_runner.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <thread>

#include "windows_text.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// The process's environment, passed unchanged to the child by posix_spawnp.
extern char** environ;
#endif

namespace tallyfox_lib::lcu {

std::string quote_windows_argument(std::string_view arg) {
    // An argument with no blank, tab, newline, vertical tab or quote is passed as it is. An empty
    // one is quoted as "" so that it still counts as an argument.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    // Backslashes seen since the last other character are held back until it is known whether a
    // quote follows them.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they precede a quote; there they
        // must be doubled, and the quote itself escaped.
        if (c == '"') {
            // Example: a\"b has one backslash before the quote, so 1*2+1 = 3 backslashes are
            // written and then the quote, giving "a\\\"b".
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
        // Every quoted argument is non-empty (an empty one becomes ""), so line is empty only
        // before the first argument.
        if (!line.empty()) line += ' ';
        line += quote_windows_argument(arg);
    }
    return line;
}

#ifdef _WIN32

namespace {

// Reads until ReadFile fails or returns zero bytes, which happens once every write end of the pipe
// is closed. This process must close its own write ends first, or this never returns.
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
    // Zero means the call failed. A value of MAX_PATH or more means the buffer was too small, so
    // no folder is returned.
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(buffer, n);
}

// The tools discovery starts are Windows' own: a bare name is looked up in the
// system folder only, never in the current folder or along PATH, where a
// planted cmd.exe or powershell.exe would run with the program's rights.
std::wstring system_program(const std::wstring& folder, const std::string& program) {
    // A name with a path separator or drive colon is used exactly as given.
    if (program.find_first_of("\\/:") != std::string::npos) return widen(program);
    if (program == "powershell") return folder + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    // Example: "cmd" becomes <system folder>\cmd.exe.
    return folder + L"\\" + widen(program) + L".exe";
}

}  // namespace

Result<std::string> run_hidden_process(const std::string& program, const std::vector<std::string>& args) {
    const std::wstring folder = system_folder();
    if (folder.empty()) return fail(system_error_text(GetLastError()));
    const std::wstring application = system_program(folder, program);
    // Handles created with this are inheritable, so the child can be given the pipe write ends and
    // NUL.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) || !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
        return fail(system_error_text(GetLastError()));
    }
    // The read ends stay in this process only.
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    // Standard input reads from NUL, so the child sees end of input at once instead of waiting.
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr));
    if (null_input.h == INVALID_HANDLE_VALUE) return fail(system_error_text(GetLastError()));

    // Only these three handles reach the child: a pipe end inherited by a
    // child of a concurrent discovery would keep our pipe open until it exits.
    HANDLE inherited[] = {null_input.h, out_write.h, err_write.h};
    SIZE_T attr_size = 0;
    // This first call only reports the size the list needs, so its result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<std::byte> attr_buffer(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(system_error_text(GetLastError()));
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        const DWORD error = GetLastError();
        // The list was initialized, so it is deleted before returning on this path.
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

    // The program name goes first, because CreateProcessW passes the command line to the child as
    // its full argument list.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring command_line = widen(join_windows_command_line(all));
    PROCESS_INFORMATION info{};
    // The child starts in the system folder too: cmd looks for the programs it
    // runs ("wmic") in its current folder first.
    const BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder.c_str(),
                                        &startup.StartupInfo, &info);
    // The error is read before DeleteProcThreadAttributeList can overwrite it.
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!started) return fail(system_error_text(start_error));
    // Wrapping the handles closes them on every return from here on.
    Handle process(info.hProcess), thread(info.hThread);
    // This process's copies of the write ends are closed, so the pipes end when the child exits
    // and drain can return.
    out_write.reset();
    err_write.reset();
    null_input.reset();

    // Standard error is drained on a second thread. A child blocked on a full error pipe would
    // otherwise never close standard output. What it reads is discarded.
    std::thread err_reader([&] { drain(err_read.h); });
    std::string output = drain(out_read.h);
    err_reader.join();
    // The exit code is not read; the output is returned whatever it was.
    WaitForSingleObject(process.h, INFINITE);
    return output;
}

#else  // Linux

namespace {

// Destroys the file actions on every return.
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
    // O_CLOEXEC keeps both ends out of the program the child runs. The dup2 below gives the child
    // a copy on descriptor 1 without that flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::system_category().message(errno));

    FileActions files;
    // Descriptor 0 is opened read-only on /dev/null, giving the child empty input.
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, pipe_fds[1], 1);
    // The child's standard error goes to /dev/null.
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with default signal handling and nothing blocked,
    // whatever this process set up for itself.
    SpawnAttributes attrs;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attrs.attributes, &none);
    posix_spawnattr_setsigdefault(&attrs.attributes, &all);
    // Without these flags, the mask and default settings above would not be applied.
    posix_spawnattr_setflags(&attrs.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // argv points into program and args, so both must outlive the posix_spawnp call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // A name without a slash is searched for along PATH.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attrs.attributes, argv.data(), environ);
    ::close(pipe_fds[1]);
    // The write end was closed before this check on both paths, so the read loop sees end of file
    // once the child's copy closes.
    if (rc != 0) {
        ::close(pipe_fds[0]);
        // posix_spawnp returns its error number instead of setting errno.
        return fail(std::system_category().message(rc));
    }

    std::string output;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        // An interrupted read is retried. End of file or any other error ends the loop, keeping
        // what was read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Reaps the child and retries when interrupted. The status is not examined.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

}  // namespace

Result<std::string> run_hidden_process(const std::string& program, const std::vector<std::string>& args) {
    return spawn_and_collect(program, args);
}

#endif

}  // namespace tallyfox_lib::lcu

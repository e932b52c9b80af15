/*
 * Starts a program through posix_spawnp with no shell, standard input and standard error on
 * /dev/null and standard output on a pipe, then reads that pipe to end of file and reaps the
 * child. The two RAII wrappers release the spawn file actions and attributes on every return path.
 * If the pipe cannot be made or the spawn fails, the result has empty output and the error code;
 * the child's exit status is not returned.
 */
#include "os/process_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Handed to the child, so it inherits this process's environment.
extern char** environ;

namespace tallyfox_lib::os {

namespace {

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
RunOutput spawn_and_collect(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both original pipe ends out of the child; it gets only the copy made on
    // descriptor 1.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {{}, {errno, std::generic_category()}};

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the new descriptor 1, so the write end survives exec as the
    // child's standard output.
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
    // argv[0] is the program as given, and the vector ends with the nullptr that exec requires;
    // the strings outlive the call, so pointing into them is enough.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attrs.attributes, argv.data(), environ);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        // posix_spawnp returns the error number itself rather than setting errno.
        return {{}, {rc, std::generic_category()}};
    }

    // The parent closed its write end right after spawning, so read returns 0 once the child's
    // standard output closes; an open parent copy would keep this loop blocked forever.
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
    // Reaps the child so no zombie remains, retrying when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {std::move(output), {}};
}

}  // namespace

RunOutput run_hidden_process(const std::string& program, const std::vector<std::string>& args) {
    return spawn_and_collect(program, args);
}

}  // namespace tallyfox_lib::os

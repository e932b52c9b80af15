#include "standin.hpp"

#include "certs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

extern char** environ;

namespace tallyfox_sim {
namespace fs = std::filesystem;
namespace {

// Reads the whole source into memory first, so a source that cannot be opened leaves the
// destination untouched.
bool copy_program(const fs::path& from, const fs::path& to, std::string& error) {
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    error = "cannot read the stand-in program " + from.string();
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();

  // Written under a temporary name and renamed, so the file is never executed half-written
  // and a still-running old copy keeps its own inode.
  fs::path tmp = to;
  tmp += ".tmp";
  // The creation mode is reduced by the umask; the fchmod after the loop sets 0755 exactly.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) {
    error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried from the same offset; a zero-byte write counts as failure,
    // like an error.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0755);
  ::close(fd);
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    error = "cannot rename to " + to.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Mode 0600 keeps the password-bearing lockfile readable by its owner only; a short single write
// is treated as failure, not retried.
bool write_private_file(const fs::path& path, const std::string& content, std::string& error) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot rename to " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Wraps the text in double quotes exactly as given, with nothing inside escaped.
std::string quoted(const std::string& arg) { return "\"" + arg + "\""; }

// The real client's command line: every argument in double quotes, the riotclient decoys
// ("--riotclient-app-port=", "--riotclient-auth-token=") before the API's own two.
std::vector<std::string> command_line(const StandInOptions& o, const fs::path& exe) {
  // The decoy port is drawn from 50000 to 65000 inclusive and redrawn whenever it equals the real
  // port, so reading the wrong flag never yields the right port.
  std::mt19937 rng(std::random_device{}());
  int decoy_port = 0;
  do {
    decoy_port = std::uniform_int_distribution<int>(50000, 65000)(rng);
  } while (decoy_port == o.port);
  std::string dir = o.state_dir.string();

  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The format gives 19 characters, well inside the 32-byte buffer.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H-%M-%S", &tm);
  // This is the simulator's own pid, because the command line is built before the spawn.
  std::string app_pid = std::to_string(::getpid());

  std::vector<std::string> args = {
      exe.string(),
      quoted("--riotclient-auth-token=" + random_token()),
      quoted("--riotclient-app-port=" + std::to_string(decoy_port)),
      quoted("--no-rads"),
      quoted("--disable-self-update"),
      quoted("--region=TENCENT"),
      quoted("--locale=zh_CN"),
      quoted("--remoting-auth-token=" + o.password),
      quoted("--respawn-command=LeagueClient.exe"),
      quoted("--respawn-display-name=League of Legends"),
  };
  // When this is off, the port appears only in the lockfile.
  if (o.port_in_cmdline) args.push_back(quoted("--app-port=" + std::to_string(o.port)));
  for (const std::string& a : {
           "--install-directory=" + dir,
           std::string("--app-name=LeagueClient"),
           std::string("--ux-name=LeagueClientUx"),
           std::string("--ux-helper-name=LeagueClientUxHelper"),
           std::string("--log-dir=LeagueClient Logs"),
           std::string("--crash-reporting=crashpad"),
           std::string("--crash-environment=HN1"),
           "--app-log-file-path=" + dir + "/Logs/LeagueClient Logs/" + date + "_" + app_pid +
               "_LeagueClient.log",
           "--app-pid=" + app_pid,
           "--output-base-dir=" + dir,
           std::string("--no-proxy-server"),
       }) {
    args.push_back(quoted(a));
  }
  return args;
}

}  // namespace

StandIn::~StandIn() { stop(); }

bool StandIn::start(const StandInOptions& o, std::string& error) {
  stop();
  exe_ = o.state_dir / "LeagueClientUx.exe";
  lockfile_ = o.state_dir / "lockfile";
  if (!copy_program(o.program, exe_, error)) return false;

  // Both ends are close-on-exec; the dup2 onto descriptor 0 clears that flag on the copy, so the
  // child inherits only the read end.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }

  std::vector<std::string> args = command_line(o, exe_);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string parent_env = "TALLYFOX_SIM_PARENT=" + std::to_string(::getpid());
  std::vector<char*> envp = {parent_env.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The simulator blocks SIGINT/SIGTERM (a thread waits for them) and ignores SIGPIPE; the
  // stand-in must get ordinary signal behaviour back.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // Starting at ETXTBSY enters the loop; at most 20 tries 10 ms apart, about 200 ms in all.
  int rc = ETXTBSY;
  // A fork elsewhere in the process could briefly hold the new file open for writing.
  for (int attempt = 0; attempt < 20 && rc == ETXTBSY; ++attempt) {
    rc = ::posix_spawn(&pid, exe_.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc == ETXTBSY) ::usleep(10000);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    error = "cannot start " + exe_.string() + ": " + std::strerror(rc);
    return false;
  }
  // pid_ is -1 here after the stop() at the start, so a failed spawn leaves nothing to stop.
  pid_ = pid;
  keepalive_fd_ = fds[1];

  // posix_spawn returns once the exec has begun, but the kernel names the new
  // process a moment later; until then the process table still shows our own
  // name, and a discovery started right after the ready line could miss it.
  const std::string comm_path = "/proc/" + std::to_string(pid_) + "/comm";
  // The kernel cuts comm to 15 characters, so "LeagueClientUx.exe" is matched as
  // "LeagueClientUx.".
  const std::string wanted = exe_.filename().string().substr(0, 15);
  // Up to 400 checks 5 ms apart, about two seconds; on timeout start goes on anyway.
  for (int attempt = 0; attempt < 400; ++attempt) {
    std::ifstream comm(comm_path);
    std::string name;
    if (std::getline(comm, name) && name == wanted) break;
    ::usleep(5000);
  }

  // Fields are name, pid, port, password and protocol, joined by colons.
  std::string lock = "LeagueClient:" + std::to_string(pid_) + ":" + std::to_string(o.port) + ":" +
                     o.password + ":https";
  if (!write_private_file(lockfile_, lock, error)) {
    // Kills the child already running and deletes the copied program, so a failed start leaves no
    // process behind.
    stop();
    return false;
  }
  return true;
}

void StandIn::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until the child exits, retrying when a signal interrupts the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (keepalive_fd_ >= 0) {
    ::close(keepalive_fd_);
    keepalive_fd_ = -1;
  }
  std::error_code ec;
  // Removal errors are collected in ec and ignored, so stop also works when the files are already
  // gone.
  if (!lockfile_.empty()) fs::remove(lockfile_, ec);
  if (!exe_.empty()) fs::remove(exe_, ec);
}

}  // namespace tallyfox_sim

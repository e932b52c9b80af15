#include "support/simulator.hpp"

#include <httplib.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// Passed unchanged to the simulator, so it inherits this process's whole environment.
extern char** environ;

namespace tallyfox_test {
namespace fs = std::filesystem;
namespace json = boost::json;
namespace {

// Standard Base64 with '=' padding, three input bytes to four characters. For "riot:" (five bytes)
// the loop runs once for "rio" and the two bytes left go to the one-'=' branch.
std::string base64(const std::string& in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

// std::to_string prints six decimals, so --speed receives "0.000000" for 0 and "1.500000" for 1.5.
std::string format_number(double v) { return std::to_string(v); }

// A parse error or a value that is not an object throws with the text itself, so a malformed ready
// line or state answer shows up in the failure message.
json::object parse_object(const std::string& text, const char* what) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) {
    throw std::runtime_error(std::string("tallyfox-sim: unexpected ") + what + ": " + text);
  }
  return std::move(v.as_object());
}

std::int64_t int_of(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  // A value above the int64 range arrives as uint64 and is cast; a missing key or a number stored
  // as a double throws.
  if (v && v->is_int64()) return v->get_int64();
  if (v && v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  throw std::runtime_error(std::string("tallyfox-sim: no integer \"") + key + "\"");
}

std::string text_of(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (v && v->is_string()) return std::string(v->as_string());
  throw std::runtime_error(std::string("tallyfox-sim: no text \"") + key + "\"");
}

// Reads one line from `fd` within `timeout_ms`; empty when the writer closed or time ran out.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Reads one byte per read() so nothing after the newline is taken from the pipe; poll waits only
  // for the time still left, recomputed on each pass, and an interrupted poll or read retries
  // against the same deadline.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

Simulator::Simulator(SimulatorOptions o) {
  // Without a state_dir one is made under $TMPDIR, or /tmp when that is unset or empty, and marked
  // as owned so the destructor removes it.
  if (o.state_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallyfox-sim-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      throw std::runtime_error("tallyfox-sim: mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    state_dir_ = templ;
    own_state_dir_ = true;
  } else {
    state_dir_ = o.state_dir;
  }

  // scenario, speed and --watch-stdin are always passed; the remaining flags appear only when an
  // option differs from its default.
  std::vector<std::string> args = {TALLYFOX_SIM_PATH, "--state-dir", state_dir_.string(),
                                   "--scenario", o.scenario, "--speed", format_number(o.speed),
                                   "--watch-stdin"};
  if (!o.hold.empty()) args.insert(args.end(), {"--hold", o.hold});
  if (!o.port_in_cmdline) args.push_back("--no-port-in-cmdline");
  if (o.loop) args.push_back("--loop");
  if (o.history_lag > 0) args.insert(args.end(), {"--history-lag", std::to_string(o.history_lag)});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The simulator stops when its standard input reaches end of file, so it cannot outlive
  // this process even if a test crashes. Both pipes are close-on-exec here, so no other
  // child of the test inherits them.
  int in_fds[2], out_fds[2];
  if (::pipe2(in_fds, O_CLOEXEC) != 0 || ::pipe2(out_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("tallyfox-sim: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto descriptors 0 and 1 leaves close-on-exec off on those copies only, so the child
  // keeps just those two ends.
  posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], 1);
  // posix_spawn takes TALLYFOX_SIM_PATH as a path, with no PATH search.
  int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_fds[0]);
  ::close(out_fds[1]);
  // Both parent ends are closed before the throw, so a failed start leaves no descriptor open.
  if (rc != 0) {
    ::close(in_fds[1]);
    ::close(out_fds[0]);
    pid_ = -1;
    throw std::runtime_error(std::string("tallyfox-sim: cannot start ") + TALLYFOX_SIM_PATH +
                             ": " + std::strerror(rc));
  }
  // The write end stays open for the simulator's whole life; closing it in terminate() is what
  // ends a simulator started with --watch-stdin.
  stdin_fd_ = in_fds[1];

  // Waits up to 20 s for the first line, then closes the output pipe, so later output from the
  // simulator is not read here.
  std::string line = read_line(out_fds[0], 20000);
  ::close(out_fds[0]);
  if (line.empty()) {
    // The child is ended before the throw because a destructor does not run for an object whose
    // constructor threw.
    terminate();
    throw std::runtime_error("tallyfox-sim did not report ready (see its standard error)");
  }
  apply_ready_line(line);
}

Simulator::~Simulator() {
  terminate();
  if (own_state_dir_) {
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(state_dir_, ec);
  }
}

void Simulator::terminate() {
  // SIGTERM first with ten seconds to exit; past that, SIGKILL and a blocking waitpid retried on
  // EINTR, with the status recorded as 128 + SIGKILL. A stored exit_status_ skips the signals
  // entirely.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(10000)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      exit_status_ = 128 + SIGKILL;
    }
  }
  // stdin is closed even when the process already ended or never had a pid.
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

// Polls every 10 ms; an exit code is stored as it is and a death by signal as 128 + the signal
// number, so SIGTERM (15) becomes 143. A stored status is returned at once because the pid cannot
// be waited for twice.
std::optional<int> Simulator::wait_exit(int timeout_ms) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // Errors other than EINTR, such as having no such child, end the wait with nullopt.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Parses outside the lock, then assigns all five fields in one locked section, so a reader holding
// mu_ sees the values of one complete ready line; a missing or mistyped field throws.
void Simulator::apply_ready_line(const std::string& line) {
  json::object o = parse_object(line, "ready line");
  std::lock_guard lock(mu_);
  port_ = static_cast<int>(int_of(o, "port"));
  password_ = text_of(o, "password");
  ca_ = text_of(o, "ca");
  control_ = static_cast<int>(int_of(o, "control"));
  client_pid_ = static_cast<pid_t>(int_of(o, "pid"));
}

// Each getter copies its field under mu_ because restart() and close_client() rewrite them.
int Simulator::port() const {
  std::lock_guard lock(mu_);
  return port_;
}
std::string Simulator::password() const {
  std::lock_guard lock(mu_);
  return password_;
}
pid_t Simulator::client_pid() const {
  std::lock_guard lock(mu_);
  return client_pid_;
}
// Built from the current password on every call, so it follows restart().
std::string Simulator::authorization() const { return "Basic " + base64("riot:" + password()); }
std::string Simulator::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }
fs::path Simulator::ca_path() const {
  std::lock_guard lock(mu_);
  return ca_;
}
// state_dir_ is set only in the constructor, so it is read without the lock, and the lockfile and
// executable paths are derived from it.
fs::path Simulator::state_dir() const { return state_dir_; }
fs::path Simulator::lockfile_path() const { return state_dir_ / "lockfile"; }
fs::path Simulator::exe_path() const { return state_dir_ / "LeagueClientUx.exe"; }
int Simulator::control_port() const {
  std::lock_guard lock(mu_);
  return control_;
}
// pid_ is also set only by the constructor and read without the lock.
pid_t Simulator::process_id() const { return pid_; }

// Overwrites any existing value; setenv copies the string, so the temporary path returned by
// ca_path() may go away afterwards.
void Simulator::export_ca_env() const { ::setenv("TALLYFOX_CLIENT_CA", ca_path().c_str(), 1); }

std::string Simulator::post(const std::string& path, const std::string& body) {
  httplib::Client client("127.0.0.1", control_port());
  client.set_read_timeout(30, 0);
  auto res = client.Post(path.c_str(), body, "application/json");
  if (!res) {
    throw std::runtime_error("tallyfox-sim control " + path + ": " + httplib::to_string(res.error()));
  }
  if (res->status != 200) {
    throw std::runtime_error("tallyfox-sim control " + path + " answered " +
                             std::to_string(res->status) + ": " + res->body);
  }
  return res->body;
}

// Like post(), but with the client's default timeouts and a message that gives no cause.
std::string Simulator::get(const std::string& path) {
  httplib::Client client("127.0.0.1", control_port());
  auto res = client.Get(path.c_str());
  if (!res || res->status != 200) {
    throw std::runtime_error("tallyfox-sim control " + path + " failed");
  }
  return res->body;
}

std::string Simulator::set_phase(const std::string& phase, bool hold, std::optional<int> picks) {
  json::object o;
  o["phase"] = phase;
  o["hold"] = hold;
  // The "picks" key is left out of the body when picks is nullopt.
  if (picks) o["picks"] = *picks;
  return post("/phase", json::serialize(o));
}

std::string Simulator::advance() { return post("/advance", "{}"); }
std::string Simulator::state() { return get("/state"); }
// Takes the "phase" text from the full state; throws when the answer is not an object or has no
// text phase.
std::string Simulator::phase() { return text_of(parse_object(state(), "state"), "phase"); }

std::string Simulator::set_speed(double speed) {
  json::object o;
  o["speed"] = speed;
  return post("/speed", json::serialize(o));
}

std::string Simulator::set_history_lag(int requests, double seconds) {
  json::object o;
  o["requests"] = requests;
  o["seconds"] = seconds;
  return post("/history-lag", json::serialize(o));
}

void Simulator::set_socket_mode(const std::string& mode) {
  json::object o;
  o["mode"] = mode;
  post("/socket", json::serialize(o));
}

void Simulator::drop_sockets() { post("/socket/drop", "{}"); }

std::string Simulator::set_scenario(const std::string& name_or_dir) {
  json::object o;
  o["name"] = name_or_dir;
  return post("/scenario", json::serialize(o));
}

// Optional fields go into the body only when set, and times always does; {path "/lol-x", kind
// "status"} sends path, kind and times -1.
void Simulator::set_fault(const SimFault& f) {
  json::object o;
  o["path"] = f.path;
  o["kind"] = f.kind;
  if (f.status) o["status"] = *f.status;
  if (f.ms) o["ms"] = *f.ms;
  if (f.body) o["body"] = *f.body;
  o["times"] = f.times;
  post("/fault", json::serialize(o));
}

void Simulator::clear_fault(const std::string& path) {
  json::object o;
  o["kind"] = "none";
  // An empty path leaves the key out of the body.
  if (!path.empty()) o["path"] = path;
  post("/fault", json::serialize(o));
}

// The control answer to /restart is itself a ready line, applied like the constructor's.
void Simulator::restart() { apply_ready_line(post("/restart", "{}")); }

void Simulator::close_client() {
  post("/close", "{}");
  // After the control call succeeds, port, password and client pid are reset here; the CA path and
  // control port keep their values.
  std::lock_guard lock(mu_);
  port_ = 0;
  password_.clear();
  client_pid_ = -1;
}

std::vector<SimRequest> Simulator::requests() {
  boost::system::error_code ec;
  json::value v = json::parse(get("/requests"), ec);
  std::vector<SimRequest> out;
  if (ec || !v.is_array()) throw std::runtime_error("tallyfox-sim: bad request log");
  for (const auto& e : v.as_array()) {
    // Each entry must be an object with text path and fault, an integer status and a boolean
    // authorized; any other shape throws.
    const json::object& o = e.as_object();
    out.push_back({text_of(o, "path"), static_cast<int>(int_of(o, "status")),
                   text_of(o, "fault"), o.at("authorized").as_bool()});
  }
  return out;
}

int Simulator::count_requests(const std::string& path_prefix) {
  int n = 0;
  for (const auto& r : requests()) {
    // Matches by prefix, so "/lol-gameflow" also counts "/lol-gameflow/v1/session", and an empty
    // prefix counts every request.
    if (r.path.compare(0, path_prefix.size(), path_prefix) == 0) ++n;
  }
  return n;
}

void Simulator::clear_requests() { post("/requests/clear", "{}"); }

int Simulator::stop() {
  post("/stop", "{}");
  // Allows 15 s after /stop; the status follows wait_exit's rule of an exit code or 128 + the
  // signal number.
  auto status = wait_exit(15000);
  if (!status) throw std::runtime_error("tallyfox-sim did not stop");
  return *status;
}

}  // namespace tallyfox_test

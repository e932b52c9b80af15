// tallyfox-sim: a stand-in for the League of Legends client, for tests and the demo.
//
//   tallyfox-sim --state-dir DIR [--scenario NAME|DIR] [--speed X] [--hold PHASE]
//                [--no-port-in-cmdline] [--loop] [--watch-stdin] [--list-scenarios]
//                [--history-lag N] [--history-lag-seconds S]
//
// Prints one JSON line when ready: {"port":N,"password":"...","ca":"DIR/ca.pem","control":M,
// "pid":P} (P is the stand-in LeagueClientUx.exe process). Stops cleanly on SIGINT/SIGTERM,
// on POST /stop, and with --watch-stdin when standard input reaches end of file.
#include "certs.hpp"
#include "client_server.hpp"
#include "control_server.hpp"
#include "scenario.hpp"
#include "sim_state.hpp"
#include "standin.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>

namespace fs = std::filesystem;
using namespace tallyfox_sim;

namespace {

// Command-line settings with their defaults. parse_options fills it, and main gives a copy to
// Simulator. Before the ticker starts, main also applies the hold, the history lag and the socket
// mode to SimState.
struct Options {
  fs::path state_dir;
  std::string scenario = "default";
  double speed = 1;
  std::optional<std::string> hold;
  bool port_in_cmdline = true;
  bool loop = false;
  bool watch_stdin = false;
  bool list = false;
  int lag_requests = 0;
  double lag_seconds = 0;
  // parse_options lets only "accept" or "refuse" through. main then hands it on to
  // SimState::set_socket_mode.
  std::string socket_mode = "accept";
};

// Printed to stdout on --help, and to stderr after every parse error, which makes main exit with
// status 2.
const char* kUsage =
    "usage: tallyfox-sim --state-dir DIR [--scenario NAME|DIR] [--speed X] [--hold PHASE]\n"
    "                    [--no-port-in-cmdline] [--loop] [--watch-stdin]\n"
    "                    [--history-lag N] [--history-lag-seconds S] [--socket accept|refuse]\n"
    "       tallyfox-sim --list-scenarios\n"
    "  --speed X     timeline speed; 1 plays a game in about ten minutes, 10 in about one,\n"
    "                0 moves only on POST /advance (default 1)\n"
    "  --hold PHASE  start in PHASE and stay there until told otherwise\n"
    "  --loop        after EndOfGame, start the next game by itself\n"
    "  --history-lag N, --history-lag-seconds S\n"
    "                after each EndOfGame the match-history list leads with the previous\n"
    "                game for N list requests and S seconds\n"
    "  --socket MODE accept (default) or refuse the event socket (as POST /socket)\n"
    "  --watch-stdin stop when standard input reaches end of file\n";

// Walks argv once, left to right, so a repeated option overwrites its earlier value. On the first
// bad argument it returns false with `error` set. --help prints the usage and ends the process at
// once with status 0. The --state-dir requirement is checked only after the loop, and only when
// not listing scenarios.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this option's value and advances the shared index `i`, so the
    // outer loop skips it. Returns false when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--state-dir") {
      if (!value(v)) return false;
      o.state_dir = v;
    } else if (a == "--scenario") {
      if (!value(o.scenario)) return false;
    } else if (a == "--speed") {
      if (!value(v)) return false;
      try {
        std::size_t used = 0;
        o.speed = std::stod(v, &used);
        // `used != v.size()` rejects trailing text such as "2x". `!(o.speed >= 0)` also rejects
        // NaN, because every comparison with NaN is false. The throw lands in the catch below, so
        // stod's own failures share the same message.
        if (used != v.size() || !(o.speed >= 0)) throw std::invalid_argument(v);
      } catch (...) {
        error = "--speed needs a number >= 0";
        return false;
      }
    } else if (a == "--hold") {
      if (!value(v)) return false;
      o.hold = v;
    } else if (a == "--no-port-in-cmdline") {
      o.port_in_cmdline = false;
    } else if (a == "--history-lag" || a == "--history-lag-seconds") {
      if (!value(v)) return false;
      try {
        std::size_t used = 0;
        double n = std::stod(v, &used);
        // The 1e6 cap keeps the value inside int range before the cast below.
        if (used != v.size() || !(n >= 0) || n > 1e6) throw std::invalid_argument(v);
        if (a == "--history-lag") {
          // A fractional count fails this test. For example, 2.5 casts to 2, which differs from
          // 2.5.
          if (n != static_cast<int>(n)) throw std::invalid_argument(v);
          o.lag_requests = static_cast<int>(n);
        } else {
          o.lag_seconds = n;
        }
      } catch (...) {
        error = a + " needs a number >= 0" + (a == "--history-lag" ? " (whole)" : "");
        return false;
      }
    } else if (a == "--socket") {
      if (!value(o.socket_mode)) return false;
      if (o.socket_mode != "accept" && o.socket_mode != "refuse") {
        error = "--socket needs accept or refuse";
        return false;
      }
    } else if (a == "--loop") {
      o.loop = true;
    } else if (a == "--watch-stdin") {
      o.watch_stdin = true;
    } else if (a == "--list-scenarios") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      error = "unknown argument " + a;
      return false;
    }
  }
  if (!o.list && o.state_dir.empty()) {
    error = "--state-dir is required";
    return false;
  }
  return true;
}

// Lists each folder under scenario_root that holds a scenario.json, sorted by name, as
// "name<TAB>description" lines. A folder that fails to load is still listed, with its load error.
// The exit status is 0 either way, and an unreadable root leaves `ec` set and lists nothing.
int list_scenarios() {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(scenario_root(), ec)) {
    if (e.is_directory() && fs::exists(e.path() / "scenario.json")) {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string error;
    auto s = load_scenario(n, scenario_root(), error);
    std::cout << n << "\t" << (s ? s->description : "(broken: " + error + ")") << "\n";
  }
  return 0;
}

// Writes to path + ".tmp" and renames that over `path`, so a reader sees either the old file or
// the whole new one. The inner scope closes the stream before the rename. Returns false on a write
// or rename failure.
bool write_public_file(const fs::path& path, const std::string& content) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << content)) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

fs::path own_directory() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : self.parent_path();
}

// Work handed to the main thread, which alone starts and ends stand-in processes.
class MainQueue {
 public:
  // Waits for the main thread's answer, except for stop; "" once the main loop has ended.
  std::string post(LifecycleOp op) {
    std::future<std::string> done;
    {
      std::lock_guard lock(mu_);
      // Once closed, nothing more is queued and every caller gets "" straight away.
      if (closed_) return {};
      items_.push_back({op, {}});
      done = items_.back().done.get_future();
    }
    cv_.notify_all();
    // Stop returns at once: the main loop breaks on a stop item without ever setting its promise,
    // so waiting on it could not end normally.
    return op == LifecycleOp::stop ? std::string("{}") : done.get();
  }

  struct Item {
    LifecycleOp op;
    std::promise<std::string> done;
  };

  // Blocks until an item is queued, then hands it over by move. main's loop is its only caller.
  Item take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Ends the queue: every waiting caller gets "".
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Fulfils every promise still queued with "", so callers blocked in post return.
    for (auto& item : items_) item.done.set_value({});
    items_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  bool closed_ = false;
};

class Simulator {
 public:
  Simulator(Options options, ServerIdentity identity, SimState& state)
      : o_(std::move(options)), id_(std::move(identity)), state_(state) {}

  // Starts (or restarts) the simulated client: a new port and password, a new stand-in and
  // lockfile. The new port is bound before the old one is released, so the two always differ.
  bool open_client(std::string& error) {
    std::string password = random_token();
    auto server =
        std::make_unique<ClientServer>(state_, id_.leaf_cert.get(), id_.leaf_key.get(), password);
    // The new server starts before the old one is closed. If it fails, the old client keeps
    // running untouched.
    if (!server->start(error)) return false;
    close_client();
    StandInOptions so{o_.state_dir, own_directory() / "tallyfox-sim-standin", server->port(),
                      password, o_.port_in_cmdline};
    if (!standin_.start(so, error)) return false;
    server_ = std::move(server);
    password_ = password;
    // Publishes the running state, port and pid so state_json can report them.
    state_.set_client(true, server_->port(), standin_.pid());
    return true;
  }

  void close_client() {
    if (server_) server_->stop();
    server_.reset();
    standin_.stop();
    password_.clear();
    state_.set_client(false, 0, 0);
  }

  // The JSON line printed at start-up, and also the answer to a restart. port is 0 when no server
  // runs.
  std::string ready_line(int control_port) const {
    json::object o;
    o["port"] = server_ ? server_->port() : 0;
    o["password"] = password_;
    o["ca"] = (o_.state_dir / "ca.pem").string();
    o["control"] = control_port;
    o["pid"] = standin_.pid();
    return json::serialize(o);
  }

 private:
  Options o_;
  ServerIdentity id_;
  SimState& state_;
  std::unique_ptr<ClientServer> server_;
  StandIn standin_;
  std::string password_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse_options(argc, argv, o, error)) {
    std::fprintf(stderr, "tallyfox-sim: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (o.list) return list_scenarios();

  // SIGINT/SIGTERM are taken by one waiting thread; every thread started below inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked here, before any thread exists, so no thread other than the sigwait thread below takes
  // these signals.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Ignoring SIGPIPE makes a write to a closed socket fail with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  fs::create_directories(o.state_dir, ec);
  // A failure from create_directories is not checked itself; the is_directory test below catches
  // every case. The absolute, normalized path keeps the "ca" path in the ready line absolute.
  o.state_dir = fs::absolute(o.state_dir, ec).lexically_normal();
  if (!fs::is_directory(o.state_dir)) {
    std::fprintf(stderr, "tallyfox-sim: cannot use state dir %s\n", o.state_dir.c_str());
    return 1;
  }

  auto scenario = load_scenario(o.scenario, scenario_root(), error);
  if (!scenario) {
    std::fprintf(stderr, "tallyfox-sim: scenario %s: %s\n", o.scenario.c_str(), error.c_str());
    return 1;
  }
  ServerIdentity identity = make_server_identity(error);
  if (!identity.ca_cert) {
    std::fprintf(stderr, "tallyfox-sim: %s\n", error.c_str());
    return 1;
  }
  // Only the CA certificate goes to disk, through the write-then-rename path, for clients to
  // verify the leaf certificate with.
  if (!write_public_file(o.state_dir / "ca.pem", to_pem(identity.ca_cert.get()))) {
    std::fprintf(stderr, "tallyfox-sim: cannot write %s/ca.pem\n", o.state_dir.c_str());
    return 1;
  }

  SimState state(scenario, o.speed, o.loop);
  // --hold enters the phase held, before the ticker starts. A phase that is not on the timeline
  // becomes an overlay phase.
  if (o.hold) state.set_phase(*o.hold, true, std::nullopt, error);
  state.set_history_lag(o.lag_requests, o.lag_seconds);
  state.set_socket_mode(o.socket_mode, error);

  MainQueue queue;
  Simulator sim(o, std::move(identity), state);
  ControlServer control(
      state, [&queue](LifecycleOp op) { return queue.post(op); }, scenario_root());
  // If either start fails, both are stopped and main exits with status 1.
  if (!control.start(error) || !sim.open_client(error)) {
    std::fprintf(stderr, "tallyfox-sim: %s\n", error.c_str());
    control.stop();
    sim.close_client();
    return 1;
  }
  // The timeline begins moving only once the client is up.
  state.start_ticker();

  // sigwait receives the blocked SIGINT or SIGTERM and turns it into a stop item. The thread is
  // detached because it may never return.
  std::thread([&queue, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    queue.post(LifecycleOp::stop);
  }).detach();
  if (o.watch_stdin) {
    std::thread([&queue] {
      char buf[256];
      for (;;) {
        // Reads and discards input until end of file, or until a read error other than EINTR.
        // Either one posts stop.
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      queue.post(LifecycleOp::stop);
    }).detach();
  }

  std::printf("%s\n", sim.ready_line(control.port()).c_str());
  std::fflush(stdout);

  for (;;) {
    MainQueue::Item item = queue.take();
    // Stop ends the loop without answering its item.
    if (item.op == LifecycleOp::stop) break;
    if (item.op == LifecycleOp::restart) {
      // A failed restart answers "" and logs the error. The error is cleared so the next request
      // starts clean.
      item.done.set_value(sim.open_client(error) ? sim.ready_line(control.port()) : std::string());
      if (!error.empty()) std::fprintf(stderr, "tallyfox-sim: restart: %s\n", error.c_str());
      error.clear();
    } else {
      // Every other lifecycle op closes the client and answers with the state JSON.
      sim.close_client();
      item.done.set_value(state.state_json());
    }
  }

  // Shutdown order: close the queue so pending posters get "", stop the ticker, then the client,
  // then the control server.
  queue.close();
  state.stop_ticker();
  sim.close_client();
  control.stop();
  return 0;
}

#pragma once

// Starts the game-client simulator (tools/simulator, executable tallyfox-sim) for a test and
// drives it through its control port. Tests that use it must carry the CTest property
// RESOURCE_LOCK game_client: discovery scans the process table, so two simulators at once
// would see each other's LeagueClientUx.exe.
//
// Failures (the simulator does not start, a control call is refused) throw std::runtime_error,
// which GoogleTest reports as a failed test.

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallyfox_test {

struct SimulatorOptions {
  // A scenario name (a folder under tools/simulator/scenarios) or a path to a scenario folder.
  std::string scenario = "default";
  // Timeline speed: 0 (the default here) moves only on advance() and set_phase(); 1 plays a
  // game in about ten minutes, 10 in about one.
  double speed = 0;
  // Start held in this phase; empty: the scenario's start phase.
  std::string hold;
  // false: the stand-in's command line carries no "--app-port=", only the lockfile has it.
  bool port_in_cmdline = true;
  // Start the next game by itself after "EndOfGame".
  bool loop = false;
  // After each EndOfGame the match-history list leads with the previous game for this many
  // list requests.
  int history_lag = 0;
  // Empty: a fresh temporary folder, removed when the Simulator is destroyed.
  std::filesystem::path state_dir;
};

struct SimFault {
  // "/lol-..." matches that path whatever its query; with "?..." exactly that target;
  // a trailing "*" matches every target with that prefix; "*" alone matches every request.
  std::string path;
  // "status", "delay", "close" (body cut short, connection closed), "garbage" (200 with a
  // body that is not JSON) or "body" (exactly `body`, with `status` or 200).
  std::string kind;
  std::optional<int> status = std::nullopt;  // status: default 500; body: default 200
  std::optional<int> ms = std::nullopt;      // delay: default 6000
  std::optional<std::string> body = std::nullopt;
  int times = -1;  // requests it applies to; -1 until cleared
};

struct SimRequest {
  std::string path;      // path and query as the client sent them
  int status = 0;
  std::string fault;     // the fault kind applied, or ""
  bool authorized = false;
};

class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();  // ends the simulator (SIGTERM, SIGKILL if it hangs) and waits for it
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The simulated client as it currently runs (restart() changes port, password and pid).
  int port() const;
  std::string password() const;
  pid_t client_pid() const;             // the stand-in LeagueClientUx.exe process
  std::string authorization() const;    // "Basic " + Base64("riot:" + password)
  std::string base_url() const;         // "https://127.0.0.1:<port>"
  std::filesystem::path ca_path() const;
  std::filesystem::path state_dir() const;
  std::filesystem::path lockfile_path() const;
  std::filesystem::path exe_path() const;  // <state-dir>/LeagueClientUx.exe
  int control_port() const;
  pid_t process_id() const;             // tallyfox-sim itself

  // Sets TALLYFOX_CLIENT_CA in this process's environment to ca_path().
  void export_ca_env() const;

  // Control calls; those returning text return the simulator's state as JSON:
  // {"phase","picks","champSteps","held","speed","round","gameId","roundFinished","scenario",
  //  "client":{"running","port","pid"}}.
  std::string set_phase(const std::string& phase, bool hold = true,
                        std::optional<int> picks = std::nullopt);
  std::string advance();
  std::string state();
  std::string phase();  // the phase the client currently reports
  std::string set_speed(double speed);
  std::string set_scenario(const std::string& name_or_dir);
  // From the next EndOfGame on, the match-history list leads with the previous game for
  // `requests` list requests and `seconds` both.
  std::string set_history_lag(int requests, double seconds = 0);
  // The event socket: "accept" (the default) or "refuse" (upgrades answered 503).
  void set_socket_mode(const std::string& mode);
  // Ends every open event socket at once, without a closing handshake.
  void drop_sockets();
  void set_fault(const SimFault& fault);
  void clear_fault(const std::string& path = "");  // empty: every fault
  // A new port, password and stand-in process, and a new lockfile; the old port is closed.
  void restart();
  // The client goes away (port closed, stand-in ended, lockfile and executable removed)
  // while the simulator keeps running; restart() brings it back.
  void close_client();
  std::vector<SimRequest> requests();
  int count_requests(const std::string& path_prefix);
  void clear_requests();
  // Asks the simulator to stop and waits for it; returns its exit status.
  int stop();
  // Waits up to `timeout_ms` for the simulator to exit by itself; its exit status, or
  // nullopt while it still runs.
  std::optional<int> wait_exit(int timeout_ms);

 private:
  std::string post(const std::string& path, const std::string& body);
  std::string get(const std::string& path);
  void apply_ready_line(const std::string& line);
  void terminate();

  mutable std::mutex mu_;
  std::filesystem::path state_dir_;
  bool own_state_dir_ = false;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_status_;
  int port_ = 0;
  std::string password_;
  std::string ca_;
  int control_ = 0;
  pid_t client_pid_ = -1;
};

}  // namespace tallyfox_test

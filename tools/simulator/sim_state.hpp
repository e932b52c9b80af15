#pragma once

#include "scenario.hpp"
#include "timeline.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallyfox_sim {

// A fault the tests asked for on one path.
//   status:  answer `status` with a JSON error body (or `body` when given)
//   delay:   wait `ms` milliseconds, then answer normally
//   close:   announce the whole body's length, send part of it, close the connection
//   garbage: answer 200 with a body that is not JSON
//   body:    answer `status` (200 unless given) with exactly `body`
struct Fault {
  std::string kind;
  int status = 500;
  int ms = 6000;
  std::optional<std::string> body;
  int times = -1;  // how many requests it still hits; -1 = until cleared
};

struct Answer {
  int status = 200;
  std::string body;
};

// Everything the simulated client knows: the scenario, where the timeline stands, the faults
// and the request log. Shared by the HTTPS handlers, the control handlers and the timeline
// ticker; every member is guarded by one mutex.
class SimState {
 public:
  SimState(std::shared_ptr<const Scenario> scenario, double speed, bool loop);
  ~SimState();
  SimState(const SimState&) = delete;
  SimState& operator=(const SimState&) = delete;

  // Starts the thread that moves the timeline on by itself while not held and speed > 0.
  void start_ticker();
  void stop_ticker();

  // The game client's answer to an authorized GET.
  Answer answer(const std::string& path, const std::multimap<std::string, std::string>& params);

  // The same answer without serving it: reading it changes nothing (a scenario that moves on
  // once a state has been served does not move). For the event socket.
  Answer peek(const std::string& path);

  // Called, under the state's lock, after every change of what the client answers; a listener
  // must only hand the news on (never call back into the state on this thread).
  int add_listener(std::function<void()> listener);
  void remove_listener(int id);

  // The event socket: "accept" (default) or "refuse" (upgrades answered 503); drop_sockets
  // ends every open socket at once, as a crashing client would.
  std::string set_socket_mode(const std::string& mode, std::string& error);
  std::string socket_mode();
  void drop_sockets();
  std::uint64_t socket_drops();
  // Events sent as they are to every subscriber of their URI, beside the state's own
  // (each a {"uri","data","eventType"} payload, as JSON text); taken once by the socket.
  void queue_events(std::vector<std::pair<std::string, std::string>> events);
  std::vector<std::pair<std::string, std::string>> take_events();

  // The fault for this request, if any; counts it against the fault's `times`.
  std::optional<Fault> take_fault(const std::string& path, const std::string& target);

  // Control. Each returns the state as JSON text; a bad request gives an empty text and `error`.
  std::string set_phase(const std::string& phase, bool hold, std::optional<int> picks,
                        std::string& error);
  std::string advance();
  std::string set_speed(double speed);
  std::string set_scenario(std::shared_ptr<const Scenario> scenario);
  // The match-history list keeps leading with the previous game after each later EndOfGame,
  // for `requests` list requests and `seconds` (wall clock) both, as the real client's history
  // lags behind the end of a game. 0 and 0: the finished game is listed at once.
  std::string set_history_lag(int requests, double seconds);
  void set_fault(const std::string& path, Fault fault);
  void clear_fault(const std::string& path);  // empty path: every fault
  void set_client(bool running, int port, int pid);

  void log_request(const std::string& target, int status, const std::string& fault,
                   bool authorized);
  std::string requests_json();
  void clear_requests();

  std::string state_json();

 private:
  std::string state_json_locked();
  std::string phase_locked() const;
  std::int64_t round_game_id_locked() const;
  void enter_step_locked(int step);
  void advance_locked();
  void start_next_round_locked();
  void finish_round_locked();
  void reset_timeline_locked();
  Answer answer_locked(const std::string& path,
                       const std::multimap<std::string, std::string>& params, bool serve);
  Answer own_answer_locked(const std::string& path,
                           const std::multimap<std::string, std::string>& params, bool serve);
  void notify_locked();
  Answer session_locked(bool serve);
  Answer gameflow_session_locked();
  Answer eog_stats_locked();
  bool history_lagging_locked() const;
  Answer match_list_locked(const std::string& puuid,
                           const std::multimap<std::string, std::string>& params);
  Answer game_locked(std::int64_t id);
  bool ticker_due_locked(std::chrono::steady_clock::time_point& deadline) const;
  void ticker_main();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const Scenario> scenario_;
  std::vector<Step> steps_;
  int step_ = 0;
  std::optional<std::string> overlay_phase_;  // a phase outside the timeline, held as given
  bool held_ = false;
  double speed_ = 1;
  bool loop_ = false;
  int round_ = 0;
  bool round_finished_ = false;
  std::deque<json::object> finished_games_;  // most recent first
  int lag_requests_ = 0;
  double lag_seconds_ = 0;
  int lag_requests_left_ = 0;                 // for the game finished last
  std::chrono::steady_clock::time_point lag_until_;
  std::chrono::steady_clock::time_point step_entered_;
  std::map<std::string, Fault> faults_;
  std::vector<json::object> requests_;
  bool client_running_ = false;
  int client_port_ = 0;
  int client_pid_ = 0;
  std::map<int, std::function<void()>> listeners_;
  int next_listener_ = 0;
  std::string socket_mode_ = "accept";
  std::uint64_t socket_drops_ = 0;
  std::vector<std::pair<std::string, std::string>> queued_events_;
  bool ticker_stop_ = false;
  std::thread ticker_;
};

}  // namespace tallyfox_sim

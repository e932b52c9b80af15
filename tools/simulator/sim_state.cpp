/*
 * Holds the simulator's live state behind one mutex and answers the simulated client's paths from
 * it. A timeline of steps, built by build_timeline from the number of champion-select steps, is
 * walked by the ticker thread, by advance and set_phase, or by serving champion select when the
 * scenario asks for that. Entering EndOfGame records the round's finished game. That game then
 * leads the match history, unless the history lag hides it for a while. An overlay phase names a
 * phase that is not on the timeline; it pauses the ticker until it is advanced past. Public
 * methods take the lock, the _locked helpers expect it held, and listeners run while it is held.
 */
#include "sim_state.hpp"

#include "game_flow.hpp"

#include <algorithm>
#include <utility>
#include <cstdio>
#include <ctime>
#include <regex>

namespace tallyfox_sim {
namespace {

using Clock = std::chrono::steady_clock;

// The error body used for every 404 here. Members are serialized in insertion order.
std::string rpc_error(int status, const std::string& message) {
  json::object o;
  o["errorCode"] = "RPC_ERROR";
  o["httpStatus"] = status;
  o["implementationDetails"] = json::object();
  o["message"] = message;
  return json::serialize(o);
}


// Null and non-integers give 0, so an entry without a participantId or cellId matches id 0.
std::int64_t as_int(const json::value* v) {
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}

// Wall-clock milliseconds for the game timestamps. Step timing uses the steady Clock instead.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For example, 1500 ms gives "1970-01-01T00:00:01.500Z": the seconds go through gmtime_r, and the
// remainder becomes three millisecond digits.
std::string iso_date(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

// The match list carries, for each game, only the requested player's identity and participant,
// as the real client's list does.
json::object list_entry(const json::object& game, const std::string& puuid) {
  // Works on a copy. It keeps the first identity whose player.puuid matches, plus the participant
  // with the same participantId. With no match, both arrays end up empty.
  json::object entry = game;
  json::array identities;
  json::array participants;
  const json::value* ids = game.if_contains("participantIdentities");
  const json::value* parts = game.if_contains("participants");
  if (ids && ids->is_array() && parts && parts->is_array()) {
    for (const auto& identity : ids->as_array()) {
      const json::object* io = identity.if_object();
      const json::value* player = io ? io->if_contains("player") : nullptr;
      const json::value* p = player && player->is_object() ? player->as_object().if_contains("puuid")
                                                           : nullptr;
      if (p == nullptr || !p->is_string() || p->as_string() != puuid) continue;
      std::int64_t number = as_int(io->if_contains("participantId"));
      identities.push_back(identity);
      for (const auto& part : parts->as_array()) {
        const json::object* po = part.if_object();
        if (po && as_int(po->if_contains("participantId")) == number) {
          participants.push_back(part);
          break;
        }
      }
      break;
    }
  }
  entry["participantIdentities"] = std::move(identities);
  entry["participants"] = std::move(participants);
  return entry;
}

// Uses the first value given for `name`. Trailing text, a negative number or unparsable text falls
// back.
int int_param(const std::multimap<std::string, std::string>& params, const char* name,
              int fallback) {
  auto it = params.find(name);
  if (it == params.end()) return fallback;
  try {
    std::size_t used = 0;
    int v = std::stoi(it->second, &used);
    return used == it->second.size() && v >= 0 ? v : fallback;
  } catch (...) {
    return fallback;
  }
}

// Updates every member in the cell. championPickIntent is reset to 0 only where the member already
// has it.
void set_champion(json::array* team, std::int64_t cell, std::int64_t champion) {
  if (team == nullptr) return;
  for (auto& member : *team) {
    json::object* mo = member.if_object();
    if (mo && as_int(mo->if_contains("cellId")) == cell) {
      (*mo)["championId"] = champion;
      if (mo->contains("championPickIntent")) (*mo)["championPickIntent"] = 0;
    }
  }
}

// `actions` is an array of groups of actions. Every "pick" action by the cell gets the champion
// and is marked completed and no longer in progress.
void complete_pick_actions(json::value* actions, std::int64_t cell, std::int64_t champion) {
  if (actions == nullptr || !actions->is_array()) return;
  for (auto& group : actions->as_array()) {
    if (!group.is_array()) continue;
    for (auto& action : group.as_array()) {
      json::object* ao = action.if_object();
      if (ao == nullptr) continue;
      const json::value* type = ao->if_contains("type");
      if (type == nullptr || !type->is_string() || type->as_string() != "pick") continue;
      if (as_int(ao->if_contains("actorCellId")) != cell) continue;
      (*ao)["championId"] = champion;
      (*ao)["completed"] = true;
      (*ao)["isInProgress"] = false;
    }
  }
}

// "*" matches everything. A trailing '*' matches by prefix against the full target, so
// "/lol-chat*" matches "/lol-chat/v1/friends?x=1". A pattern holding '?' must equal the target
// exactly; any other pattern must equal the bare path.
bool fault_matches(const std::string& pattern, const std::string& path, const std::string& target) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*') {
    std::string prefix = pattern.substr(0, pattern.size() - 1);
    return target.compare(0, prefix.size(), prefix) == 0;
  }
  return pattern.find('?') != std::string::npos ? pattern == target : pattern == path;
}

}  // namespace

SimState::SimState(std::shared_ptr<const Scenario> scenario, double speed, bool loop)
    : scenario_(std::move(scenario)), speed_(speed), loop_(loop) {
  std::lock_guard lock(mu_);
  reset_timeline_locked();
}

SimState::~SimState() { stop_ticker(); }

// Clears rounds, finished games and lag, then enters the start step. A start phase not on the
// timeline becomes an overlay from step 0. A ChampSelect start skips startPicks steps, clamped to
// the step count, so 5 picks with 3 steps enters 3 steps on.
void SimState::reset_timeline_locked() {
  steps_ = build_timeline(static_cast<int>(scenario_->champ_steps.size()));
  round_ = 0;
  round_finished_ = false;
  finished_games_.clear();
  lag_requests_left_ = 0;
  lag_until_ = {};
  overlay_phase_.reset();
  int start = first_step_of(steps_, scenario_->start_phase);
  if (start < 0) {
    start = 0;
    overlay_phase_ = scenario_->start_phase;
  } else if (scenario_->start_phase == "ChampSelect") {
    start += std::clamp(scenario_->start_picks, 0, static_cast<int>(scenario_->champ_steps.size()));
  }
  enter_step_locked(start);
}

void SimState::start_ticker() {
  std::lock_guard lock(mu_);
  // Does nothing while the thread is already running.
  if (ticker_.joinable()) return;
  ticker_stop_ = false;
  ticker_ = std::thread([this] { ticker_main(); });
}

// Sets the flag under the lock but joins outside it, because the ticker needs the lock to see the
// flag and exit. The destructor calls this too.
void SimState::stop_ticker() {
  {
    std::lock_guard lock(mu_);
    ticker_stop_ = true;
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

// There is no deadline while the state is held, in an overlay, at speed 0 or below, or on the last
// step without loop. Otherwise the deadline is the step's entry time plus its seconds divided by
// speed, so a 30 s step at speed 10 is due 3 s after entry.
bool SimState::ticker_due_locked(Clock::time_point& deadline) const {
  if (held_ || overlay_phase_ || speed_ <= 0) return false;
  bool last = step_ + 1 >= static_cast<int>(steps_.size());
  if (last && !loop_) return false;
  deadline = step_entered_ + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(steps_[step_].seconds / speed_));
  return true;
}

// Waits without a timeout when nothing is due. Every notify (speed, phase, step entry, stop) makes
// it recompute. Overdue steps advance one per pass without waiting, such as after a jump in speed.
void SimState::ticker_main() {
  std::unique_lock lock(mu_);
  while (!ticker_stop_) {
    Clock::time_point deadline;
    if (!ticker_due_locked(deadline)) {
      cv_.wait(lock);
      continue;
    }
    if (Clock::now() >= deadline) {
      advance_locked();
      continue;
    }
    cv_.wait_until(lock, deadline);
  }
}

std::string SimState::phase_locked() const {
  return overlay_phase_ ? *overlay_phase_ : steps_[step_].phase;
}

std::int64_t SimState::round_game_id_locked() const {
  // Round r plays the timeline game's id plus r, so round 0 reuses the scenario's own id.
  return as_int(scenario_->timeline_game.if_contains("gameId")) + round_;
}

// Resetting the entry time starts the step's timer from now. EndOfGame records the game once per
// round, even when the step is entered again. Listeners are then notified.
void SimState::enter_step_locked(int step) {
  step_ = step;
  step_entered_ = Clock::now();
  if (steps_[step_].phase == "EndOfGame" && !round_finished_) finish_round_locked();
  cv_.notify_all();
  notify_locked();
}

// Stamps a copy of the timeline game with this round's id and a creation time. It then arms both
// lag counters anew from the configured values.
void SimState::finish_round_locked() {
  json::object game = scenario_->timeline_game;
  std::int64_t duration = as_int(game.if_contains("gameDuration"));
  // Created when the game started loading: its length plus the stats screen ago.
  std::int64_t created = now_ms() - (duration + 20) * 1000;
  game["gameId"] = round_game_id_locked();
  game["gameCreation"] = created;
  game["gameCreationDate"] = iso_date(created);
  finished_games_.push_front(std::move(game));
  round_finished_ = true;
  lag_requests_left_ = lag_requests_;
  lag_until_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(lag_seconds_));
}

bool SimState::history_lagging_locked() const {
  // Lags only after some game has finished, for as long as either the request count or the time
  // window is left.
  return !finished_games_.empty() && (lag_requests_left_ > 0 || Clock::now() < lag_until_);
}

// Negative values become 0. The new values take effect at the next finished round; a lag already
// running keeps its counters.
std::string SimState::set_history_lag(int requests, double seconds) {
  std::lock_guard lock(mu_);
  lag_requests_ = std::max(requests, 0);
  lag_seconds_ = std::max(seconds, 0.0);
  return state_json_locked();
}

void SimState::start_next_round_locked() {
  ++round_;
  round_finished_ = false;
}

void SimState::advance_locked() {
  // An overlay is only removed: the same step is entered again and its timer restarts.
  if (overlay_phase_) {
    overlay_phase_.reset();
    enter_step_locked(step_);
    return;
  }
  // After the last step, the next round starts and play goes to Lobby.
  if (step_ + 1 >= static_cast<int>(steps_.size())) {
    start_next_round_locked();
    enter_step_locked(first_step_of(steps_, "Lobby"));
    return;
  }
  enter_step_locked(step_ + 1);
}

std::string SimState::advance() {
  std::lock_guard lock(mu_);
  advance_locked();
  return state_json_locked();
}

// An empty phase returns "" with `error` set. A phase not on the timeline becomes an overlay
// without moving the step. `hold` is stored in every other case.
std::string SimState::set_phase(const std::string& phase, bool hold, std::optional<int> picks,
                                std::string& error) {
  std::lock_guard lock(mu_);
  if (phase.empty()) {
    error = "phase must be a non-empty text";
    return {};
  }
  int target = first_step_of(steps_, phase);
  if (target < 0) {
    overlay_phase_ = phase;
    notify_locked();
  } else {
    if (phase == "ChampSelect") {
      int max_picks = static_cast<int>(scenario_->champ_steps.size());
      target += std::clamp(picks.value_or(0), 0, max_picks);
    }
    // A finished game cannot be played again: going back before its end starts the next one.
    int end = first_step_of(steps_, "EndOfGame");
    // For example, asking for Lobby after a round has finished moves to round + 1 with a new game
    // id. Asking for EndOfGame again does not.
    if (round_finished_ && target < end) start_next_round_locked();
    overlay_phase_.reset();
    enter_step_locked(target);
  }
  held_ = hold;
  cv_.notify_all();
  return state_json_locked();
}

// Not validated: 0 or any negative speed pauses the ticker.
std::string SimState::set_speed(double speed) {
  std::lock_guard lock(mu_);
  speed_ = speed;
  cv_.notify_all();
  return state_json_locked();
}

// Restarts the timeline for the new scenario. held, speed, faults and the request log are kept.
std::string SimState::set_scenario(std::shared_ptr<const Scenario> scenario) {
  std::lock_guard lock(mu_);
  scenario_ = std::move(scenario);
  reset_timeline_locked();
  return state_json_locked();
}

void SimState::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(mu_);
  faults_[path] = std::move(fault);
}

void SimState::clear_fault(const std::string& path) {
  std::lock_guard lock(mu_);
  if (path.empty()) {
    faults_.clear();
  } else {
    faults_.erase(path);
  }
}

// Lookup order: the path exactly, then the target exactly, then the first pattern in key order
// that matches. A positive `times` counts down per use, so times 2 fires twice and is then
// removed. A fault with 0 or fewer times stays until cleared.
std::optional<Fault> SimState::take_fault(const std::string& path, const std::string& target) {
  std::lock_guard lock(mu_);
  // An exact path wins over a prefix pattern.
  auto it = faults_.find(path);
  if (it == faults_.end()) it = faults_.find(target);
  if (it == faults_.end()) {
    it = std::find_if(faults_.begin(), faults_.end(),
                      [&](const auto& f) { return fault_matches(f.first, path, target); });
  }
  if (it == faults_.end()) return std::nullopt;
  Fault fault = it->second;
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

void SimState::set_client(bool running, int port, int pid) {
  std::lock_guard lock(mu_);
  client_running_ = running;
  client_port_ = port;
  client_pid_ = pid;
}

void SimState::log_request(const std::string& target, int status, const std::string& fault,
                           bool authorized) {
  std::lock_guard lock(mu_);
  // Once the log reaches 100000 entries, the oldest 50000 are dropped.
  if (requests_.size() >= 100000) requests_.erase(requests_.begin(), requests_.begin() + 50000);
  json::object entry;
  entry["path"] = target;
  entry["status"] = status;
  entry["fault"] = fault;
  entry["authorized"] = authorized;
  requests_.push_back(std::move(entry));
}

std::string SimState::requests_json() {
  std::lock_guard lock(mu_);
  json::array out;
  for (const auto& r : requests_) out.push_back(r);
  return json::serialize(out);
}

void SimState::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

std::string SimState::state_json() {
  std::lock_guard lock(mu_);
  return state_json_locked();
}

std::string SimState::state_json_locked() {
  json::object o;
  o["phase"] = phase_locked();
  // picks is 0 under an overlay.
  o["picks"] = overlay_phase_ ? 0 : steps_[step_].picks;
  o["champSteps"] = scenario_->champ_steps.size();
  o["held"] = held_;
  // A whole speed is written as an integer, so 10 shows as 10 rather than 10.0.
  if (speed_ == static_cast<double>(static_cast<std::int64_t>(speed_))) {
    o["speed"] = static_cast<std::int64_t>(speed_);
  } else {
    o["speed"] = speed_;
  }
  o["round"] = round_;
  o["gameId"] = round_game_id_locked();
  o["roundFinished"] = round_finished_;
  o["scenario"] = scenario_->name;
  json::object lag;
  lag["requests"] = lag_requests_;
  lag["seconds"] = lag_seconds_;
  lag["lagging"] = history_lagging_locked();
  o["historyLag"] = std::move(lag);
  json::object socket;
  socket["mode"] = socket_mode_;
  socket["drops"] = socket_drops_;
  o["socket"] = std::move(socket);
  json::object client;
  client["running"] = client_running_;
  client["port"] = client_port_;
  client["pid"] = client_pid_;
  o["client"] = std::move(client);
  return json::serialize(o);
}

Answer SimState::answer(const std::string& path,
                        const std::multimap<std::string, std::string>& params) {
  std::lock_guard lock(mu_);
  return answer_locked(path, params, true);
}

// Passes no query parameters and serve=false, so champion select does not move on.
Answer SimState::peek(const std::string& path) {
  std::lock_guard lock(mu_);
  return answer_locked(path, {}, false);
}

// Ids count up from next_listener_. A listener runs with mu_ held, so it must not call back into
// this class, which takes the same lock.
int SimState::add_listener(std::function<void()> listener) {
  std::lock_guard lock(mu_);
  listeners_[next_listener_] = std::move(listener);
  return next_listener_++;
}

void SimState::remove_listener(int id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void SimState::notify_locked() {
  for (auto& [id, listener] : listeners_) listener();
}

std::string SimState::set_socket_mode(const std::string& mode, std::string& error) {
  std::lock_guard lock(mu_);
  if (mode != "accept" && mode != "refuse") {
    error = "mode must be \"accept\" or \"refuse\"";
    return {};
  }
  socket_mode_ = mode;
  return state_json_locked();
}

std::string SimState::socket_mode() {
  std::lock_guard lock(mu_);
  return socket_mode_;
}

// Counts the drop and notifies listeners, which can compare the count with the last one they saw.
void SimState::drop_sockets() {
  std::lock_guard lock(mu_);
  ++socket_drops_;
  notify_locked();
}

// Appends the events in order. take_events hands them all over and leaves the queue empty.
void SimState::queue_events(std::vector<std::pair<std::string, std::string>> events) {
  std::lock_guard lock(mu_);
  for (auto& e : events) queued_events_.push_back(std::move(e));
  notify_locked();
}

std::vector<std::pair<std::string, std::string>> SimState::take_events() {
  std::lock_guard lock(mu_);
  return std::exchange(queued_events_, {});
}

std::uint64_t SimState::socket_drops() {
  std::lock_guard lock(mu_);
  return socket_drops_;
}

Answer SimState::answer_locked(const std::string& path,
                               const std::multimap<std::string, std::string>& params,
                               bool serve) {
  // An override without whileServed always wins. With whileServed, a non-200 own answer, such as
  // the end-of-game 404, is served as is. A 200 own answer is replaced by the override. The own
  // answer is still computed with `serve`, so champion select can move on.
  if (auto it = scenario_->overrides.find(path); it != scenario_->overrides.end()) {
    if (!it->second.while_served) return {it->second.status, it->second.body};
    Answer own = own_answer_locked(path, params, serve);
    if (own.status != 200) return own;
    return {it->second.status, it->second.body};
  }
  return own_answer_locked(path, params, serve);
}

Answer SimState::own_answer_locked(const std::string& path,
                                   const std::multimap<std::string, std::string>& params,
                                   bool serve) {
  static const std::regex matches_re("^/lol-match-history/v1/products/lol/([^/]+)/matches$");
  // At most 19 digits with an optional sign. stoll can still overflow on a 19-digit value, and the
  // catch below turns that into 404.
  static const std::regex game_re("^/lol-match-history/v1/games/(-?[0-9]{1,19})$");

  if (path == "/lol-summoner/v1/current-summoner") {
    return {200, json::serialize(scenario_->summoner)};
  }
  if (path == "/lol-gameflow/v1/gameflow-phase") {
    return {200, json::serialize(json::value(phase_locked()))};
  }
  if (path == "/lol-champ-select/v1/session") return session_locked(serve);
  if (path == "/lol-gameflow/v1/session") return gameflow_session_locked();
  if (path == "/lol-end-of-game/v1/eog-stats-block") return eog_stats_locked();
  if (path == "/lol-chat/v1/friends") return {200, json::serialize(scenario_->friends)};
  // Without queues.json, this path falls through to the "Invalid URI format" 404.
  if (path == "/lol-game-queues/v1/queues" && scenario_->queues) return {200, json::serialize(*scenario_->queues)};
  std::smatch m;
  if (std::regex_match(path, m, matches_re)) return match_list_locked(m[1].str(), params);
  if (std::regex_match(path, m, game_re)) {
    try {
      return game_locked(std::stoll(m[1].str()));
    } catch (...) {
      return {404, rpc_error(404, "Game not found")};
    }
  }
  return {404, rpc_error(404, "Invalid URI format")};
}

// Works on a copy of the session. Changes from the first `picks` steps are applied in order, so a
// later change to the same cell wins. gameId is replaced only when the session has one, and the
// timer's clock is set to now.
Answer SimState::session_locked(bool serve) {
  if (overlay_phase_ || steps_[step_].phase != "ChampSelect") {
    // The real client's answer outside champion select, byte for byte in member order.
    return {404, rpc_error(404, "No active delegate")};
  }
  json::object session = scenario_->champ_session;
  json::array* my_team =
      session.contains("myTeam") && session["myTeam"].is_array() ? &session["myTeam"].as_array()
                                                                 : nullptr;
  json::array* their_team = session.contains("theirTeam") && session["theirTeam"].is_array()
                                ? &session["theirTeam"].as_array()
                                : nullptr;
  json::value* actions = session.if_contains("actions");
  int picks = steps_[step_].picks;
  for (int i = 0; i < picks; ++i) {
    for (const auto& change : scenario_->champ_steps[static_cast<std::size_t>(i)]) {
      set_champion(my_team, change.cell_id, change.champion_id);
      set_champion(their_team, change.cell_id, change.champion_id);
      complete_pick_actions(actions, change.cell_id, change.champion_id);
    }
  }
  if (session.contains("gameId")) session["gameId"] = round_game_id_locked();
  if (auto* timer = session.if_contains("timer"); timer && timer->is_object()) {
    timer->as_object()["internalNowInEpochMs"] = now_ms();
  }
  // Scenarios that show a change between two captures move on once a state has been served.
  if (serve && scenario_->champ_advance_on_request && step_ + 1 < static_cast<int>(steps_.size()) &&
      steps_[step_ + 1].phase == "ChampSelect") {
    enter_step_locked(step_ + 1);
  }
  return {200, json::serialize(session)};
}

Answer SimState::gameflow_session_locked() {
  // The game exists from champion select on; its players are on the server from loading on.
  const bool made = step_ >= first_step_of(steps_, "ChampSelect");
  const bool loaded = step_ >= first_step_of(steps_, "GameStart");
  json::object session = gameflow_session(phase_locked(), made ? round_game_id_locked() : 0,
                                          scenario_->timeline_game, loaded);
  return {200, json::serialize(session)};
}

Answer SimState::eog_stats_locked() {
  // Served only while the timeline sits on EndOfGame for a finished round. An overlay hides it
  // too.
  if (overlay_phase_ || steps_[step_].phase != "EndOfGame" || !round_finished_) {
    return {404, rpc_error(404, "No end of game stats available")};
  }
  json::object block =
      eog_stats_block(round_game_id_locked(), scenario_->timeline_game, scenario_->summoner);
  return {200, json::serialize(block)};
}

Answer SimState::match_list_locked(const std::string& puuid,
                                   const std::multimap<std::string, std::string>& params) {
  // By default a request covers 20 games, indices 0 through 19.
  int begin = int_param(params, "begIndex", 0);
  int end = int_param(params, "endIndex", begin + 19);
  json::array games;
  // Only the user's own history is kept; another player's list is empty.
  if (puuid == scenario_->puuid()) {
    std::vector<const json::object*> all;
    // A lagging history still leads with the game before the one that just ended.
    bool hide_latest = history_lagging_locked();
    // Only requests for the user's own list use up the request count.
    if (hide_latest && lag_requests_left_ > 0) --lag_requests_left_;
    for (const auto& g : finished_games_) {
      if (hide_latest && &g == &finished_games_.front()) continue;
      all.push_back(&g);
    }
    // Finished rounds come first, newest first, followed by the scenario's history in file order.
    for (auto id : scenario_->history) all.push_back(&scenario_->games.at(id));
    // The client's indices are inclusive at both ends.
    for (int i = begin; i <= end && i < static_cast<int>(all.size()); ++i) {
      games.push_back(list_entry(*all[static_cast<std::size_t>(i)], puuid));
    }
  }
  json::object inner;
  inner["gameBeginDate"] = "";
  // gameCount is the number of games returned, not the size of the whole history.
  inner["gameCount"] = games.size();
  inner["gameEndDate"] = "";
  inner["gameIndexBegin"] = begin;
  inner["gameIndexEnd"] = end;
  inner["games"] = std::move(games);
  json::object out;
  out["accountId"] = scenario_->history_meta.contains("accountId")
                         ? scenario_->history_meta.at("accountId")
                         : json::value(0);
  out["games"] = std::move(inner);
  out["platformId"] = scenario_->history_meta.contains("platformId")
                          ? scenario_->history_meta.at("platformId")
                          : json::value("");
  return {200, json::serialize(out)};
}

Answer SimState::game_locked(std::int64_t id) {
  // Finished rounds are searched first, so their games can be fetched by id even while the lag
  // hides them from the list.
  for (const auto& g : finished_games_) {
    if (as_int(g.if_contains("gameId")) == id) return {200, json::serialize(g)};
  }
  if (auto it = scenario_->games.find(id); it != scenario_->games.end()) {
    return {200, json::serialize(it->second)};
  }
  return {404, rpc_error(404, "Game not found")};
}

}  // namespace tallyfox_sim

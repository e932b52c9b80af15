#include "lcu/game_watcher.hpp"

#include <algorithm>
#include <vector>

#include "lib/history.hpp"
#include "lib/unsaved_games.hpp"
#include "lcu/champ_select.hpp"
#include "lcu/client_api.hpp"
#include "lcu/eog_result.hpp"
#include "lcu/event_socket.hpp"
#include "lcu/game_result.hpp"
#include "lcu/json_read.hpp"

namespace tallyfox_lib::lcu {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr const char* kPhaseUri = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* kSessionUri = "/lol-gameflow/v1/session";
constexpr const char* kChampSelectUri = "/lol-champ-select/v1/session";
constexpr const char* kEogUri = "/lol-end-of-game/v1/eog-stats-block";
constexpr const char* kSummonerUri = "/lol-summoner/v1/current-summoner";
// Enough of the recent games to find one that ended a few games ago.
constexpr std::int64_t kRecentGames = 10;
// A game the history never lists is given up after a day.
constexpr auto kGiveUpAfter = std::chrono::hours(24);
// Data the client sent that cannot be read is asked for again this many
// times (about a minute with the doubling waits), then the user is told.
constexpr int kUnreadableTries = 5;
// Then it is still asked for now and then, in case the client mends it.
constexpr auto kUnreadableRecheck = std::chrono::minutes(5);
// A game id the client says it never had is dropped after this many answers.
constexpr int kUnknownTries = 3;
// Games no event of the ending game names, worked per pass.
constexpr int kStrangersPerPass = 8;
// The first save of a game just ended waits this long for the history's
// locks: longer, and the result would wait behind another process's save.
constexpr auto kFirstSaveWait = milliseconds(150);
// A game whose save failed: the file looked at this often, saved at once when
// it looks writable, and tried for real at least every kUnsavedRetry.
constexpr auto kUnsavedLook = milliseconds(2000);
constexpr auto kUnsavedRetry = milliseconds(30000);
constexpr auto kUnsavedLockWait = milliseconds(200);

// The client answered, but with data the strict reader refuses: asking again
// may help a few times, waiting does not.
bool is_unreadable_data(FailureKind kind) {
    return kind == FailureKind::BadAnswer || kind == FailureKind::IncompleteGameData ||
           kind == FailureKind::BadGameData;
}

bool is_end_phase(std::string_view phase) { return phase == "PreEndOfGame" || phase == "EndOfGame"; }

// The client is gone (or restarted elsewhere) rather than answering badly.
bool is_transport_failure(FailureKind kind) { return kind == FailureKind::NoAnswer || kind == FailureKind::Tls; }

std::int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

json::object floors_json(const ChampFloors& floors) {
    json::object out;
    for (const auto& [champion, floor] : floors) out[std::to_string(champion)] = floor;
    return out;
}

bool lists_game(const json::value& recent, std::int64_t game_id) {
    const auto* outer = member(recent, "games");
    const auto* games = outer != nullptr ? array_member(*outer, "games") : nullptr;
    if (games == nullptr) return false;
    return std::any_of(games->begin(), games->end(),
                       [&](const json::value& g) { return integer_member(g, "gameId") == game_id; });
}

struct User {
    std::string puuid;
    std::optional<std::int64_t> summoner_id;
};

Result<User> read_user(const ClientApi& api) {
    auto summoner = api.get(kSummonerUri);
    if (!summoner) return summoner.failure();
    auto puuid = read_user_puuid(*summoner);
    if (!puuid) return puuid.failure();
    return User{*puuid, integer_member(*summoner, "summonerId")};
}

}  // namespace

GameWatcher::GameWatcher(AppState& state, Sink sink, WatchTimings timings)
    : state_(state), sink_(std::move(sink)), timings_(timings) {}

GameWatcher::~GameWatcher() { stop(); }

void GameWatcher::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void GameWatcher::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        if (socket_ != nullptr) socket_->wake();
    }
    cv_.notify_all();
    answered_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

json::object GameWatcher::reconnect(milliseconds timeout) {
    {
        std::unique_lock lock(mu_);
        const std::uint64_t ticket = ++wake_asked_;
        if (socket_ != nullptr) socket_->wake();
        cv_.notify_all();
        // Only a try that starts after this call answers it: one already under
        // way may have looked before the client came back.
        answered_cv_.wait_for(lock, timeout, [&] { return stopping_ || wake_answered_ >= ticket; });
    }
    return status();
}

std::uint64_t GameWatcher::wake_ticket() const {
    std::lock_guard lock(mu_);
    return wake_asked_;
}

bool GameWatcher::wake_pending() const {
    std::lock_guard lock(mu_);
    return wake_asked_ > wake_answered_;
}

void GameWatcher::wake_answered(std::uint64_t ticket) {
    {
        std::lock_guard lock(mu_);
        if (ticket <= wake_answered_) return;
        wake_answered_ = ticket;
    }
    answered_cv_.notify_all();
}

bool GameWatcher::stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
}

bool GameWatcher::wait_until(Clock::time_point deadline, bool for_retries) {
    std::unique_lock lock(mu_);
    // A reconnect() ends the wait too: the caller tries at once. A retry asked
    // for ends it only where the caller can serve it (with a client at hand).
    cv_.wait_until(lock, deadline, [&] {
        return stopping_ || wake_asked_ > wake_answered_ || (for_retries && !retry_requests_.empty());
    });
    return !stopping_;
}

json::object GameWatcher::status() const {
    std::lock_guard lock(mu_);
    json::object s;
    s["connection"] = connection_;
    s["via"] = via_;
    s["summonerName"] = summoner_name_;
    s["error"] = error_;
    s["errorKind"] = error_kind_;
    s["phase"] = phase_;
    s["lastRecorded"] = last_recorded_;
    json::array waiting;
    for (const auto id : waiting_) waiting.push_back(id);
    s["waiting"] = std::move(waiting);
    json::array unreadable;
    for (const auto& [id, told] : unreadable_) unreadable.push_back(told);
    s["unreadable"] = std::move(unreadable);
    return s;
}

bool GameWatcher::retry_game(std::int64_t game_id) {
    {
        std::lock_guard lock(mu_);
        if (!unreadable_.count(game_id)) return false;
        retry_requests_.insert(game_id);
        if (socket_ != nullptr) socket_->wake();
    }
    cv_.notify_all();
    return true;
}

void GameWatcher::take_retry_requests() {
    std::set<std::int64_t> asked;
    {
        std::lock_guard lock(mu_);
        asked.swap(retry_requests_);
    }
    for (const auto id : asked)
        if (auto it = pending_.find(id); it != pending_.end()) it->second.due = Clock::now();
}

void GameWatcher::work_unsaved() {
    if (unsaved_games(state_).empty()) return;
    const auto now = Clock::now();
    if (now < next_unsaved_look_) return;
    next_unsaved_look_ = now + kUnsavedLook;
    if (now < next_unsaved_save_ && !history_save_may_work(state_.history_path())) return;
    next_unsaved_save_ = now + kUnsavedRetry;
    auto flushed = save_unsaved_games(state_, kUnsavedLockWait);
    for (auto& record : flushed.saved) {
        json::object event;
        event["event"] = "game-saved";
        event["gameId"] = record.gameId;
        event["record"] = to_json_value(record);
        {
            std::lock_guard lock(mu_);
            if (last_recorded_.is_object() && integer_member(last_recorded_, "gameId") == record.gameId)
                last_recorded_ = event["record"];
        }
        emit(std::move(event));
    }
}

void GameWatcher::emit(json::object event) {
    if (stopping()) return;
    sink_(event);
}

void GameWatcher::set_connection(std::string state, std::string via, const std::optional<Failure>& error) {
    const std::string text = error ? error->text : std::string();
    const std::string kind = error ? std::string(kind_name(error->kind)) : std::string();
    json::object event;
    {
        std::lock_guard lock(mu_);
        if (connection_ == state && via_ == via && error_ == text && error_kind_ == kind) return;
        connection_ = std::move(state);
        via_ = std::move(via);
        error_ = text;
        error_kind_ = kind;
        if (connection_ == "disconnected") phase_.clear();
        event["event"] = "connection";
        event["state"] = connection_;
        event["via"] = via_;
        event["summonerName"] = summoner_name_;
        event["error"] = error_;
        event["errorKind"] = error_kind_;
    }
    emit(std::move(event));
}

void GameWatcher::run() {
    // Games a former run could not save wait to be saved like any other.
    restore_unsaved_games(state_);
    // Waiting without a client, the games whose save failed are still looked after.
    auto idle_until = [&](Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            work_unsaved();
            auto until = deadline;
            if (!unsaved_games(state_).empty()) until = std::min(until, next_unsaved_look_);
            if (!wait_until(until, false)) return false;
            if (wake_pending()) return true;
        }
        return true;
    };
    while (!stopping()) {
        const std::uint64_t ticket = wake_ticket();
        work_unsaved();
        auto api = acquire_client(state_);
        if (!api) {
            set_connection("disconnected", "", api.failure());
            wake_answered(ticket);
            if (!idle_until(Clock::now() + timings_.disconnected)) return;
            continue;
        }
        auto name = current_summoner_name(*api);
        if (!name) {
            // The client is there but answers with errors: connected, and why it does not work.
            if (!is_transport_failure(name.kind())) set_connection("connected", "", name.failure());
            else set_connection("disconnected", "", name.failure());
            wake_answered(ticket);
            if (!idle_until(Clock::now() + timings_.disconnected)) return;
            continue;
        }
        {
            std::lock_guard lock(mu_);
            summoner_name_ = *name;
        }
        auto credentials = state_.credentials();
        if (!credentials) continue;
        follow(*api, *credentials, ticket);
    }
}

std::unique_ptr<EventSocket> GameWatcher::open_socket(const ClientCredentials& credentials) {
    auto socket = EventSocket::open(credentials, {kPhaseUri, kSessionUri, kChampSelectUri, kEogUri}, milliseconds(5000));
    if (!socket) return nullptr;
    std::lock_guard lock(mu_);
    socket_ = socket->get();
    return std::move(*socket);
}

void GameWatcher::follow(ClientApi& api, const ClientCredentials& credentials, std::uint64_t ticket) {
    std::unique_ptr<EventSocket> socket = open_socket(credentials);
    auto forget_socket = [&] {
        {
            std::lock_guard lock(mu_);
            socket_ = nullptr;
        }
        socket.reset();
    };
    set_connection("connected", socket ? "socket" : "polling");
    wake_answered(ticket);

    auto next_heartbeat = Clock::now();  // the phase as it stands now, at once
    auto next_socket_try = Clock::now() + timings_.socket_retry;
    bool events_flowing = false;  // the last wait brought an event: more may be queued
    while (!stopping()) {
        const auto now = Clock::now();
        // A reconnect() while connected asks the client now whether it is still there.
        ticket = wake_ticket();
        const bool woken = wake_pending();
        if (now >= next_heartbeat || woken) {
            auto phase = api.get(kPhaseUri);
            if (!phase) {
                if (is_transport_failure(phase.kind())) {
                    // A slow answer is not a client gone: only when the client no
                    // longer answers its credentials, or discovery finds others, is it followed anew.
                    auto again = acquire_client(state_);
                    if (!again) {
                        forget_socket();
                        set_connection("disconnected", "", again.failure());
                        return;
                    }
                    const auto now_credentials = state_.credentials();
                    if (!now_credentials || now_credentials->port != credentials.port ||
                        now_credentials->token != credentials.token) {
                        forget_socket();
                        return;  // the client restarted: new port and password
                    }
                }
                set_connection("connected", socket ? "socket" : "polling", phase.failure());
            } else {
                set_connection("connected", socket ? "socket" : "polling");
                const auto* text = phase->if_string();
                on_phase(api, text != nullptr ? std::string(*text) : std::string("None"));
                std::string current;
                {
                    std::lock_guard lock(mu_);
                    current = phase_;
                }
                // Without events champion select is read on every poll, as before.
                if (!socket && current == "ChampSelect")
                    if (auto session = api.get(kChampSelectUri)) on_champ_select(*session);
            }
            next_heartbeat = Clock::now() + (socket ? timings_.heartbeat : timings_.poll);
            if (woken) wake_answered(ticket);
        }
        if (!socket && Clock::now() >= next_socket_try) {
            socket = open_socket(credentials);
            next_socket_try = Clock::now() + timings_.socket_retry;
            if (socket) {
                set_connection("connected", "socket");
                next_heartbeat = Clock::now();  // catch up with what happened meanwhile
                continue;
            }
        }
        take_retry_requests();
        work_pending(api, !events_flowing);
        work_unsaved();

        auto deadline = std::min(next_heartbeat, socket ? next_heartbeat : next_socket_try);
        if (auto due = next_due()) deadline = std::min(deadline, *due);
        if (!unsaved_games(state_).empty()) deadline = std::min(deadline, next_unsaved_look_);
        if (events_flowing) deadline = Clock::now();
        if (socket) {
            const auto wait = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
            auto event = socket->next(wait);
            if (!event) {
                // Dropped: polling carries on at once, a new socket is tried shortly.
                forget_socket();
                set_connection("connected", "polling");
                next_heartbeat = Clock::now();
                next_socket_try = Clock::now() + timings_.first_retry;
                events_flowing = false;
                continue;
            }
            events_flowing = event->has_value();
            if (*event) on_event(api, **event);
        } else if (!wait_until(deadline)) {
            break;
        }
    }
    forget_socket();
}

void GameWatcher::on_event(ClientApi& api, const ClientEvent& event) {
    if (event.uri == kPhaseUri) {
        if (const auto* phase = event.data.if_string()) on_phase(api, std::string(*phase));
    } else if (event.uri == kSessionUri) {
        if (event.data.is_object()) {
            last_session_ = event.data;
            if (auto id = read_session_game_id(event.data)) note_ended_game(*id);
        }
    } else if (event.uri == kChampSelectUri) {
        if (event.data.is_object()) on_champ_select(event.data);
    } else if (event.uri == kEogUri) {
        if (event.data.is_object()) on_eog_block(event.data);
    }
}

void GameWatcher::on_phase(ClientApi& api, const std::string& phase) {
    bool changed = false;
    {
        std::lock_guard lock(mu_);
        changed = phase_ != phase;
        phase_ = phase;
    }
    if (changed) {
        json::object event;
        event["event"] = "phase";
        event["phase"] = phase;
        emit(std::move(event));
    }
    if (is_end_phase(phase)) find_ended_game(api);
}

void GameWatcher::on_champ_select(const json::value& session) {
    auto capture = read_champ_floors(session);
    // Nothing chosen yet must not wipe the last game's floors.
    if (!capture || capture->floors.empty()) return;
    if (state_.champ_floors() == *capture) return;
    state_.replace_champ_floors(*capture);
    json::object event;
    event["event"] = "champ-select";
    event["gameId"] = capture->game_id;
    event["floors"] = floors_json(capture->floors);
    event["complete"] = capture->complete;
    emit(std::move(event));
}

void GameWatcher::on_eog_block(const json::value& block) {
    auto id = read_eog_game_id(block);
    if (!id || done_.count(*id)) return;
    note_ended_game(*id);
    auto it = pending_.find(*id);
    if (it != pending_.end() && !it->second.recorded) {
        it->second.eog_block = block;
        it->second.due = Clock::now();
    }
}

void GameWatcher::note_ended_game(std::int64_t game_id) {
    if (done_.count(game_id) || pending_.count(game_id)) return;
    PendingGame game;
    game.game_id = game_id;
    // The floors as champion select left them; the next game's capture must not change them.
    game.floors = state_.champ_floors();
    game.due = Clock::now();
    game.first_seen = Clock::now();
    pending_.emplace(game_id, std::move(game));
}

void GameWatcher::find_ended_game(ClientApi& api) {
    // The session the events last told of, unless it names a game already
    // known (it may be an earlier game's while no event has come since, as
    // when polling): then the client is asked.
    if (last_session_)
        if (auto id = read_session_game_id(*last_session_); id && !done_.count(*id) && !pending_.count(*id)) {
            note_ended_game(*id);
            return;
        }
    if (auto session = api.get_if_found(kSessionUri); session && *session) {
        last_session_ = **session;
        if (auto id = read_session_game_id(**session)) {
            note_ended_game(*id);
            return;
        }
    }
    if (auto block = api.get_if_found(kEogUri); block && *block) on_eog_block(**block);
}

std::optional<Clock::time_point> GameWatcher::next_due() const {
    std::optional<Clock::time_point> due;
    for (const auto& [id, game] : pending_)
        if (!due || game.due < *due) due = game.due;
    return due;
}

struct GameWatcher::Pass {
    std::optional<Result<User>> user;
    std::optional<Result<json::value>> recent;
    std::optional<Result<json::value>> friends;
    std::optional<Result<std::optional<json::value>>> block;
};

bool GameWatcher::is_real(const PendingGame& game) const {
    if (game.eog_block || game.recorded) return true;
    return last_session_ && read_session_game_id(*last_session_) == game.game_id;
}

void GameWatcher::work_pending(ClientApi& api, bool strangers) {
    // The game now ending first, then the others, a few per pass.
    std::vector<std::int64_t> real, other;
    const auto now = Clock::now();
    for (const auto& [id, game] : pending_) {
        if (game.due > now) continue;
        (is_real(game) ? real : other).push_back(id);
    }
    if (!strangers) other.clear();
    if (other.size() > static_cast<std::size_t>(kStrangersPerPass)) other.resize(kStrangersPerPass);
    Pass pass;
    for (const auto& ids : {real, other}) {
        for (const auto id : ids) {
            if (stopping()) return;
            auto it = pending_.find(id);
            if (it == pending_.end()) continue;
            if (it->second.recorded) {
                check_history(api, it->second);
            } else if (Clock::now() - it->second.first_seen > kGiveUpAfter) {
                drop(id);
            } else {
                try_record(api, it->second, pass);
            }
        }
    }
}

void GameWatcher::drop(std::int64_t game_id) {
    bool told = false;
    {
        std::lock_guard lock(mu_);
        told = waiting_.erase(game_id) > 0;
        told = unreadable_.erase(game_id) > 0 || told;
    }
    done_.insert(game_id);
    pending_.erase(game_id);
    if (!told) return;
    json::object event;
    event["event"] = "game-given-up";
    event["gameId"] = game_id;
    emit(std::move(event));
}

void GameWatcher::tell_waiting(PendingGame& game, const std::string& reason) {
    if (game.told_waiting || game.unreadable) return;
    game.told_waiting = true;
    {
        std::lock_guard lock(mu_);
        waiting_.insert(game.game_id);
    }
    json::object event;
    event["event"] = "game-waiting";
    event["gameId"] = game.game_id;
    event["reason"] = reason;
    emit(std::move(event));
}

void GameWatcher::retry_later(PendingGame& game, const Failure& why) {
    game.backoff = game.backoff.count() == 0 ? timings_.first_retry : std::min(game.backoff * 2, timings_.last_retry);
    game.due = Clock::now() + game.backoff;
    if (!is_unreadable_data(why.kind)) return;
    // Asked once more after the user was told (or by the user): told again at once.
    if (!game.unreadable && ++game.unreadable_tries < kUnreadableTries) return;
    game.unreadable = true;
    game.due = Clock::now() + kUnreadableRecheck;
    json::object event;
    event["event"] = "game-unreadable";
    event["gameId"] = game.game_id;
    event["reason"] = why.text;
    event["errorKind"] = kind_name(why.kind);
    {
        std::lock_guard lock(mu_);
        waiting_.erase(game.game_id);
        json::object told = event;
        told.erase("event");
        unreadable_[game.game_id] = std::move(told);
    }
    emit(std::move(event));
}

void GameWatcher::try_record(ClientApi& api, PendingGame& game, Pass& pass) {
    const std::int64_t id = game.game_id;
    if (!pass.user) pass.user = read_user(api);
    const auto& user = *pass.user;
    if (!user) return retry_later(game, user.failure());
    if (!pass.recent) pass.recent = api.get(recent_games_path(user->puuid, kRecentGames));
    const auto& recent = *pass.recent;
    if (!recent) return retry_later(game, recent.failure());

    GameResult result;
    std::string source;
    bool already_stored = false;
    if (auto stored = find_in_history(state_, id)) {
        // Recorded already (asked for by the page, or by an earlier run): never
        // rebuilt, so its floors and its settlement stay as they are.
        result = std::move(*stored);
        source = "history";
        already_stored = true;
    } else if (lists_game(*recent, id)) {
        auto built = build_game_result(api, game.floors, id);
        if (!built) return retry_later(game, built.failure());
        result = std::move(*built);
        source = "history";
    } else {
        if (!game.eog_block) {
            if (!pass.block) pass.block = api.get_if_found(kEogUri);
            const auto& block = *pass.block;
            if (block && *block && read_eog_game_id(**block) == id) game.eog_block = **block;
        }
        if (!game.eog_block) {
            // Not listed and no stats block: the history lags behind a game the
            // client has, or the client never had this game at all.
            auto known = api.get_if_found("/lol-match-history/v1/games/" + std::to_string(id));
            if (known && !*known) {
                if (++game.unknown_tries >= kUnknownTries) return drop(id);
            } else {
                game.unknown_tries = 0;
                if (known) tell_waiting(game, std::string(kHistoryNotUpdated));
            }
            return retry_later(game, fail(FailureKind::HistoryNotUpdated, std::string(kHistoryNotUpdated)));
        }
        if (!pass.friends) pass.friends = api.get("/lol-chat/v1/friends");
        const auto& friends = *pass.friends;
        if (!friends) return retry_later(game, friends.failure());
        auto built = assemble_eog_result(*game.eog_block, user->puuid, user->summoner_id, read_friend_set(*friends),
                                         game.floors, now_ms());
        if (!built) {
            // A block the client got wrong is asked for again, and once it is
            // gone the game waits for the history.
            game.eog_block.reset();
            return retry_later(game, built.failure());
        }
        result = std::move(*built);
        source = "end-of-game";
    }

    std::optional<Failure> unsaved;
    if (!already_stored) {
        auto saved = save_to_history_within(state_, result, kFirstSaveWait);
        if (!saved) {
            // Shown all the same; the record waits for the file to take it.
            unsaved = saved.failure();
            unsaved_games(state_).hold(result, *unsaved);
            next_unsaved_look_ = Clock::now() + kUnsavedLook;
            next_unsaved_save_ = Clock::now() + kUnsavedRetry;
        }
    }
    // What the history file holds now is what the page should show (a stored
    // record with accurate floors is kept over a new one without).
    GameResult shown = result;
    if (!unsaved)
        if (auto stored = find_in_history(state_, id)) shown = std::move(*stored);

    json::value record = to_json_value(shown);
    if (unsaved) {
        record.as_object()["historyError"] = unsaved->text;
        record.as_object()["historyErrorKind"] = kind_name(unsaved->kind);
    }
    json::object event;
    event["event"] = "game-recorded";
    event["gameId"] = id;
    event["source"] = source;
    event["record"] = record;
    {
        std::lock_guard lock(mu_);
        last_recorded_ = std::move(record);
        waiting_.erase(id);
        unreadable_.erase(id);
    }
    emit(std::move(event));

    if (source == "history") {
        done_.insert(id);
        pending_.erase(id);
        return;
    }
    game.recorded = true;
    game.eog_block.reset();
    game.backoff = timings_.history_check;
    game.due = Clock::now() + game.backoff;
}

void GameWatcher::check_history(ClientApi& api, PendingGame& game) {
    const std::int64_t id = game.game_id;
    auto later = [&] {
        if (Clock::now() - game.first_seen > kGiveUpAfter) {
            done_.insert(id);
            pending_.erase(id);
            return;
        }
        game.backoff = std::min(game.backoff * 2, timings_.history_check_max);
        game.due = Clock::now() + game.backoff;
    };
    // Not in the file yet: corrected once it is.
    if (unsaved_games(state_).get(id)) return later();
    auto user = read_user(api);
    if (!user) return later();
    auto recent = api.get(recent_games_path(user->puuid, kRecentGames));
    if (!recent || !lists_game(*recent, id)) return later();
    auto fresh = build_game_result(api, ChampFloorCapture{}, id);
    if (!fresh) return later();
    // Read, compared and saved in one step under the history locks: a
    // settlement stored meanwhile (by the page, another process) is corrected
    // along with the rest, never written over with the one read before.
    auto updated = update_stored_game(state_, id, [&](const GameResult& stored) -> std::optional<GameResult> {
        return corrected_record(stored, *fresh);
    });
    if (!updated) return later();
    if (updated->changed) {
        json::object event;
        event["event"] = "game-corrected";
        event["gameId"] = id;
        event["record"] = to_json_value(*updated->record);
        emit(std::move(event));
    }
    done_.insert(id);
    pending_.erase(id);
}

}  // namespace tallyfox_lib::lcu

#pragma once
// The core's own watch over the game client: one thread that keeps the
// connection, follows the game flow through the client's event socket (or by
// polling while the socket cannot be had), captures champion select, and
// records every game that ends, whether or not a window is shown.
//
// What it does is told through a sink, one JSON object per event:
//   {"event":"connection","state":"connected"|"disconnected","via":"socket"|"polling"|"",
//    "summonerName":…,"error":…}
//   {"event":"phase","phase":…}
//   {"event":"champ-select","gameId":…,"floors":{"<championId>":floor,…},"complete":bool}
//   {"event":"game-recorded","gameId":…,"source":"history"|"end-of-game","record":{…}}
//   {"event":"game-waiting","gameId":…,"reason":…}   (the history lags and the stats block is
//                                                        not at hand; retried)
//   {"event":"game-unreadable","gameId":…,"reason":…,"errorKind":…} (the client's data for it
//                                                        cannot be read, after a minute of asking)
//   {"event":"game-given-up","gameId":…}               (no longer waited for)
//   {"event":"game-corrected","gameId":…,"record":{…}} (the history's numbers replaced the block's)
//   {"event":"game-saved","gameId":…,"record":{…}}     (a game recorded with "historyError",
//                                                        its save failing, is in the history now)
// A recorded game whose save failed carries "historyError" and
// "historyErrorKind" in its record; it waits in unsaved_games().
// The sink runs on the watcher's thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

class ClientApi;
class EventSocket;
struct ClientEvent;

struct WatchTimings {
    std::chrono::milliseconds poll{3000};          // phase polling without the socket
    std::chrono::milliseconds disconnected{5000};  // discovery while no client answers
    std::chrono::milliseconds heartbeat{30000};    // one phase request while events flow
    std::chrono::milliseconds socket_retry{15000}; // a new socket while polling
    std::chrono::milliseconds first_retry{2000};   // unreadable game data, doubling…
    std::chrono::milliseconds last_retry{30000};   // …up to this
    std::chrono::milliseconds history_check{20000};// a game recorded from the stats block, doubling…
    std::chrono::milliseconds history_check_max{120000};
};

class GameWatcher {
public:
    using Sink = std::function<void(const boost::json::object& event)>;

    GameWatcher(AppState& state, Sink sink, WatchTimings timings = {});
    ~GameWatcher();
    GameWatcher(const GameWatcher&) = delete;
    GameWatcher& operator=(const GameWatcher&) = delete;

    void start();
    // Ends the thread; no event is sent after it returns.
    void stop();

    // Where things stand, for a page that starts listening late:
    // {"connection","via","summonerName","error","phase","lastRecorded",
    //  "waiting":[gameId…],"unreadable":[{"gameId","reason","errorKind"}…]}:
    // lastRecorded is the last recorded game's record (null before one), so
    // that a page that loads while a game is recorded does not miss it.
    boost::json::object status() const;

    // Any thread: discovery and the connection are tried now instead of at the
    // end of the current wait (a connected client is asked for its phase now).
    // Returns status() once that try has been answered, or after `timeout`.
    boost::json::object reconnect(std::chrono::milliseconds timeout);

    // A game whose data could not be read is asked for once more, now. False
    // when no such game is known.
    bool retry_game(std::int64_t game_id);

private:
    struct PendingGame {
        std::int64_t game_id = 0;
        std::optional<boost::json::value> eog_block;
        ChampFloorCapture floors;
        bool recorded = false;  // from the stats block; the history check is due
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds backoff{0};
        bool told_waiting = false;
        std::chrono::steady_clock::time_point first_seen;
        int unreadable_tries = 0;  // answers that could not be read, in a row
        bool unreadable = false;   // told so; asked again only slowly or on request
        int unknown_tries = 0;     // the client said it has no such game
    };
    // What one pass over the waiting games asked the client, asked once.
    struct Pass;

    void run();
    // One client, from a working connection until it is gone or stop().
    void follow(ClientApi& api, const ClientCredentials& credentials, std::uint64_t ticket);
    std::unique_ptr<EventSocket> open_socket(const ClientCredentials& credentials);
    bool wait_until(std::chrono::steady_clock::time_point deadline, bool for_retries = true);  // false: stopping
    bool stopping() const;
    // The newest reconnect() ticket, and telling its callers that a try begun
    // after it has been answered.
    std::uint64_t wake_ticket() const;
    bool wake_pending() const;
    void wake_answered(std::uint64_t ticket);

    void on_event(ClientApi& api, const ClientEvent& event);
    void on_phase(ClientApi& api, const std::string& phase);
    void on_champ_select(const boost::json::value& session);
    void on_eog_block(const boost::json::value& block);
    void note_ended_game(std::int64_t game_id);
    void find_ended_game(ClientApi& api);
    // `strangers`: also the games no event of the game now ending names (they
    // wait while events keep coming, so a flood of them never delays a real end).
    void work_pending(ClientApi& api, bool strangers);
    bool is_real(const PendingGame& game) const;
    void try_record(ClientApi& api, PendingGame& game, Pass& pass);
    void check_history(ClientApi& api, PendingGame& game);
    void retry_later(PendingGame& game, const Failure& why);
    void tell_waiting(PendingGame& game, const std::string& reason);
    void drop(std::int64_t game_id);
    void take_retry_requests();
    void work_unsaved();
    std::optional<std::chrono::steady_clock::time_point> next_due() const;

    void set_connection(std::string state, std::string via, const std::optional<Failure>& error = std::nullopt);
    void emit(boost::json::object event);

    AppState& state_;
    Sink sink_;
    WatchTimings timings_;

    mutable std::mutex mu_;  // guards the fields below it and the socket pointer
    std::condition_variable cv_;
    bool stopping_ = false;
    std::uint64_t wake_asked_ = 0;     // reconnect() calls so far
    std::uint64_t wake_answered_ = 0;  // the newest of them answered by a try
    std::condition_variable answered_cv_;
    EventSocket* socket_ = nullptr;
    std::string connection_ = "disconnected";
    std::string via_;
    std::string summoner_name_;
    std::string error_;
    std::string error_kind_;  // the kind's name beside error_, empty with it
    std::string phase_;
    boost::json::value last_recorded_;  // the record of the last game-recorded event, or null
    std::set<std::int64_t> waiting_;     // told "game-waiting", not yet recorded or given up
    std::map<std::int64_t, boost::json::object> unreadable_;  // told "game-unreadable"
    std::set<std::int64_t> retry_requests_;

    // Watcher thread only.
    std::map<std::int64_t, PendingGame> pending_;
    std::set<std::int64_t> done_;
    std::optional<boost::json::value> last_session_;
    std::chrono::steady_clock::time_point next_unsaved_look_{};  // the cheap look at the history file
    std::chrono::steady_clock::time_point next_unsaved_save_{};  // a real try, whatever the look says
    std::thread thread_;
};

}  // namespace tallyfox_lib::lcu

#pragma once
// The one shared state of the program. Each field has its own lock, and no code
// path holds two of these locks at once: values are copied or replaced under
// their lock and the lock is released before any request or file work.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tallyfox_lib {

struct GameResult;

// Told of every game the history file stores anew, settles or corrects, with
// the record as stored, while the history's locks are still held (so two
// processes on one history tell theirs in the order they stored them). It must
// not touch the history file itself, and its failures are its own: the
// history's change stands.
class HistoryListener {
public:
    virtual ~HistoryListener() = default;
    virtual void stored(const GameResult& record) = 0;
};

struct ClientCredentials {
    std::string port;
    std::string token;
    bool operator==(const ClientCredentials&) const = default;
};

// One queue of the client's queue table: its name in the user's language and
// its mode code.
struct QueueInfo {
    std::string name;
    std::string gameMode;
    bool operator==(const QueueInfo&) const = default;
};
using QueueTable = std::map<std::int64_t, QueueInfo>;

using ChampFloors = std::map<std::int64_t, std::uint64_t>;

// The floors of one champion select, tied to the game it was for: floors from
// another game, or from a capture taken before every pick of the user's team
// was in, must not pass for accurate.
struct ChampFloorCapture {
    ChampFloors floors;
    std::int64_t game_id = 0;  // the session's gameId; 0 (custom games) names no game
    bool complete = false;     // every cell of the user's team had chosen a champion
    bool operator==(const ChampFloorCapture&) const = default;
};

class AppState {
public:
    ChampFloorCapture champ_floors() const {
        std::lock_guard lock(champ_floors_mutex_);
        return champ_floors_;
    }
    void replace_champ_floors(ChampFloorCapture capture) {
        std::lock_guard lock(champ_floors_mutex_);
        champ_floors_ = std::move(capture);
    }

    std::filesystem::path history_path() const {
        std::lock_guard lock(history_path_mutex_);
        return history_path_;
    }
    void set_history_path(std::filesystem::path path) {
        std::lock_guard lock(history_path_mutex_);
        history_path_ = std::move(path);
    }

    std::optional<ClientCredentials> credentials() const {
        std::lock_guard lock(credentials_mutex_);
        return credentials_;
    }
    void store_credentials(ClientCredentials c) {
        std::lock_guard lock(credentials_mutex_);
        credentials_ = std::move(c);
    }
    void clear_credentials() {
        std::lock_guard lock(credentials_mutex_);
        credentials_.reset();
    }

    // The queue table kept for the run, and whether it was asked of the
    // client behind `connection` (a restarted client is a new connection).
    std::pair<QueueTable, bool> queue_table(const ClientCredentials& connection) const {
        std::lock_guard lock(queues_mutex_);
        return {queues_, queues_from_ && *queues_from_ == connection};
    }
    // The table asked of `connection`: an empty one keeps what is kept (the
    // client answered, but named nothing), while the connection counts as asked.
    void store_queue_table(const ClientCredentials& connection, QueueTable table) {
        std::lock_guard lock(queues_mutex_);
        if (!table.empty()) queues_ = std::move(table);
        queues_from_ = connection;
    }
    QueueTable kept_queue_table() const {
        std::lock_guard lock(queues_mutex_);
        return queues_;
    }

    std::shared_ptr<HistoryListener> history_listener() const {
        std::lock_guard lock(history_listener_mutex_);
        return history_listener_;
    }
    void set_history_listener(std::shared_ptr<HistoryListener> listener) {
        std::lock_guard lock(history_listener_mutex_);
        history_listener_ = std::move(listener);
    }

    // Held across one whole load or save of the history file.
    std::timed_mutex& history_lock() { return history_lock_; }

private:
    mutable std::mutex champ_floors_mutex_;
    ChampFloorCapture champ_floors_;
    mutable std::mutex history_path_mutex_;
    std::filesystem::path history_path_;
    mutable std::mutex credentials_mutex_;
    std::optional<ClientCredentials> credentials_;
    std::timed_mutex history_lock_;
    mutable std::mutex queues_mutex_;
    QueueTable queues_;
    std::optional<ClientCredentials> queues_from_;
    mutable std::mutex history_listener_mutex_;
    std::shared_ptr<HistoryListener> history_listener_;
};

}  // namespace tallyfox_lib

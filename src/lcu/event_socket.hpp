#pragma once
// The game client's event socket: wss://127.0.0.1:<port>/ with the API's
// password, over the same pinned TLS as the requests. The client sends an
// event [8, topic, {"data", "eventType", "uri"}] for every change of a
// subscribed endpoint; this class hands them over one at a time.
//
// One thread uses an EventSocket (open, next, destruction); only wake() may be
// called from another.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

struct ClientEvent {
    std::string uri;         // "/lol-gameflow/v1/gameflow-phase"
    std::string event_type;  // "Create", "Update" or "Delete"
    boost::json::value data; // null for "Delete" (and for an endpoint that has nothing)
};

// "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase" for "/lol-gameflow/v1/gameflow-phase".
std::string event_topic(std::string_view uri);

// The event of one socket message, when it is one; empty frames, answers to
// other calls and messages of another shape give none.
std::optional<ClientEvent> read_event_message(std::string_view text);

class EventSocket {
public:
    // Connects, checks the certificate, upgrades with Basic authentication and
    // subscribes to each URI. Fails with an English reason (for diagnosis, not
    // for the user); the password appears in none.
    static Result<std::unique_ptr<EventSocket>> open(const ClientCredentials& credentials,
                                                     const std::vector<std::string>& uris,
                                                     std::chrono::milliseconds timeout);
    ~EventSocket();
    EventSocket(const EventSocket&) = delete;
    EventSocket& operator=(const EventSocket&) = delete;

    // The next event, waiting at most `timeout`; none when the time ran out or
    // wake() was called; a failure once the socket is closed or broken.
    Result<std::optional<ClientEvent>> next(std::chrono::milliseconds timeout);

    // Any thread: a waiting (or the next) call of next() returns at once.
    void wake();

    struct Impl;

private:
    explicit EventSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallyfox_lib::lcu

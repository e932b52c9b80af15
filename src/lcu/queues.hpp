#pragma once
// The client's own names of its queues. A game's mode code is shared by many
// queues ("CLASSIC" is ranked, draft, quickplay ...) and new queues come with
// codes no fixed table knows; the client's queue table names each queue in
// the user's language. The table is asked once per connection and kept for
// the run, so a game can still be named after the client has gone.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

class ClientApi;

inline constexpr std::string_view kQueuesPath = "/lol-game-queues/v1/queues";

// The queue id a game's data names (`queueId`): an integer of 0 or more.
std::optional<std::int64_t> read_queue_id(const boost::json::value& game);

// A queue-table answer read leniently: an array of queues, each kept when it
// has an integer `id` of 0 or more and a non-empty text `name`; its
// `gameMode` when it is a text. Anything else (not an array, a broken entry)
// is skipped, never a failure. A later entry with the same id replaces an
// earlier one.
QueueTable read_queue_table(const boost::json::value& answer);

// The table as the page takes it: {"queues": [[id, name, gameMode], ...]}
// in id order (empty while no client has named any).
boost::json::value queue_table_reply(const QueueTable& table);

// The connected client's table, asked of it only when this connection has not
// been asked yet; without a client, or when the client does not answer it,
// the table kept from the run (possibly empty): the page then names games by
// their mode.
boost::json::value get_queue_names(AppState& state);

// The same with a client already acquired (tests).
boost::json::value get_queue_names(AppState& state, const ClientApi& api, const ClientCredentials& credentials);

}  // namespace tallyfox_lib::lcu

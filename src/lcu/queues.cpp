#include "lcu/queues.hpp"

#include "lcu/client_api.hpp"
#include "lcu/json_read.hpp"

namespace tallyfox_lib::lcu {

std::optional<std::int64_t> read_queue_id(const boost::json::value& game) {
    auto id = integer_member(game, "queueId");
    // The client writes -1 where a game has no queue.
    if (!id || *id < 0) return std::nullopt;
    return id;
}

QueueTable read_queue_table(const boost::json::value& answer) {
    QueueTable table;
    const auto* list = answer.if_array();
    if (list == nullptr) return table;
    for (const auto& entry : *list) {
        auto id = integer_member(entry, "id");
        auto name = text_member(entry, "name");
        // Queues the client keeps for itself (tutorials, retired events) come
        // without a name: they are named as before, by their mode.
        if (!id || *id < 0 || !name || name->empty()) continue;
        QueueInfo info{std::string(*name), {}};
        if (auto mode = text_member(entry, "gameMode")) info.gameMode = *mode;
        table[*id] = std::move(info);
    }
    return table;
}

boost::json::value queue_table_reply(const QueueTable& table) {
    boost::json::array queues;
    queues.reserve(table.size());
    for (const auto& [id, info] : table)
        queues.emplace_back(boost::json::array{id, boost::json::string_view(info.name),
                                               boost::json::string_view(info.gameMode)});
    return boost::json::object{{"queues", std::move(queues)}};
}

namespace {

// A client that says it has no such table (404) is not asked again on this
// connection; one that did not answer, or answered in a way it may not next
// time (busy, cut short), is.
bool no_table(FailureKind kind) { return kind == FailureKind::ClientNoData; }

}  // namespace

boost::json::value get_queue_names(AppState& state, const ClientApi& api, const ClientCredentials& credentials) {
    if (auto [kept, asked] = state.queue_table(credentials); asked) return queue_table_reply(kept);
    auto answer = api.get(kQueuesPath);
    if (answer) {
        state.store_queue_table(credentials, read_queue_table(*answer));
    } else if (no_table(answer.kind())) {
        state.store_queue_table(credentials, {});
    }
    return queue_table_reply(state.kept_queue_table());
}

boost::json::value get_queue_names(AppState& state) {
    auto api = acquire_client(state);
    auto credentials = state.credentials();
    if (!api || !credentials) return queue_table_reply(state.kept_queue_table());
    return get_queue_names(state, *api, *credentials);
}

}  // namespace tallyfox_lib::lcu

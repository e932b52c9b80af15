/*
 * Encodes and decodes the JSON exchanged with the page. parse_page_call turns an incoming text
 * into an id and call text. The other three functions build the texts of a reply, a parked reply
 * and an event.
 */
#include "shell/win32/page_messages.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace tallyfox_lib::shell::win32 {

namespace json = boost::json;

std::optional<PageCall> parse_page_call(std::string_view text) {
    boost::system::error_code ec;
    json::value parsed = json::parse(text, ec);
    // A parse error and a valid value that is not an object both give no call.
    const json::object* call = ec ? nullptr : parsed.if_object();
    if (call == nullptr) return std::nullopt;
    const json::value* id = call->if_contains("id");
    const json::value* message = call->if_contains("message");
    // The id must be an int64, so {"id": 1.5, ...} or a missing id gives no call.
    if (id == nullptr || !id->is_int64() || message == nullptr || !message->is_string()) return std::nullopt;
    return PageCall{id->get_int64(), std::string(message->get_string())};
}

std::string page_reply_json(std::int64_t id, const Result<std::string>& reply) {
    json::object out{{"id", id}};
    if (reply) {
        out["reply"] = *reply;
    } else {
        out["error"] = reply.error();
    }
    return json::serialize(out);
}

std::string page_parked_reply_json(std::int64_t id, std::string_view path) {
    return json::serialize(json::object{{"id", id}, {"fetch", path}});
}

std::string page_event_json(std::int64_t channel, std::string_view payload_json) {
    // The payload is inserted as raw text, not quoted, so it must already be valid JSON for the
    // message to be well formed.
    return "{\"event\":" + std::to_string(channel) + ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace tallyfox_lib::shell::win32

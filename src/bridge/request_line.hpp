#pragma once
// One request line of tallyfox-bridge, and the reply line that answers it.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"

namespace tallyfox_bridge {

struct Request {
    // The id as the reply carries it, in JSON text: a number exactly as the
    // caller wrote it (a double would round 2^64+1 and turn 1e400 into a
    // non-JSON token), any other value as read; "null" when there is none.
    std::string id = "null";
    std::string cmd;
    tallyfox_lib::Json args = boost::json::object{};
    // Set when the line cannot be served; the id is still the caller's when
    // the line was one JSON object.
    std::optional<std::string> error;
};

Request parse_request_line(std::string_view line);

// `{"id":<id>,"ok":<value>}` or `{"id":<id>,"error":"<text>"}`, with a newline.
std::string reply_line(std::string_view id, const tallyfox_lib::Result<tallyfox_lib::Json>& result);
// The same with the value already written as compact JSON text.
std::string reply_line(std::string_view id, const tallyfox_lib::Result<std::string>& result);

}  // namespace tallyfox_bridge

#pragma once
// The page's messages, the same on every web view. The page posts
//   {"id": n, "op": "<command or shell operation>", "args": {...}}
// and each call is answered once, by
//   {"id": n, "ok": <value>}
//   {"id": n, "fetch": "/reply/<token>"}   a large value, parked (ParkedReplies)
//   {"id": n, "error": "<text>", "kind": "<failure kind>"}
// while news the page did not ask for arrives as
//   {"event": <channel>, "payload": <value>}.
// A backend only carries these texts; it reads and writes none of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "lib/result.hpp"

namespace tallyfox_lib::shell {

struct PageCall {
    // The page's number for the call, or none when the message carries no
    // integer id (its answer then carries "id": null).
    std::optional<std::int64_t> id;
    std::string op;
    boost::json::object args;
    // Set when the message cannot be served; the id is still read if it can be.
    std::optional<Failure> refused;
};

// Reads one message; a message nested deeper than the commands allow is
// refused without being built in memory.
PageCall read_page_call(std::string_view message);

// The answer with the value's JSON text, or with the failure's text and kind.
std::string page_answer(std::optional<std::int64_t> id, const Result<std::string>& value_json);

// The answer for a value parked at `path` of the page's origin.
std::string page_parked_answer(std::optional<std::int64_t> id, std::string_view path);

// `payload_json` is JSON text the native side made.
std::string page_event(std::int64_t channel, std::string_view payload_json);

}  // namespace tallyfox_lib::shell

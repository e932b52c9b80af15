#pragma once
// The page's calls and their answers over WebView2's message channel. The page
// posts {"id": n, "message": "<call text>"}; every answer is posted back as
// {"id": n, "reply": "<JSON text>"}, {"id": n, "fetch": "<path>"} or
// {"id": n, "error": "<text>"}, and an
// event as {"event": channel, "payload": value}. The call text itself is what
// PageBridge reads on every platform.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace tallyfox_lib::shell::win32 {

struct PageCall {
    std::int64_t id = 0;
    std::string message;
};

// None for anything that is not a call: without an id there is no one to answer.
std::optional<PageCall> parse_page_call(std::string_view json);

std::string page_reply_json(std::int64_t id, const Result<std::string>& reply);

// The answer for a reply parked at `path` of the page's origin (a large one):
// {"id": n, "fetch": "<path>"}; the page fetches the reply's text from there.
std::string page_parked_reply_json(std::int64_t id, std::string_view path);

// `payload_json` is JSON text the native side made.
std::string page_event_json(std::int64_t channel, std::string_view payload_json);

}  // namespace tallyfox_lib::shell::win32

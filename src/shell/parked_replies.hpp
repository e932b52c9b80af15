#pragma once
// Large replies on their way into the page. A reply text handed back through
// the message channel is copied and converted several times (WebKit turns it
// into a script string in the window's process and serializes that again;
// WebView2 escapes it into a JSON message): a few hundred milliseconds for the
// ledger's megabytes. Such a reply is parked instead under an address of the
// page's own origin, the page is told the address and fetches the bytes as
// they are, once.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallyfox_lib::shell {

class ParkedReplies {
public:
    // Replies from this size on are parked; smaller ones go the usual way.
    static constexpr std::size_t kParkFrom = 64 * 1024;
    // A page that went away never fetches its replies: the oldest beyond
    // this many are dropped.
    static constexpr std::size_t kMaxParked = 8;
    static constexpr std::string_view kPathPrefix = "/reply/";

    static bool worth_parking(const std::string& text) { return text.size() >= kParkFrom; }

    // The path ("/reply/<unguessable token>") the page fetches the text from.
    std::string park(std::string text);

    // The text parked under `path` (a path of the page's origin, without
    // query), handed out once; none for any other path.
    std::optional<std::string> take(std::string_view path);

private:
    std::mutex m_;
    std::deque<std::pair<std::string, std::string>> parked_;  // path, text; oldest first
};

}  // namespace tallyfox_lib::shell

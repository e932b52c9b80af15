#pragma once
// Plain HTTP on loopback (the simulator's control server, WebKit's WebDriver)
// and a small W3C WebDriver client for WebKitWebDriver attached to the running
// program (--target, the program started with WEBKIT_INSPECTOR_SERVER and
// TALLYFOX_AUTOMATION=1): read the page, run scripts, find and click elements.
#include <chrono>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace tallyfox_test {

// A loopback port that was free a moment ago.
int free_port();

struct HttpReply {
    long status = 0;  // 0 when nothing answered
    std::string body;
};
// A JSON request (the body is sent for every method but GET); never proxied.
HttpReply http(const std::string& method, const std::string& url, const std::string& body = "");

class WebDriver {
public:
    // Waits up to `limit` for the driver on `port` to listen and to open a
    // session on the program's page.
    explicit WebDriver(int port, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The session is left as it is: the tests end the driver and the program.
    ~WebDriver() = default;
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    bool ok() const { return !session_.empty(); }
    const std::string& error() const { return error_; }

    // The script's return value; nothing when the call failed.
    std::optional<boost::json::value> execute(const std::string& script);
    std::optional<std::string> url();
    // The element's id, by a locator strategy ("css selector", "xpath", ...).
    std::optional<std::string> find(const std::string& strategy, const std::string& selector);
    // A real click: the driver moves the pointer to the element and presses.
    bool click(const std::string& element);

private:
    // The "value" of a 200 answer to a session command.
    std::optional<boost::json::value> command(const std::string& method, const std::string& tail,
                                              const std::string& body = "");

    std::string base_;
    std::string session_;
    std::string error_;
};

}  // namespace tallyfox_test

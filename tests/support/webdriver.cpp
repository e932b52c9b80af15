/*
 * Implements the loopback HTTP helper and the WebDriver client declared in webdriver.hpp. http()
 * makes one blocking libcurl request with a JSON content type and returns the status and body.
 * answer_value() accepts only a 200 answer whose top-level JSON object has a "value" member. Every
 * session command goes through command(), which builds the path from base_ and the session id
 * taken in the constructor. The constructor keeps asking for a new session until one is granted or
 * the limit passes, and records the last answer in error_ when none is granted.
 */
#include "support/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <boost/json.hpp>

namespace tallyfox_test {

namespace json = boost::json;

// Binding to port 0 lets the kernel choose an ephemeral port, and getsockname reads back which one
// it chose. The socket is closed before returning, so another process can take the port before the
// caller binds it.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The status stays 0 when curl_easy_init fails or the transfer fails. The body may still hold
// whatever arrived before a failure.
HttpReply http(const std::string& method, const std::string& url, const std::string& body) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return reply;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The custom method replaces the verb libcurl would otherwise pick, so a method with a body is
    // still sent as given, for example DELETE.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // No signals are used for the timeout, which matters when several threads run requests.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Every method except GET sends the body. Giving the size explicitly means an empty body goes
    // out as Content-Length 0.
    if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // The unary plus turns the captureless lambda into a plain function pointer, which is what the
    // variadic curl_easy_setopt needs. Returning s * n tells libcurl that every byte was taken.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char* p, size_t s, size_t n, void* out) -> size_t {
                         static_cast<std::string*>(out)->append(p, s * n);
                         return s * n;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // The response code is read only after a successful transfer, so any transport error reports
    // status 0.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

namespace {

// W3C WebDriver wraps every result as {"value": ...}. Error answers are not 200, so they give
// nothing here even though they carry a value.
std::optional<json::value> answer_value(const HttpReply& r) {
    if (r.status != 200) return std::nullopt;
    boost::system::error_code ec;
    json::value v = json::parse(r.body, ec);
    if (ec || !v.is_object()) return std::nullopt;
    const json::value* value = v.as_object().if_contains("value");
    if (value == nullptr) return std::nullopt;
    return *value;
}

}  // namespace

WebDriver::WebDriver(int port, std::chrono::milliseconds limit)
    : base_("http://127.0.0.1:" + std::to_string(port)) {
    // The driver needs a moment to listen, and to reach the program's inspector.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HttpReply r;
    while (std::chrono::steady_clock::now() < deadline) {
        // Empty alwaysMatch capabilities accept whatever the driver offers by default.
        r = http("POST", base_ + "/session", R"({"capabilities":{"alwaysMatch":{}}})");
        if (auto value = answer_value(r); value && value->is_object()) {
            // The session id sits inside the "value" object of the new-session answer. Getting it
            // ends the wait at once.
            if (auto* id = value->as_object().if_contains("sessionId"); id && id->is_string()) {
                session_ = std::string(id->as_string());
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error_ = "new session failed: " + std::to_string(r.status) + " " + r.body;
}

std::optional<json::value> WebDriver::command(const std::string& method, const std::string& tail,
                                              const std::string& body) {
    // session_ is appended to the path as it is, so this works only after the constructor obtained
    // a session.
    return answer_value(http(method, base_ + "/session/" + session_ + tail, body));
}

std::optional<json::value> WebDriver::execute(const std::string& script) {
    // The W3C execute command requires an "args" array even when it is empty.
    json::object body{{"script", script}, {"args", json::array{}}};
    return command("POST", "/execute/sync", json::serialize(body));
}

std::optional<std::string> WebDriver::url() {
    auto value = command("GET", "/url");
    if (!value || !value->is_string()) return std::nullopt;
    return std::string(value->as_string());
}

std::optional<std::string> WebDriver::find(const std::string& strategy,
                                           const std::string& selector) {
    json::object body{{"using", strategy}, {"value", selector}};
    auto value = command("POST", "/element", json::serialize(body));
    // A found element comes back as an object. A missing element is an error answer, which gives
    // nothing.
    if (!value || !value->is_object()) return std::nullopt;
    // The element reference is the object's one member, under a fixed odd key.
    for (const auto& [key, id] : value->as_object()) {
        if (id.is_string()) return std::string(id.get_string());
    }
    return std::nullopt;
}

bool WebDriver::click(const std::string& element) {
    // POST commands need a JSON object body even when there are no parameters. The result is true
    // only for a 200 answer that carries a value.
    return command("POST", "/element/" + element + "/click", "{}").has_value();
}

}  // namespace tallyfox_test

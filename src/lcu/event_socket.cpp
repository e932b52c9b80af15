/*
 * Opens a TLS WebSocket to the client on loopback, authenticates, subscribes and then hands over
 * events one at a time. Impl owns one io_context that only the calling thread runs. Each
 * asynchronous step's handler stores its error code in an optional, and finish() runs the context
 * until that optional is set or the deadline passes. open() runs connect, TLS handshake, upgrade
 * and one subscribe write per URI in that order, all against a single deadline. next() keeps one
 * read outstanding across calls, and wake() posts a handler that sets a flag on the reading
 * thread.
 */
#include "lcu/event_socket.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <sodium.h>

#include <cstring>

#include "lcu/client_tls.hpp"
#include "lcu/json_read.hpp"

namespace tallyfox_lib::lcu {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The client's biggest events (a whole champion-select session, the stats
// block) are tens of kilobytes; the bound only stops a misbehaving peer.
constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
// A message nested deeper than this fails to parse and so gives no event.
constexpr std::size_t kMaxJsonDepth = 128;

// At most five digits, so the value cannot overflow; "0" and "65536" fail, and "080" passes as 80.
// Checking here is what lets open() call std::stoul without it throwing.
bool is_valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value > 0 && value <= 65535;
}

// Builds the Basic header from "riot:" and the token in standard base64, then wipes the plain-text
// pair.
std::string basic_authorization(const std::string& token) {
    std::string user_password = "riot:" + token;
    std::string out(sodium_base64_ENCODED_LEN(user_password.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(user_password.data()),
                      user_password.size(), sodium_base64_VARIANT_ORIGINAL);
    sodium_memzero(user_password.data(), user_password.size());
    // The encoded length counts a terminating NUL; strlen cuts the string just before it.
    out.resize(std::strlen(out.c_str()));
    return "Basic " + out;
}

}  // namespace

// Each slash becomes an underscore and nothing else changes: "/a/b" gives "OnJsonApiEvent_a_b".
std::string event_topic(std::string_view uri) {
    std::string topic = "OnJsonApiEvent";
    for (const char c : uri) topic += c == '/' ? '_' : c;
    return topic;
}

// A message counts only if it is an array of at least three elements whose first is the integer 8
// and whose third is an object with a text "uri". A missing eventType becomes "", and missing data
// stays null.
std::optional<ClientEvent> read_event_message(std::string_view text) {
    if (text.empty()) return std::nullopt;
    boost::json::parse_options options;
    options.max_depth = kMaxJsonDepth;
    error_code ec;
    boost::json::value message;
    try {
        message = boost::json::parse(text, ec, {}, options);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (ec) return std::nullopt;
    const auto* parts = message.if_array();
    if (parts == nullptr || parts->size() < 3) return std::nullopt;
    const auto* opcode = (*parts)[0].if_int64();
    if (opcode == nullptr || *opcode != 8 || !(*parts)[2].is_object()) return std::nullopt;
    const auto& payload = (*parts)[2];
    auto uri = text_member(payload, "uri");
    if (!uri) return std::nullopt;
    ClientEvent event;
    event.uri = std::string(*uri);
    event.event_type = std::string(text_member(payload, "eventType").value_or(""));
    if (const auto* data = member(payload, "data")) event.data = *data;
    return event;
}

// reading, read_result and woken are touched only by next() and by handlers run inside it, all on
// the one thread that drives io.
struct EventSocket::Impl {
    net::io_context io;
    ssl::context tls{ssl::context::tls_client};
    std::optional<websocket::stream<ssl::stream<beast::tcp_stream>>> ws;
    beast::flat_buffer buffer;
    bool reading = false;
    std::optional<error_code> read_result;
    bool woken = false;

    // Runs one started operation to its end or until `deadline`; an operation
    // still running then is ended by closing the connection.
    error_code finish(std::optional<error_code>& result, Clock::time_point deadline) {
        // A context that ran out of work stays stopped until it is restarted, and run_one_until
        // would return at once.
        if (io.stopped()) io.restart();
        // run_one_until returns 0 once the deadline passes or nothing is left to run; the break
        // stops a stopped context from spinning.
        while (!result && Clock::now() < deadline)
            if (io.run_one_until(deadline) == 0 && io.stopped()) break;
        if (result) return *result;
        // Closing before returning lets the aborted handler run now, while the caller's local
        // result it writes to still exists.
        close();
        return net::error::timed_out;
    }

    void close() {
        error_code ignored;
        if (ws) beast::get_lowest_layer(*ws).socket().close(ignored);
        // Handlers of operations in flight end with operation_aborted now.
        io.restart();
        io.poll();
    }
};

EventSocket::EventSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing first runs any pending read handler, which refers to Impl, before Impl is destroyed.
EventSocket::~EventSocket() {
    if (impl_) impl_->close();
}

Result<std::unique_ptr<EventSocket>> EventSocket::open(const ClientCredentials& credentials,
                                                       const std::vector<std::string>& uris,
                                                       std::chrono::milliseconds timeout) {
    if (!is_valid_port(credentials.port)) return fail(FailureKind::EventSocket, "invalid port");
    const auto roots = trusted_client_roots();
    if (!roots) return fail(FailureKind::EventSocket, "the trusted roots cannot be read");

    auto impl = std::make_unique<Impl>();
    if (!pin_client_roots(impl->tls.native_handle(), *roots)) return fail(FailureKind::EventSocket, "the trusted roots cannot be read");
    impl->ws.emplace(impl->io, impl->tls);
    auto& ws = *impl->ws;
    if (!require_loopback_name(ws.next_layer().native_handle())) return fail(FailureKind::EventSocket, "TLS setup failed");

    // One deadline covers every step, so a slow connect leaves less time for the handshakes and
    // subscriptions.
    const auto deadline = Clock::now() + timeout;
    const auto port = static_cast<unsigned short>(std::stoul(credentials.port));
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);

    std::optional<error_code> step;
    // The handler captures step by reference; finish() returns only after the handler has run or
    // close() has aborted it.
    beast::get_lowest_layer(ws).async_connect(endpoint, [&](error_code ec) { step = ec; });
    if (auto ec = impl->finish(step, deadline)) return fail(FailureKind::EventSocket, "connect: " + ec.message());
    error_code ignored;
    // A failure to set no-delay only costs latency, so it is ignored.
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);

    step.reset();
    ws.next_layer().async_handshake(ssl::stream_base::client, [&](error_code ec) { step = ec; });
    if (auto ec = impl->finish(step, deadline)) return fail(FailureKind::EventSocket, "TLS handshake: " + ec.message());

    // The password lives in the upgrade request only, and is wiped after it.
    auto authorization = std::make_shared<std::string>(basic_authorization(credentials.token));
    // The decorator holds the header through a shared pointer, so the wipe below reaches the very
    // copy the request used.
    ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
        request.set(http::field::authorization, *authorization);
    }));
    // A larger message makes the read fail, which next() reports as a broken socket.
    ws.read_message_max(kMaxMessageBytes);
    websocket::response_type response;
    step.reset();
    ws.async_handshake(response, "127.0.0.1:" + credentials.port, "/", [&](error_code ec) { step = ec; });
    const error_code upgrade = impl->finish(step, deadline);
    // The header is wiped and the decorator replaced whether or not the upgrade succeeded, so the
    // password is kept no longer than the upgrade.
    sodium_memzero(authorization->data(), authorization->size());
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
    if (upgrade) {
        if (upgrade == websocket::error::upgrade_declined)
            return fail(FailureKind::EventSocket, "upgrade declined with status " + std::to_string(response.result_int()));
        return fail(FailureKind::EventSocket, "upgrade: " + upgrade.message());
    }
    ws.text(true);

    for (const auto& uri : uris) {
        // The topic is serialized as a JSON string, so it is quoted and escaped: "/a/b" gives
        // [5,"OnJsonApiEvent_a_b"].
        const std::string message = "[5," + boost::json::serialize(boost::json::value(event_topic(uri))) + "]";
        step.reset();
        // message stays alive until finish() returns, as the write's buffer needs it to.
        ws.async_write(net::buffer(message), [&](error_code ec, std::size_t) { step = ec; });
        if (auto ec = impl->finish(step, deadline)) return fail(FailureKind::EventSocket, "subscribe: " + ec.message());
    }
    return std::unique_ptr<EventSocket>(new EventSocket(std::move(impl)));
}

Result<std::optional<ClientEvent>> EventSocket::next(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    const auto deadline = Clock::now() + timeout;
    if (s.io.stopped()) s.io.restart();
    // A wake() whose handler is still queued sets this again during the run below, so it is not
    // lost by the reset.
    s.woken = false;
    for (;;) {
        // A read left running by an earlier call that timed out is awaited again, never started
        // twice.
        if (!s.reading) {
            s.reading = true;
            s.read_result.reset();
            s.ws->async_read(s.buffer, [&s](error_code ec, std::size_t) { s.read_result = ec; });
        }
        while (!s.read_result && !s.woken && Clock::now() < deadline)
            if (s.io.run_one_until(deadline) == 0 && s.io.stopped()) break;
        // reading stays true, so the pending read carries over to the next call.
        if (!s.read_result) return std::optional<ClientEvent>();  // time is up, or woken
        s.reading = false;
        if (*s.read_result) return fail(FailureKind::EventSocket, "event socket: " + s.read_result->message());
        const std::string text = beast::buffers_to_string(s.buffer.data());
        // The whole buffer is consumed so that the next read starts with an empty buffer.
        s.buffer.consume(s.buffer.size());
        if (auto event = read_event_message(text)) return std::optional<ClientEvent>(std::move(*event));
        // A message that is not an event is skipped, and another is read until the time runs out
        // or a wake arrives.
        if (s.woken || Clock::now() >= deadline) return std::optional<ClientEvent>();
    }
}

void EventSocket::wake() {
    // Posting makes the thread running io set the flag, and run_one_until returns once that
    // handler has run.
    net::post(impl_->io, [impl = impl_.get()] { impl->woken = true; });
}

}  // namespace tallyfox_lib::lcu

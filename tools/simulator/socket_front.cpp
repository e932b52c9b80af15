/*
 * Serves the simulator's public TLS port on 127.0.0.1. Each accepted connection does a TLS
 * handshake and has its request head read. A WebSocket upgrade becomes a `SocketSession` that
 * subscribes to event topics; any other request has its bytes relayed raw to the API server's
 * port. Whenever `SimState` fires its listener, `SocketFront` posts `publish_changes` onto its own
 * io thread. That call peeks the four watched endpoints, compares each body with the last one
 * sent, and pushes Create, Update or Delete events to subscribed sessions. `start` must run before
 * any traffic, and `stop` unhooks the listener and joins the io thread before dropping sessions.
 */
#include "socket_front.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <array>
#include <deque>
#include <set>

namespace tallyfox_sim {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// The endpoints whose changes are sent as events.
const std::array<const char*, 4> kWatched = {
    "/lol-gameflow/v1/gameflow-phase",
    "/lol-gameflow/v1/session",
    "/lol-champ-select/v1/session",
    "/lol-end-of-game/v1/eog-stats-block",
};

// "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase" for "/lol-gameflow/v1/gameflow-phase".
std::string topic_of(const std::string& uri) {
  // Every slash becomes an underscore, so the leading slash gives the underscore after the prefix:
  // "/a/b" gives "OnJsonApiEvent_a_b".
  std::string topic = "OnJsonApiEvent";
  for (char c : uri) topic += c == '/' ? '_' : c;
  return topic;
}

bool same_text(const std::string& a, const std::string& b) {
  // Lengths are compared first, then CRYPTO_memcmp, whose running time does not depend on where
  // the bytes differ; `authorized` uses it for the Authorization header.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// One subscriber of the event socket.
class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  // Takes over the TLS stream that `Connection` already handshook; the WebSocket layer sits on top
  // of it.
  explicit SocketSession(ssl::stream<tcp::socket>&& stream) : ws_(std::move(stream)) {}

  // `upgrade` was already parsed by `Connection`, so async_accept answers it with 101 without
  // reading a new handshake. Each callback holds `shared_from_this`, so the session lives only
  // while an operation is pending.
  void run(http::request<http::string_body> upgrade) {
    ws_.text(true);
    ws_.async_accept(upgrade, [self = shared_from_this()](error_code ec) {
      if (ec) return;
      self->read_next();
    });
  }

  // Queues the event for every topic of this session that covers `uri`.
  void send_event(const std::string& uri, const std::string& payload) {
    // A session subscribed to both the catch-all topic and the per-URI topic gets the same event
    // twice.
    for (const std::string& topic : {std::string("OnJsonApiEvent"), topic_of(uri)}) {
      if (!topics_.count(topic)) continue;
      // Serializing gives e.g. [8,"OnJsonApiEvent_x"]; dropping the final ']' and appending the
      // payload yields [8,"OnJsonApiEvent_x",{...}] without reparsing the payload.
      json::array message{8, json::string(topic)};
      std::string text = json::serialize(message);
      // The payload is already JSON text: put it in as the third element.
      text.pop_back();
      text += ',' + payload + ']';
      queue(std::move(text));
    }
  }

  // Ends the connection without a closing handshake, as a client that crashes would.
  void drop() {
    // Closing at the TCP layer skips both the TLS close_notify and the WebSocket close frame.
    // Pending reads and writes then fail, so their handlers return and release the session.
    error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  // Only one read is in flight at a time. The buffer is emptied after each message so the next one
  // starts clean, and any error, including a normal close, stops the loop.
  void read_next() {
    ws_.async_read(in_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return;
      self->on_message(beast::buffers_to_string(self->in_.data()));
      self->in_.consume(self->in_.size());
      self->read_next();
    });
  }

  // Anything other than an array starting with an integer and a string is ignored. `topics_` is a
  // set, so a repeated subscription stays one entry, but each one is still answered with an empty
  // frame.
  void on_message(const std::string& text) {
    error_code ec;
    json::value message = json::parse(text, ec);
    if (ec || !message.is_array() || message.as_array().size() < 2) return;
    const json::array& m = message.as_array();
    if (!m[0].is_int64() || !m[1].is_string()) return;
    std::string topic(m[1].as_string());
    if (m[0].as_int64() == 5) {
      topics_.insert(topic);
      // The real client answers a subscription with an empty text frame.
      queue(std::string());
    } else if (m[0].as_int64() == 6) {
      topics_.erase(topic);
    }
  }

  // The WebSocket stream allows one async_write at a time, so a write starts only when the queue
  // was empty. The front string stays in the deque until its write completes, keeping the buffer
  // valid.
  void queue(std::string text) {
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) write_next();
  }

  void write_next() {
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      if (ec) return;
                      self->outbox_.pop_front();
                      if (!self->outbox_.empty()) self->write_next();
                    });
  }

  websocket::stream<ssl::stream<tcp::socket>> ws_;
  beast::flat_buffer in_;
  std::set<std::string> topics_;
  std::deque<std::string> outbox_;
};

namespace {

// A connection to the public port before it is known to be an API request or an upgrade.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `api_` shares the TLS stream's executor, so every handler of this connection runs on the
  // front's io thread.
  Connection(SocketFront& front, tcp::socket socket, ssl::context& tls)
      : front_(front), stream_(std::move(socket), tls), api_(stream_.get_executor()) {}

  void run() {
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      if (ec) return;
      self->read_head();
    });
  }

 private:
  // Reads up to the end of the headers, capped at 64 KiB; an oversized head or an early EOF ends
  // the connection unanswered. `head_` may also hold bytes past the blank line, and `forward`
  // passes those along.
  void read_head() {
    net::async_read_until(stream_, net::dynamic_buffer(head_, 64 * 1024), "\r\n\r\n",
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (ec) return;
                            self->route();
                          });
  }

  void route() {
    http::request_parser<http::string_body> parser;
    // With eager off, the parser stops after the header. A head that does not parse is still
    // forwarded to the API server as it is.
    parser.eager(false);
    error_code ec;
    parser.put(net::buffer(head_), ec);
    if (!ec && websocket::is_upgrade(parser.get())) return upgrade(parser.release());
    forward();
  }

  void upgrade(http::request<http::string_body> request) {
    SimState& state = front_.state();
    // A bad Authorization gives 401 before the socket mode is looked at. Refusals and accepted
    // upgrades are all logged with the fault text "websocket".
    const bool authorized = front_.authorized(std::string(request[http::field::authorization]));
    const std::string mode = state.socket_mode();
    int status = 101;
    if (!authorized) status = 401;
    else if (mode == "refuse") status = 503;
    state.log_request(std::string(request.target()), status, "websocket", authorized);
    if (status != 101) return refuse(status);
    // `stream_` moves into the session, so this `Connection` no longer uses it and is freed once
    // its last handler returns.
    auto session = std::make_shared<SocketSession>(std::move(stream_));
    front_.add_session(session);
    session->run(std::move(request));
  }

  void refuse(int status) {
    // The response is held by the write handler so it outlives the asynchronous write; 11 is
    // HTTP/1.1. The connection is closed whatever the write's outcome.
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), 11);
    response->set(http::field::content_type, "application/json");
    response->body() = status == 401 ? R"({"message":"Unauthorized"})"
                                     : R"({"message":"Service Unavailable"})";
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](error_code, std::size_t) {
                        error_code ignored;
                        self->stream_.lowest_layer().close(ignored);
                      });
  }

  // An API request: the bytes read so far and everything after them go to the API server,
  // its answer comes back the same way, until either side closes.
  void forward() {
    tcp::endpoint backend(net::ip::make_address("127.0.0.1"),
                          static_cast<unsigned short>(front_.api_port()));
    // The whole of `head_` is replayed to the backend before either pump starts, so bytes reach it
    // in the order the client sent them.
    api_.async_connect(backend, [self = shared_from_this()](error_code ec) {
      if (ec) return self->close_both();
      error_code ignored;
      self->api_.set_option(tcp::no_delay(true), ignored);
      net::async_write(self->api_, net::buffer(self->head_),
                       [self](error_code ec, std::size_t) {
                         if (ec) return self->close_both();
                         self->pump_up();
                         self->pump_down();
                       });
    });
  }

  // Each chunk is written to the API server in full before the next read, so `up_` is never
  // overwritten mid-write. On client EOF only the sending half is shut, so the answer can still
  // flow back through `pump_down`.
  void pump_up() {
    stream_.async_read_some(net::buffer(up_), [self = shared_from_this()](error_code ec,
                                                                           std::size_t n) {
      if (ec) {
        error_code ignored;
        self->api_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      net::async_write(self->api_, net::buffer(self->up_.data(), n),
                       [self](error_code ec, std::size_t) {
                         if (ec) return self->close_both();
                         self->pump_up();
                       });
    });
  }

  void pump_down() {
    api_.async_read_some(net::buffer(down_), [self = shared_from_this()](error_code ec,
                                                                          std::size_t n) {
      // The API server ended the connection (after an answer, or in the middle of one on
      // purpose): the caller's connection ends the same way.
      if (ec) return self->close_both();
      net::async_write(self->stream_, net::buffer(self->down_.data(), n),
                       [self](error_code ec, std::size_t) {
                         if (ec) return self->close_both();
                         self->pump_down();
                       });
    });
  }

  // Closing both sockets makes the other pump's pending operation fail and end, so one side's
  // failure ends the whole relay.
  void close_both() {
    error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
    api_.close(ignored);
  }

  SocketFront& front_;
  ssl::stream<tcp::socket> stream_;
  tcp::socket api_;
  std::string head_;
  std::array<char, 16384> up_{};
  std::array<char, 16384> down_{};
};

}  // namespace

SocketFront::SocketFront(SimState& state, X509* cert, EVP_PKEY* key,
                         std::string expected_authorization)
    : state_(state),
      expected_authorization_(std::move(expected_authorization)),
      tls_(ssl::context::tls_server),
      acceptor_(io_) {
  // Every connection's TLS handshake uses this context with the given certificate and key.
  SSL_CTX* ctx = tls_.native_handle();
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
}

SocketFront::~SocketFront() { stop(); }

bool SocketFront::start(int api_port, std::string& error) {
  api_port_ = api_port;
  error_code ec;
  // Port 0 lets the system pick a free port, which is read back once listening.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot bind a port on 127.0.0.1";
    return false;
  }
  port_ = acceptor_.local_endpoint().port();
  // Answers as they stand now are not news: only later changes are sent.
  for (const auto& [uri, payload] : state_.take_events())
    for (auto& weak : sessions_)
      if (auto session = weak.lock()) session->send_event(uri, payload);
  for (const char* uri : kWatched) {
    Answer a = state_.peek(uri);
    // This sets the baseline. A non-200 answer is stored as empty, so a later 200 reads as a
    // Create.
    last_[uri] = a.status == 200 ? a.body : std::string();
  }
  drops_seen_ = state_.socket_drops();
  // The listener runs under SimState's lock on whichever thread made the change. It only posts, so
  // `publish_changes` later calls `peek` on the io thread without that lock held; calling `peek`
  // here would lock the same mutex again on the same thread.
  listener_ = state_.add_listener([this] { net::post(io_, [this] { publish_changes(); }); });
  accept_next();
  // From here until `stop`, `sessions_`, `last_` and `drops_seen_` are touched only from the io
  // thread.
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

void SocketFront::stop() {
  // Makes the destructor's call a no-op after an explicit `stop`. The listener is removed first so
  // no new work is posted.
  if (stopped_) return;
  stopped_ = true;
  if (listener_ >= 0) state_.remove_listener(listener_);
  io_.stop();
  if (thread_.joinable()) thread_.join();
  // The io thread has ended: its objects may be touched from here.
  error_code ignored;
  acceptor_.close(ignored);
  for (auto& weak : sessions_)
    if (auto session = weak.lock()) session->drop();
  sessions_.clear();
}

bool SocketFront::authorized(const std::string& header) const {
  // The header must equal the expected value exactly, scheme included.
  return same_text(header, expected_authorization_);
}

void SocketFront::add_session(const std::shared_ptr<SocketSession>& session) {
  // Expired entries are pruned on each add, so the list grows only with live sessions.
  std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
  sessions_.push_back(session);
}

void SocketFront::accept_next() {
  acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) {
      // An aborted operation or a closed acceptor means `stop` ran, so the loop ends; any other
      // error retries at once.
      if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
      return accept_next();
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, std::move(socket), tls_)->run();
    accept_next();
  });
}

void SocketFront::publish_changes() {
  const std::uint64_t drops = state_.socket_drops();
  // A changed drop counter ends every current session once, however many drops were requested
  // since the last check.
  if (drops != drops_seen_) {
    drops_seen_ = drops;
    for (auto& weak : sessions_)
      if (auto session = weak.lock()) session->drop();
    sessions_.clear();
  }
  for (const char* uri : kWatched) {
    Answer a = state_.peek(uri);
    std::string now = a.status == 200 ? a.body : std::string();
    std::string& before = last_[uri];
    if (now == before) continue;
    // If `before` is empty and `now` holds a body, the event is Create. If a body turns into a
    // non-200 answer, the event is Delete with data null. Two different bodies give Update.
    const char* type = before.empty() ? "Create" : now.empty() ? "Delete" : "Update";
    std::string payload = "{\"data\":" + (now.empty() ? std::string("null") : now) +
                          ",\"eventType\":\"" + type + "\",\"uri\":\"" + uri + "\"}";
    before = std::move(now);
    for (auto& weak : sessions_)
      if (auto session = weak.lock()) session->send_event(uri, payload);
  }
}

}  // namespace tallyfox_sim

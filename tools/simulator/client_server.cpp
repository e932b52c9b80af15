/*
 * Serves the simulated client's API over plain HTTP on a private loopback port, while a
 * SocketFront holds the public port and passes requests through to it. Each GET has its
 * Authorization header compared against the Basic value built at construction. The handler then
 * asks SimState for a fault matching the path and either fakes a failure or returns SimState's
 * answer. stop sets a flag under mu_ and wakes delayed handlers before stopping the front and the
 * server and joining the listening thread.
 */
#include "client_server.hpp"

#include "listening.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>

namespace tallyfox_sim {
namespace {

// Standard padded base64 through EVP_EncodeBlock. The buffer holds 4 characters per 3 input bytes
// rounded up, plus one for the NUL the call writes, and is then cut to the returned length.
// Example: 7 bytes get a 13-byte buffer and 12 characters.
std::string base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Sizes are compared first. CRYPTO_memcmp then reads every byte, taking the same time wherever the
// first difference lies.
bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string error_body(int status, const char* message) {
  json::object o;
  o["errorCode"] = "RPC_ERROR";
  o["httpStatus"] = status;
  o["implementationDetails"] = json::object();
  o["message"] = message;
  return json::serialize(o);
}

const char* kJson = "application/json";

}  // namespace

// Members are built in declaration order, and expected_authorization_ comes before front_. Moving
// front_ above it in the header would hand the front an unbuilt string.
ClientServer::ClientServer(SimState& state, X509* cert, EVP_PKEY* key, const std::string& password)
    : state_(state),
      expected_authorization_("Basic " + base64("riot:" + password)),
      front_(state, cert, key, expected_authorization_) {
  // Answers that are delayed on purpose hold a worker each; keep plenty.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_keep_alive_timeout(2);
  // Every GET path is routed to handle; other methods have no route.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res);
  });
}

ClientServer::~ClientServer() { stop(); }

bool ClientServer::start(std::string& error) {
  // Without this every small answer waits on the client's delayed ACK (~40 ms).
  server_.set_tcp_nodelay(true);
  // bind_to_any_port returns the port it chose, or a value <= 0 when binding failed.
  api_port_ = server_.bind_to_any_port("127.0.0.1");
  if (api_port_ <= 0) {
    error = "cannot bind a port on 127.0.0.1";
    return false;
  }
  if (!listen_in_thread(server_, thread_)) {
    error = "the API server did not start listening";
    return false;
  }
  // The public port exists only once the front has started; port() reads the front's port, not
  // api_port_.
  return front_.start(api_port_, error);
}

// Only the first call gets past this block, so the destructor's later call does nothing.
void ClientServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Wakes every handler waiting in wait_delay, so server_.stop and the join do not sit out long
  // delays.
  cv_.notify_all();
  front_.stop();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

bool ClientServer::wait_delay(int ms) {
  std::unique_lock lock(mu_);
  // The predicate form returns true when stopping_ became true, so the negation is true only when
  // the whole delay passed. With ms of 0 it returns true at once unless a stop is already under
  // way.
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ClientServer::handle(const httplib::Request& req, httplib::Response& res) {
  if (!same_text(req.get_header_value("Authorization"), expected_authorization_)) {
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"LeagueClient\"");
    res.set_content(error_body(401, "Unauthorized"), kJson);
    state_.log_request(req.target, 401, "", false);
    return;
  }

  // kind stays empty when no fault applies, so none of the branches below match and the normal
  // answer is sent.
  std::optional<Fault> fault = state_.take_fault(req.path, req.target);
  std::string kind = fault ? fault->kind : "";
  if (kind == "status") {
    res.status = fault->status;
    res.set_content(fault->body ? *fault->body : error_body(fault->status, "Simulated failure"),
                    kJson);
    state_.log_request(req.target, res.status, kind, true);
    return;
  }
  if (kind == "garbage") {
    res.status = 200;
    // A 200 reply whose body looks like HTML and ends with two bytes that are not valid UTF-8, all
    // labelled as JSON.
    res.set_content("<html><body>502 Bad Gateway</body></html>\x01\xff", kJson);
    state_.log_request(req.target, 200, kind, true);
    return;
  }
  if (kind == "body") {
    res.status = fault->status;
    res.set_content(fault->body.value_or(""), kJson);
    state_.log_request(req.target, res.status, kind, true);
    return;
  }
  // A delay that runs its full length falls through to the normal answer. One cut short by stop
  // returns 503 with no body.
  if (kind == "delay" && !wait_delay(fault->ms)) {
    res.status = 503;
    state_.log_request(req.target, 503, kind, true);
    return;
  }

  Answer answer = state_.answer(req.path, req.params);
  res.status = answer.status;
  if (kind == "close") {
    // Announce more bytes than are sent, send half of the body, then drop the connection.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    std::size_t sent = body->size() / 2;
    // The provider announces the body size plus 100 bytes, writes only the first half, then
    // returns false. Example: a 40-byte body announces 140 and writes 20. The shared_ptr keeps the
    // body alive in the lambda after handle returns.
    res.set_content_provider(
        body->size() + 100, kJson,
        [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= sent) return false;
          std::size_t n = std::min(length, sent - offset);
          return sink.write(body->data() + offset, n);
        });
  } else {
    res.set_content(std::move(answer.body), kJson);
  }
  // The log records SimState's status and the fault kind, empty when no fault applied.
  state_.log_request(req.target, answer.status, kind, true);
}

}  // namespace tallyfox_sim

#pragma once

#include "sim_state.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tallyfox_sim {

class SocketSession;

// The simulated client's public port: TLS with the client's certificate, then either the event
// WebSocket (an upgrade request to "/") or the HTTPS API, whose plain-HTTP bytes are passed on
// to the API server on a private loopback port. The real client serves both on one port with one
// password, so the simulator does too.
//
// Events: after every change of the simulated client's state the watched endpoints are read
// again, and each answer that changed goes to every subscriber as
// [8, topic, {"data", "eventType", "uri"}], as the real client sends them.
class SocketFront {
 public:
  SocketFront(SimState& state, X509* cert, EVP_PKEY* key, std::string expected_authorization);
  ~SocketFront();
  SocketFront(const SocketFront&) = delete;
  SocketFront& operator=(const SocketFront&) = delete;

  // Binds a free port on 127.0.0.1 and serves; plain HTTP goes to 127.0.0.1:`api_port`.
  bool start(int api_port, std::string& error);
  void stop();
  int port() const { return port_; }

  // For the sessions (io thread only).
  bool authorized(const std::string& header) const;
  int api_port() const { return api_port_; }
  SimState& state() { return state_; }
  void add_session(const std::shared_ptr<SocketSession>& session);

 private:
  void accept_next();
  void publish_changes();

  SimState& state_;
  std::string expected_authorization_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  int port_ = 0;
  int api_port_ = 0;
  int listener_ = -1;
  bool stopped_ = false;
  std::uint64_t drops_seen_ = 0;
  // What each watched endpoint answered last: its body, or "" while it answered 404.
  std::map<std::string, std::string> last_;
  std::vector<std::weak_ptr<SocketSession>> sessions_;
};

}  // namespace tallyfox_sim

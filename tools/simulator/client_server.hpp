#pragma once

#include "sim_state.hpp"
#include "socket_front.hpp"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tallyfox_sim {

// The simulated client's local HTTPS API and its event socket: 127.0.0.1 on a free port, Basic
// authentication with the user "riot" and one password, answers from the shared state, faults
// applied on request. TLS and the socket are the front's; the API's answers are made here, on a
// private plain-HTTP port that only the front talks to.
// One instance lives from a (re)start of the simulated client to its close.
class ClientServer {
 public:
  ClientServer(SimState& state, X509* cert, EVP_PKEY* key, const std::string& password);
  ~ClientServer();
  ClientServer(const ClientServer&) = delete;
  ClientServer& operator=(const ClientServer&) = delete;

  // Binds a free port on 127.0.0.1 and starts serving. Empty error text on success.
  bool start(std::string& error);
  void stop();
  int port() const { return front_.port(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  // Waits `ms` milliseconds unless the server stops first; false when it stopped.
  bool wait_delay(int ms);

  SimState& state_;
  httplib::Server server_;
  std::string expected_authorization_;
  SocketFront front_;
  int api_port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace tallyfox_sim

#pragma once

#include "sim_state.hpp"

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace tallyfox_sim {

// What only the simulator's main thread may do (it owns the stand-in process).
enum class LifecycleOp { restart, close, stop };

// Plain HTTP on 127.0.0.1 for the tests: POST /phase, /advance, /restart, /close, /fault,
// /scenario, /speed, /stop, /requests/clear; GET /state, /requests. Bodies are JSON.
class ControlServer {
 public:
  using Lifecycle = std::function<std::string(LifecycleOp)>;

  ControlServer(SimState& state, Lifecycle lifecycle, std::filesystem::path scenario_root);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool start(std::string& error);
  void stop();
  int port() const { return port_; }

 private:
  void routes();
  void post(const std::string& path, httplib::Server::Handler handler);

  SimState& state_;
  Lifecycle lifecycle_;
  std::filesystem::path scenario_root_;
  httplib::Server server_;
  std::map<std::string, httplib::Server::Handler> posts_;
  int port_ = 0;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace tallyfox_sim

#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace tallyfox_sim {

// Runs a bound server's listening loop on `thread` and returns once the loop
// runs. httplib's stop() does nothing until the loop has begun, and a loop
// that begins after it never ends: a server stopped right after it started
// would hang. False (the thread let go) when the loop does not begin.
inline bool listen_in_thread(httplib::Server& server, std::thread& thread) {
  thread = std::thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (server.is_running()) return true;
  thread.detach();  // stop() could not end it
  return false;
}

}  // namespace tallyfox_sim

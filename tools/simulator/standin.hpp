#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tallyfox_sim {

struct StandInOptions {
  std::filesystem::path state_dir;
  std::filesystem::path program;  // the stand-in program to copy
  int port = 0;
  std::string password;
  bool port_in_cmdline = true;
};

// The process named LeagueClientUx.exe and the lockfile beside it. Only one thread (the
// simulator's main thread) may start stand-ins: the stand-in's parent-death signal is tied to
// the thread that created it.
class StandIn {
 public:
  StandIn() = default;
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Copies the program to <state-dir>/LeagueClientUx.exe, starts it with the client's command
  // line and writes <state-dir>/lockfile. Empty error text on success.
  bool start(const StandInOptions& options, std::string& error);
  // Ends the process, waits for it, removes the executable and the lockfile.
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int keepalive_fd_ = -1;  // write end of the stand-in's standard input
  std::filesystem::path exe_;
  std::filesystem::path lockfile_;
};

}  // namespace tallyfox_sim

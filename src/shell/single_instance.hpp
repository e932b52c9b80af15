#pragma once
// One running copy of the program per user and application-data folder: a
// later start asks the running copy to bring its window forward and ends.
// Linux: an exclusive lock on a file and a socket beside it, in the
// application-data folder. Windows: a named mutex of the user's session and a
// named pipe, both named after that folder. tallyfox-bridge takes no part.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tallyfox_lib::shell {

// The first copy's hold on the instance.
class RunningInstance {
public:
    virtual ~RunningInstance() = default;
    // Serves later starts: each one's request runs `on_show` on a thread of
    // its own, one at a time; `on_show` returns once the window was brought
    // forward (or gave up), and the later start ends after that.
    virtual void serve(std::function<void()> on_show) = 0;
    // Gives the instance up for a successor (a restart), which may claim it
    // before this process has ended; `reclaim` takes it back when the
    // successor could not be started.
    virtual void release() = 0;
    virtual void reclaim() = 0;
};

enum class StartRole {
    First,      // this copy runs; `instance` holds the claim
    Forwarded,  // another copy runs and was asked to show its window
    Unchecked,  // the claim could not be made (see `note`); this copy runs anyway
};

struct StartClaim {
    StartRole role = StartRole::Unchecked;
    std::unique_ptr<RunningInstance> instance;
    std::string note;
};

// `folder`: the application-data folder (created when missing).
StartClaim claim_instance(const std::filesystem::path& folder);

}  // namespace tallyfox_lib::shell

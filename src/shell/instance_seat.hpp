#pragma once
// What claiming the single instance asks of each system; the waiting and
// retrying around it (single_instance.cpp) is the same everywhere.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/single_instance.hpp"

namespace tallyfox_lib::shell {

enum class ClaimAttempt {
    Claimed,  // this copy is the first: `instance` holds the claim
    Held,     // another copy holds it
    Failed,   // the claim could not be tried (see `note`)
};

class InstanceSeat {
public:
    virtual ~InstanceSeat() = default;
    // One try at the claim. Claimed sets `instance`, and `note` when later
    // starts cannot be served; Failed sets `note`.
    virtual ClaimAttempt try_claim(std::unique_ptr<RunningInstance>& instance, std::string& note) = 0;
    // Asks the copy that holds the claim to show its window; true once it
    // took the request (its answer is waited for, but a slow one still counts).
    virtual bool ask_to_show() = 0;
};

// The system's seat for `folder`, the application-data folder (which exists).
std::unique_ptr<InstanceSeat> instance_seat(const std::filesystem::path& folder);

}  // namespace tallyfox_lib::shell

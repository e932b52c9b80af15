#include "shell/single_instance.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "shell/instance_seat.hpp"

namespace tallyfox_lib::shell {

using namespace std::chrono_literals;

namespace {

// The first copy takes its claim and starts listening a moment apart, and a
// copy that is ending lets the claim go a moment after it stopped serving:
// a later start keeps trying for this long before it gives up on asking.
constexpr auto claim_patience = 5s;
constexpr auto retry_pause = 50ms;

}  // namespace

StartClaim claim_instance(const std::filesystem::path& folder) {
    StartClaim claim;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto seat = instance_seat(folder);
    const auto until = std::chrono::steady_clock::now() + claim_patience;
    while (true) {
        switch (seat->try_claim(claim.instance, claim.note)) {
            case ClaimAttempt::Claimed: claim.role = StartRole::First; return claim;
            case ClaimAttempt::Failed: claim.role = StartRole::Unchecked; return claim;
            case ClaimAttempt::Held: break;
        }
        if (seat->ask_to_show()) {
            claim.role = StartRole::Forwarded;
            return claim;
        }
        if (std::chrono::steady_clock::now() >= until) {
            // A copy holds the claim but does not answer: it still runs, so
            // this one does not start a second.
            claim.role = StartRole::Forwarded;
            claim.note = "Tallyfox 已在运行，但没有回应显示窗口的请求";
            return claim;
        }
        std::this_thread::sleep_for(retry_pause);
    }
}

}  // namespace tallyfox_lib::shell

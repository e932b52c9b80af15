/*
 * Blocks SIGTERM and SIGINT through the thread signal mask and collects them with sigwait on a
 * detached thread, so the callback runs outside other threads' work.
 */
#include "os/console.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace tallyfox_lib::os {
namespace {

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void use_binary_standard_streams() {}

void block_termination_signals() {
    const sigset_t set = termination_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void on_termination_signal(std::function<void()> on_signal) {
    std::thread([set = termination_signals(), on_signal = std::move(on_signal)] {
        int signal_number = 0;
        // Waits for one signal only: once it is handled the thread ends, and later signals stay
        // blocked and pending.
        if (sigwait(&set, &signal_number) != 0) return;
        on_signal();
    }).detach();
}

}  // namespace tallyfox_lib::os

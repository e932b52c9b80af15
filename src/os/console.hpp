#pragma once
// A console program's standard streams and the signals that end it.
#include <functional>

namespace tallyfox_lib::os {

// Standard input and output as bytes: one line ends in "\n" on every system
// (a text-mode stream on Windows would write "\r\n" and hide a read "\r").
void use_binary_standard_streams();

// Blocks the termination signals (SIGTERM, SIGINT) in the calling thread and
// in every thread it starts later: call before any thread starts. Nothing on
// Windows, which has no such signals.
void block_termination_signals();

// Runs `on_signal` on a thread of its own when a blocked termination signal
// arrives, so that no handler runs inside another thread's work. Nothing on
// Windows.
void on_termination_signal(std::function<void()> on_signal);

}  // namespace tallyfox_lib::os

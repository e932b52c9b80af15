/*
 * On Windows only switches standard input and output to binary mode; both signal calls do nothing.
 */
#include "os/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace tallyfox_lib::os {

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void block_termination_signals() {}

void on_termination_signal(std::function<void()>) {}

}  // namespace tallyfox_lib::os

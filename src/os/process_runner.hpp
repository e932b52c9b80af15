#pragma once
// Runs a hidden child process and collects its standard output. On Windows
// this is CreateProcessW with CREATE_NO_WINDOW, and only the system's own
// tools run: a bare name is looked up in the system folder, never in the
// current folder or along PATH ("powershell" names Windows PowerShell). On
// POSIX it is posix_spawnp without a shell.
#include <string>
#include <system_error>
#include <vector>

namespace tallyfox_lib::os {

struct RunOutput {
    std::string output;     // the child's standard output
    std::error_code error;  // set when the child could not be started
};

// Standard input empty; standard output returned; standard error discarded;
// waits for the child to exit. The arguments reach the child unchanged.
RunOutput run_hidden_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace tallyfox_lib::os

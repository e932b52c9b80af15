#pragma once
// Runs a hidden child process and collects its standard output: discovery's
// fallback way of asking Windows about the game client (WMIC, PowerShell)
// when the process table cannot be read in process (process_table.hpp).
//
// On Windows this is CreateProcessW with CREATE_NO_WINDOW; on Linux,
// posix_spawnp without a shell. Discovery on Linux never calls it: there are
// no such tools there, and /proc answers everything.
#include <string>
#include <string_view>
#include <vector>

#include "../lib/result.hpp"

namespace tallyfox_lib::lcu {

// The queries, exactly as discovery passes them (the argument after "/C" or
// after "-NoProfile", "-Command").
inline constexpr std::string_view kWmicCommandLineQuery =
    "wmic process where \"name='LeagueClientUx.exe'\" get CommandLine /value";
inline constexpr std::string_view kPowerShellCommandLineQuery =
    "(Get-CimInstance Win32_Process -Filter \"name='LeagueClientUx.exe'\").CommandLine";
inline constexpr std::string_view kWmicExecutablePathQuery =
    "wmic process where \"name='LeagueClientUx.exe'\" get ExecutablePath /value";
inline constexpr std::string_view kPowerShellExecutablePathQuery =
    "(Get-Process LeagueClientUx -ErrorAction SilentlyContinue).Path";

// Standard input empty; standard output returned; standard error discarded;
// waits for the child to exit. A child that cannot be started fails with the
// system's description of the error.
Result<std::string> run_hidden_process(const std::string& program, const std::vector<std::string>& args);

// One argument quoted by the Windows rules (CommandLineToArgvW reads it back
// unchanged), and a whole command line of such arguments joined by spaces.
std::string quote_windows_argument(std::string_view arg);
std::string join_windows_command_line(const std::vector<std::string>& args);

}  // namespace tallyfox_lib::lcu

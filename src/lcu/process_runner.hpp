#pragma once
// Runs a hidden child process and collects its standard output: discovery's
// way of asking the system about the game client.
//
// On Windows this is CreateProcessW with CREATE_NO_WINDOW. Linux has neither
// WMIC nor PowerShell, so there the four client queries that discovery sends
// are answered from the process table (/proc) in the form those tools print;
// a client under a Windows compatibility layer and a stand-in program named
// LeagueClientUx.exe are found that way. Any other program runs for real.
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

// What WMIC prints for "get <property> /value" through a pipe (CR CR LF line
// ends), one block per process.
std::string format_wmic_value(std::string_view property, const std::vector<std::string>& values);

#ifndef _WIN32
struct ClientProcess {
    int pid = 0;
    std::string command_line;     // argv joined the Windows way
    std::string executable_path;  // empty when it cannot be told
};

// Every process whose program file is named LeagueClientUx.exe (letter case
// ignored), by pid.
std::vector<ClientProcess> find_client_processes();
#endif

}  // namespace tallyfox_lib::lcu

#pragma once
// Finding the running game client's port and password. The process table,
// read in process, gives the client's command line and program path: the
// command line is searched first, then the lockfile beside the program. Only
// when the system refuses that read are the Windows tools asked, in their
// fixed order (the WMIC command-line query, the PowerShell command-line query,
// the lockfile beside the path those tools print); the first method that
// succeeds ends the search. When every method fails, the text lists why
// under the tools' three labels whichever way was taken.
// The methods reach the system only through DiscoveryPlatform, so the same
// logic runs on Windows, on Linux and under test.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/result.hpp"
#include "lcu/process_table.hpp"

namespace tallyfox_lib::lcu {

// The tools' queries, exactly as discovery passes them (the argument after
// "/C" or after "-NoProfile", "-Command").
inline constexpr std::string_view kWmicCommandLineQuery =
    "wmic process where \"name='LeagueClientUx.exe'\" get CommandLine /value";
inline constexpr std::string_view kPowerShellCommandLineQuery =
    "(Get-CimInstance Win32_Process -Filter \"name='LeagueClientUx.exe'\").CommandLine";
inline constexpr std::string_view kWmicExecutablePathQuery =
    "wmic process where \"name='LeagueClientUx.exe'\" get ExecutablePath /value";
inline constexpr std::string_view kPowerShellExecutablePathQuery =
    "(Get-Process LeagueClientUx -ErrorAction SilentlyContinue).Path";

class DiscoveryPlatform {
public:
    virtual ~DiscoveryPlatform() = default;

    // The running clients as list_client_processes() gives them; a failure
    // means the system refused the read, and the tools are asked instead.
    virtual Result<std::vector<ClientProcess>> client_processes() = 0;

    // Runs a hidden child with an empty standard input and waits for it to
    // exit; its standard output bytes, or the system's description of why it
    // could not be started. Exit code and standard error are not looked at.
    virtual Result<std::string> run_hidden(const std::string& program,
                                           const std::vector<std::string>& args) = 0;

    // The path with its last component removed; nothing for a bare root.
    virtual std::optional<std::string> parent_directory(const std::string& path) = 0;
    virtual std::string join(const std::string& directory, std::string_view file_name) = 0;

    // A whole file as UTF-8 text, or the system's description of the failure.
    virtual Result<std::string> read_text_file(const std::string& path) = 0;
};

// The real system: its process table, the process runner of
// os/process_runner.hpp (Windows only) and the file system.
DiscoveryPlatform& system_discovery_platform();

Result<ClientCredentials> discover_credentials(DiscoveryPlatform& platform);
Result<ClientCredentials> discover_credentials();

// The credentials in the lockfile beside the client's executable.
Result<ClientCredentials> read_lockfile(const std::string& executable_path, DiscoveryPlatform& platform);
Result<ClientCredentials> read_lockfile(const std::string& executable_path);

}  // namespace tallyfox_lib::lcu

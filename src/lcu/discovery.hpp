#pragma once
// Finding the running game client's port and password. Three methods in a
// fixed order (the WMIC command-line query, the PowerShell command-line query,
// the lockfile beside the executable); the first that succeeds ends the search.
// The methods reach the system only through DiscoveryPlatform, so the same
// logic runs on Windows, on Linux (answered from /proc) and under test.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../lib/app_state.hpp"
#include "../lib/result.hpp"

namespace tallyfox_lib::lcu {

class DiscoveryPlatform {
public:
    virtual ~DiscoveryPlatform() = default;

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

// The real system: the process runner of process_runner.hpp and the file system.
DiscoveryPlatform& system_discovery_platform();

Result<ClientCredentials> discover_credentials(DiscoveryPlatform& platform);
Result<ClientCredentials> discover_credentials();

// The credentials in the lockfile beside the client's executable.
Result<ClientCredentials> read_lockfile(const std::string& executable_path, DiscoveryPlatform& platform);
Result<ClientCredentials> read_lockfile(const std::string& executable_path);

}  // namespace tallyfox_lib::lcu

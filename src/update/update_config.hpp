#pragma once
// The update facility's configuration. Kept apart from update.hpp so that a
// program's small build-identity source compiles without the facility's other
// headers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tallyfox_lib::update {

// The largest package this program downloads, whatever a release document
// announces: a feed cannot lift it.
inline constexpr std::uint64_t package_max_bytes = std::uint64_t(512) << 20;

struct UpdateConfig {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // base64 text of a minisign public-key file
    std::string current_version;         // the program's own version
    bool https_only = true;              // release builds accept only https addresses
    // The file an install replaces; empty means the running program's own file.
    // Tests point it at a copy.
    std::filesystem::path install_target;
    // The program's own limit on a package's size (package_max_bytes); tests lower it.
    std::uint64_t max_package_bytes = package_max_bytes;
};

}  // namespace tallyfox_lib::update

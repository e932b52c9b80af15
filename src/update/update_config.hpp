#pragma once
// The update facility's configuration. Kept apart from update.hpp so that a
// program's small build-identity source compiles without the facility's other
// headers.
#include <filesystem>
#include <string>
#include <vector>

namespace tallyfox_lib::update {

struct UpdateConfig {
    std::vector<std::string> endpoints;  // feed addresses, tried in order
    std::string pubkey;                  // base64 text of a minisign public-key file
    std::string current_version;         // the program's own version
    bool https_only = true;              // release builds accept only https addresses
    // The file an install replaces; empty means the running program's own file.
    // Tests point it at a copy.
    std::filesystem::path install_target;
};

}  // namespace tallyfox_lib::update

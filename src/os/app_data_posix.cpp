/*
 * Resolves the per-user data folder on POSIX: an absolute XDG_DATA_HOME as it stands, otherwise
 * .local/share under the home folder.
 */
#include "os/app_data.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tallyfox_lib::os {

std::optional<std::filesystem::path> user_data_folder() {
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the account's home folder from the password database.
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace tallyfox_lib::os

#include "app_paths.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <shlobj.h>
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace tallyfox_lib {

std::optional<std::filesystem::path> app_data_dir() {
#ifdef _WIN32
    // Not verified: a roaming folder that does not exist yet is created with
    // ours by setup_history_path, like any other missing parent. The path
    // stays wide text: user names are often Chinese.
    PWSTR raw = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &raw) != S_OK) {
        CoTaskMemFree(raw);
        return std::nullopt;
    }
    std::filesystem::path base(raw);
    CoTaskMemFree(raw);
    return base / kAppIdentifier;
#else
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
            home = pw->pw_dir;
    }
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
#endif
}

void setup_history_path(AppState& state) {
    auto dir = app_data_dir();
    if (!dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    state.set_history_path(*dir / kHistoryFileName);
}

}  // namespace tallyfox_lib

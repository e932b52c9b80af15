#include "os/app_data.hpp"

#include <shlobj.h>
#include <windows.h>

namespace tallyfox_lib::os {

std::optional<std::filesystem::path> user_data_folder() {
    // Not verified: a roaming folder that does not exist yet is created with
    // the program's own by its caller, like any other missing parent. The
    // path stays wide text: user names are often Chinese.
    PWSTR raw = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr, &raw) != S_OK) {
        CoTaskMemFree(raw);
        return std::nullopt;
    }
    std::filesystem::path base(raw);
    CoTaskMemFree(raw);
    return base;
}

}  // namespace tallyfox_lib::os

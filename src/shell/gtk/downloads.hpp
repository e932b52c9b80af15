#pragma once
// Downloads started by the page land in the XDG download folder under a name
// that overwrites nothing (see shell/download_names.hpp).
#include <filesystem>

#include <webkit2/webkit2.h>

namespace tallyfox_lib::shell::gtk {

void connect_downloads(WebKitWebContext* context);

// The XDG download folder, or ~/Downloads.
std::filesystem::path download_dir();

}  // namespace tallyfox_lib::shell::gtk

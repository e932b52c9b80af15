#pragma once
// Downloads started by the page land in the XDG download folder under a name
// that overwrites nothing (see shell/download_names.hpp).
#include <webkit2/webkit2.h>

namespace tallyfox_lib::shell::gtk {

void connect_downloads(WebKitWebContext* context);

}  // namespace tallyfox_lib::shell::gtk

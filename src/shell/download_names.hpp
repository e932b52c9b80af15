#pragma once
// Names for files the page hands over for download (the result picture when
// the clipboard refuses it): they go to the user's download folder and never
// overwrite a file that is there.
#include <filesystem>
#include <string_view>

namespace tallyfox_lib::shell {

// A free path in `dir` for `suggested` (its last component only; an empty or
// hidden name becomes "download..."): "name.png", then "name (1).png", ...
std::filesystem::path unique_download_path(const std::filesystem::path& dir,
                                           std::string_view suggested);

}  // namespace tallyfox_lib::shell

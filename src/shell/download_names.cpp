/*
 * Picks a file name in a folder that no file holds yet, trying numbered variants of the suggested
 * name.
 */
#include "shell/download_names.hpp"

#include <string>

namespace tallyfox_lib::shell {

namespace fs = std::filesystem;

fs::path unique_download_path(const fs::path& dir, std::string_view suggested) {
    std::string name(suggested);
    // Both separators are cut, so the suggested name cannot reach outside dir.
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    // For example, ".png" becomes "download.png".
    if (name.empty() || name.front() == '.') name = "download" + name;
    const fs::path base(name);
    const std::string stem = base.stem().string();
    const std::string ext = base.extension().string();
    fs::path candidate = dir / name;
    // A dangling symlink fails exists() yet still holds the name. If a.png is taken, the next
    // tries are "a (1).png" and then "a (2).png".
    for (int n = 1; fs::exists(candidate) || fs::is_symlink(candidate); ++n) {
        candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    }
    return candidate;
}

}  // namespace tallyfox_lib::shell

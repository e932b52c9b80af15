#include "shell/page_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace tallyfox_lib::shell {

bool is_page_uri(std::string_view uri) {
    const std::string_view prefix = "tallyfox://app/";
    return uri.starts_with(prefix) || uri == page_origin;
}

const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view uri) {
    if (!is_page_uri(uri)) return nullptr;
    std::string_view path = uri.substr(std::min(uri.size(), page_origin.size()));
    path = path.substr(0, path.find_first_of("?#"));
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    // An exact, case-sensitive match; the first file with that path wins.
    for (const EmbeddedFile& f : files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
    }};
    // The last dot decides, so "app.min.js" gives ".js"; a name with no dot is served as raw
    // bytes.
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(path.substr(dot));
    // Lowercased first, so "LOGO.PNG" matches ".png".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, mime] : types) {
        if (ext == suffix) return mime;
    }
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

}  // namespace tallyfox_lib::shell

#pragma once
// The page's files, compiled into the executable and served from memory.
#include <cstddef>
#include <span>
#include <string_view>

namespace tallyfox_lib::shell {

struct EmbeddedFile {
    std::string_view path;  // relative to the page's root, '/'-separated
    std::string_view mime;
    const unsigned char* data;
    std::size_t size;
};

// Generated at build time from the page's build output and from icons/.
std::span<const EmbeddedFile> embedded_page();
std::span<const EmbeddedFile> embedded_icons();

inline constexpr std::string_view page_scheme = "tallyfox";
inline constexpr std::string_view page_origin = "tallyfox://app";

// True for addresses of the embedded page's origin (tallyfox://app/...).
bool is_page_uri(std::string_view uri);

// The file a tallyfox://app/... address names ("/" is index.html; query and
// fragment are ignored), or null for any other address.
const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view uri);

// The MIME type served for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace tallyfox_lib::shell

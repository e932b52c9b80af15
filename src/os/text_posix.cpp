/*
 * On POSIX a path is bytes, so the UTF-8 text becomes the path unchanged.
 */
#include "os/text.hpp"

namespace tallyfox_lib::os {

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

}  // namespace tallyfox_lib::os

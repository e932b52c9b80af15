#pragma once
// UTF-8, the core's text, against the system's own text for names and paths:
// UTF-16 on Windows (its calls, the web view), bytes on POSIX. Ill-formed
// input becomes U+FFFD rather than a failure: an unpaired surrogate is
// possible in another process's command line.
#include <filesystem>
#include <string>
#include <string_view>

namespace tallyfox_lib::os {

// A path given as UTF-8 text (a path another program printed, a setting).
std::filesystem::path path_from_utf8(std::string_view utf8);

#ifdef _WIN32
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);
#endif

}  // namespace tallyfox_lib::os

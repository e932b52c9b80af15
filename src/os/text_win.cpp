/*
 * Converts between UTF-8 and UTF-16 in two passes: one measures the result and one fills it.
 */
#include "os/text.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tallyfox_lib::os {

std::wstring to_wide(std::string_view utf8) {
    // Empty input returns at once, because the converter rejects a zero length.
    if (utf8.empty()) return {};
    // With no buffer, this call only returns how many UTF-16 units are needed. The string is then
    // sized to that count and filled in place.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

// The path is built from UTF-16, so Windows does not read the bytes in the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(to_wide(utf8)); }

}  // namespace tallyfox_lib::os

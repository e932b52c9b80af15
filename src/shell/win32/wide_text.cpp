/*
 * Copies a wide string the runtime allocated into an owned std::wstring and frees the original;
 * null gives an empty string.
 */
#include "shell/win32/wide_text.hpp"

#include <windows.h>
#include <objbase.h>

namespace tallyfox_lib::shell::win32 {

std::wstring take_co_string(wchar_t* text) {
    if (text == nullptr) return {};
    std::wstring out(text);
    CoTaskMemFree(text);
    return out;
}

}  // namespace tallyfox_lib::shell::win32

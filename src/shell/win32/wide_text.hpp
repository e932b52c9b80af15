#pragma once
// UTF-8 (ours) <-> UTF-16 (Windows and the web view): the system layer's
// conversions (os/text.hpp) under the names the shell's sources use. Invalid
// input becomes U+FFFD rather than a failure: these texts are shown or
// compared, never trusted.
#include <string>
#include <string_view>

#include "os/text.hpp"

namespace tallyfox_lib::shell::win32 {

using os::to_utf8;
using os::to_wide;

// Takes a string the runtime allocated with CoTaskMemAlloc and frees it.
std::wstring take_co_string(wchar_t* text);

}  // namespace tallyfox_lib::shell::win32

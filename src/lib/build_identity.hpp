#pragma once
// What makes one program build this build: its version (and, declared in
// update/update.hpp, the update configuration). Each program executable links
// its own small generated definition of these (cmake/TallyfoxProgram.cmake),
// so two builds of the program that differ only here share every other object.
// Executables that link the core library without one get the release build's.
#include <string_view>

namespace tallyfox_lib {

// "MAJOR.MINOR.PATCH", as the page's about box and the update check see it.
std::string_view program_version();

}  // namespace tallyfox_lib

#pragma once
// What makes one program build this build: its version and its update
// configuration. Each program executable compiles its own small generated
// definition of build_identity() (src/app/program.cmake) and hands the value to
// run(), so two builds of the program that differ only here share every other
// object, and no library depends on which build it ends up in.
#include <string>

#include "update/update_config.hpp"

namespace tallyfox_lib {

struct BuildIdentity {
    // "MAJOR.MINOR.PATCH", as the page's about box and the update check see it.
    std::string version;
    // The project's address (packaging/release.json), the one outside page the
    // About line's link may open, in the system's browser.
    std::string project_url;
    // Fixed when the program is built and never read from a file at run time.
    update::UpdateConfig update;
};

// Defined in the executable's generated identity source.
const BuildIdentity& build_identity();

}  // namespace tallyfox_lib

#pragma once
// The one build-time choice callers outside the system layer may make
// themselves, where a rule (not a system call) differs: path separators,
// whether Windows' own tools exist, which way an update is installed.
namespace tallyfox_lib::os {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace tallyfox_lib::os

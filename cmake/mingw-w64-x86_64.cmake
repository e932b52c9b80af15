# Cross-build for 64-bit Windows with Debian's mingw-w64 (GCC 12).
#
# Only the "-posix" compilers give std::thread, std::mutex and the rest of
# <thread> with GCC 12; the "-win32" ones lack them. Everything links statically,
# so an executable needs nothing beyond the DLLs Windows itself ships.
#
# Third-party code comes from two places, and nothing else of the build machine
# is visible:
# - the libraries scripts/install-windows-deps.sh built from Debian's source
#   packages, at the versions pinned in cmake/windows-deps.lock;
# - Debian's header-only boost/ and asio, through a staging folder that holds
#   only those (the rest of /usr/include is Linux's and must never be seen).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TALLYFOX_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TALLYFOX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLYFOX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLYFOX_MINGW_HOST}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The pinned third-party builds (see scripts/install-windows-deps.sh).
if(DEFINED ENV{TALLYFOX_WINDOWS_DEPS} AND NOT "$ENV{TALLYFOX_WINDOWS_DEPS}" STREQUAL "")
  set(TALLYFOX_WINDOWS_DEPS "$ENV{TALLYFOX_WINDOWS_DEPS}")
else()
  set(TALLYFOX_WINDOWS_DEPS /var/cache/tallyfox-windows-deps)
endif()
set(tallyfox_deps_roots "")
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/windows-deps.lock tallyfox_pins REGEX "^[a-z]")
foreach(pin IN LISTS tallyfox_pins)
  string(REGEX REPLACE "^([^ ]+) +([^ ]+).*$" "\\1-\\2" pin_folder "${pin}")
  set(pin_root ${TALLYFOX_WINDOWS_DEPS}/${pin_folder})
  if(NOT EXISTS ${pin_root}/.tallyfox-stamp)
    message(FATAL_ERROR "${pin_root} is missing: run scripts/install-windows-deps.sh")
  endif()
  list(APPEND tallyfox_deps_roots ${pin_root})
endforeach()

# Debian's boost/ and asio headers, and nothing else from /usr/include.
# The staging folder is made in every binary folder that reads this file
# (try_compile ones too), as links, so it costs nothing and cannot go stale.
set(tallyfox_staging ${CMAKE_BINARY_DIR}/windows-staging)
foreach(header IN ITEMS boost asio asio.hpp)
  if(NOT EXISTS ${tallyfox_staging}/include/${header})
    file(MAKE_DIRECTORY ${tallyfox_staging}/include)
    file(CREATE_LINK /usr/include/${header} ${tallyfox_staging}/include/${header} SYMBOLIC)
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${TALLYFOX_MINGW_HOST} ${tallyfox_deps_roots} ${tallyfox_staging})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must never hand the machine's Linux libraries to this build: it
# reads the Windows builds' .pc files only.
set(tallyfox_pc_dirs ${tallyfox_deps_roots})
list(TRANSFORM tallyfox_pc_dirs APPEND /lib/pkgconfig)
string(REPLACE ";" ":" tallyfox_pc_dirs "${tallyfox_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${tallyfox_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Tests run under wine (see cmake/WindowsTests.cmake for its set-up).
find_program(TALLYFOX_WINE wine)
if(TALLYFOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLYFOX_WINE})
endif()

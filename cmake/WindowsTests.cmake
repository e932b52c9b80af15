# Tests of the Windows build run under wine (CMAKE_CROSSCOMPILING_EMULATOR, set
# by the toolchain) in a prefix of this build folder. One fixture boots the prefix
# and keeps its server alive for the whole ctest run (scripts/wine-session.sh);
# every Windows test requires it. Use tallyfox_windows_test() for each test
# executable.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows tests need wine: run scripts/install-windows-deps.sh")
endif()
set(TALLYFOX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TALLYFOX_WINE_ENVIRONMENT
  WINEPREFIX=${TALLYFOX_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=\;winemenubuilder.exe=d" DISPLAY=)

add_test(NAME wine_session_start
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh start ${TALLYFOX_WINEPREFIX})
set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
add_test(NAME wine_session_stop
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh stop ${TALLYFOX_WINEPREFIX})
set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine)

# tallyfox_windows_test(<target>): runs a gtest executable as one test. Its cases
# are not listed one by one: listing them means running the executable, at build
# time or when ctest starts, both before the session is up; and each wine start
# costs far more than a case does.
function(tallyfox_windows_test target)
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${target} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${TALLYFOX_WINE_ENVIRONMENT}" TIMEOUT 120)
endfunction()

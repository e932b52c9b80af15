# Included right after the top-level project() of a test build (through
# CMAKE_PROJECT_tallyfox_INCLUDE) so that the whole program presents itself as
# TALLYFOX_TEST_VERSION: the update facility compares it, the page shows it.
if(NOT TALLYFOX_TEST_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "TALLYFOX_TEST_VERSION must be MAJOR.MINOR.PATCH, not '${TALLYFOX_TEST_VERSION}'")
endif()
foreach(prefix PROJECT tallyfox CMAKE_PROJECT)
  set(${prefix}_VERSION ${TALLYFOX_TEST_VERSION})
  set(${prefix}_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(${prefix}_VERSION_MINOR ${CMAKE_MATCH_2})
  set(${prefix}_VERSION_PATCH ${CMAKE_MATCH_3})
endforeach()

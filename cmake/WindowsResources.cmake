# The Windows resources of a program build (packaging/windows/tallyfox.rc.in):
# icon group 32512, the version properties and the manifest asking for
# administrator rights (the game client runs elevated there). The program and
# the tests' builds of it get the same resources, each with its own version.

include_guard(GLOBAL)

# tallyfox_add_windows_resources(<target> VERSION <x.y.z>)
function(tallyfox_add_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT TARGET ${target})
    message(FATAL_ERROR "tallyfox_add_windows_resources(${target}): bad arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "tallyfox_add_windows_resources(${target}): the version must be MAJOR.MINOR.PATCH, not '${arg_VERSION}'")
  endif()
  set(TALLYFOX_RC_VERSION ${arg_VERSION})
  set(TALLYFOX_RC_VERSION_COMMAS "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, 0")
  set(windows ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(rc ${CMAKE_BINARY_DIR}/windows_resources/${target}/tallyfox.rc)
  configure_file(${windows}/tallyfox.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
    INCLUDE_DIRECTORIES "${PROJECT_SOURCE_DIR}/icons;${windows}"
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/icons/icon.ico;${windows}/tallyfox.manifest")
  # The manifest comes from the resource script; MSVC's linker would add a second one.
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()

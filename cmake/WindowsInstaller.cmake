# The Windows installer (packaging/windows/installer.nsi), built with Debian's
# makensis. tallyfox_add_installer() packages one program file; packaging/ uses
# it for the program, tests/windows for test builds of it.

include_guard(GLOBAL)
find_program(TALLYFOX_MAKENSIS makensis)

# The installer tells a user without the WebView2 runtime the same words the
# program does, taken from the program's source when the build is configured so
# the two cannot drift apart.
set(tallyfox_runtime_header ${PROJECT_SOURCE_DIR}/src/shell/win32/webview2_runtime.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tallyfox_runtime_header})
file(READ ${tallyfox_runtime_header} tallyfox_runtime_source)
if(NOT tallyfox_runtime_source MATCHES "missing_runtime_text =[ \n]*((\"[^\"]*\"[ \n]*)+);")
  message(FATAL_ERROR "WindowsInstaller.cmake: missing_runtime_text not found in ${tallyfox_runtime_header}")
endif()
string(REGEX REPLACE "\"[ \n]*\"" "" tallyfox_runtime_text "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^\"|\"[ \n]*$" "" tallyfox_runtime_text "${tallyfox_runtime_text}")
if(tallyfox_runtime_text MATCHES "[$`]|\\\\[^n]")
  message(FATAL_ERROR "WindowsInstaller.cmake: missing_runtime_text holds characters this conversion does not handle")
endif()
string(REPLACE "\\n" "$\\n" tallyfox_runtime_text "${tallyfox_runtime_text}")
set(TALLYFOX_INSTALLER_TEXTS ${CMAKE_BINARY_DIR}/installer/texts.nsh CACHE INTERNAL "")
file(CONFIGURE OUTPUT ${TALLYFOX_INSTALLER_TEXTS}
  CONTENT "!define RUNTIME_MISSING_TEXT \"@tallyfox_runtime_text@\"\n" @ONLY)

# tallyfox_add_installer(<target> PROGRAM <file> VERSION <x.y.z> OUTPUT <file>
#                        [DEPENDS <targets or files>...] [PACKAGED_PROGRAM_VARIABLE <var>] [ALL])
# A custom target <target> that writes the installer OUTPUT holding PROGRAM as
# tallyfox.exe, with VERSION in its version resource and its Apps & features entry.
# What is packaged is a copy of PROGRAM without its debugging information and
# symbol table (a RelWithDebInfo program is six times its stripped size); the
# build's own file keeps both for the debugger. <var> is set to that copy's path, the file an
# install puts in place.
function(tallyfox_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "PROGRAM;VERSION;OUTPUT;PACKAGED_PROGRAM_VARIABLE" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_PROGRAM OR NOT arg_OUTPUT)
    message(FATAL_ERROR "tallyfox_add_installer(${target}): bad arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "tallyfox_add_installer(${target}): the version must be MAJOR.MINOR.PATCH, not '${arg_VERSION}'")
  endif()
  if(NOT TALLYFOX_MAKENSIS)
    message(FATAL_ERROR "The Windows installer needs makensis: run scripts/install-windows-deps.sh")
  endif()
  if(NOT CMAKE_STRIP)
    message(FATAL_ERROR "tallyfox_add_installer(${target}): no strip tool for this toolchain (CMAKE_STRIP)")
  endif()
  set(script ${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi)
  set(icon ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  set(packaged ${CMAKE_CURRENT_BINARY_DIR}/${target}/tallyfox.exe)
  add_custom_command(OUTPUT ${packaged}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${target}
    COMMAND ${CMAKE_STRIP} --strip-all -o ${packaged} ${arg_PROGRAM}
    DEPENDS ${arg_PROGRAM} ${arg_DEPENDS}
    COMMENT "Stripping a copy of ${arg_PROGRAM} for the installer"
    VERBATIM)
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND ${TALLYFOX_MAKENSIS} -V2 -INPUTCHARSET UTF8
            -DVERSION=${arg_VERSION} -DPROGRAM=${packaged} -DOUTFILE=${arg_OUTPUT}
            -DICON=${icon} -DTEXTS=${TALLYFOX_INSTALLER_TEXTS} ${script}
    DEPENDS ${script} ${icon} ${TALLYFOX_INSTALLER_TEXTS} ${packaged}
    COMMENT "Building the installer ${arg_OUTPUT}"
    VERBATIM)
  if(arg_PACKAGED_PROGRAM_VARIABLE)
    set(${arg_PACKAGED_PROGRAM_VARIABLE} ${packaged} PARENT_SCOPE)
  endif()
  if(arg_ALL)
    add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
  else()
    add_custom_target(${target} DEPENDS ${arg_OUTPUT})
  endif()
endfunction()

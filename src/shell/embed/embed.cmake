# tallyfox_embed_page(<target>): compiles the page (ui/dist, as the ui build
# tallyfox_ui writes it) and the program's icons into <target>, as two
# generated sources defining embedded_page() and embedded_icons()
# (shell/page_files.hpp). Every target that shows the page embeds it this way.
#
# The generator is a build-time tool: it is compiled for the build machine by
# that machine's own compiler, also in a cross build.

set(TALLYFOX_EMBED_SOURCES
  ${PROJECT_SOURCE_DIR}/src/shell/embed/embed_files.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/page_files.cpp)
set(TALLYFOX_ICON_FILES 32x32.png 128x128.png 128x128@2x.png)

# The tool, once per build: its path, and a target that makes it.
function(tallyfox_embed_tool path_var)
  if(NOT CMAKE_CROSSCOMPILING)
    if(NOT TARGET tallyfox-embed)
      add_executable(tallyfox-embed ${TALLYFOX_EMBED_SOURCES})
      target_include_directories(tallyfox-embed PRIVATE ${PROJECT_SOURCE_DIR}/src)
    endif()
    set(${path_var} $<TARGET_FILE:tallyfox-embed> PARENT_SCOPE)
    return()
  endif()
  set(tool ${CMAKE_BINARY_DIR}/tallyfox-embed-host)
  if(NOT TARGET tallyfox-embed)
    find_program(TALLYFOX_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    add_custom_command(
      OUTPUT ${tool}
      COMMAND ${TALLYFOX_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR}/src ${TALLYFOX_EMBED_SOURCES} -o ${tool}
      DEPENDS ${TALLYFOX_EMBED_SOURCES} ${PROJECT_SOURCE_DIR}/src/shell/page_files.hpp
      COMMENT "Building the embed tool for the build machine"
      VERBATIM)
    add_custom_target(tallyfox-embed DEPENDS ${tool})
  endif()
  set(${path_var} ${tool} PARENT_SCOPE)
endfunction()

function(tallyfox_embed_page target)
  tallyfox_embed_tool(tool)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded)
  file(MAKE_DIRECTORY ${gen})
  # Runs on every build; the tool rewrites a source only when the files changed.
  add_custom_target(${target}_embed
    COMMAND ${tool} ${gen}/embedded_page.cpp embedded_page ${CMAKE_BINARY_DIR}/ui-dist
    COMMAND ${tool} ${gen}/embedded_icons.cpp embedded_icons ${PROJECT_SOURCE_DIR}/icons ${TALLYFOX_ICON_FILES}
    BYPRODUCTS ${gen}/embedded_page.cpp ${gen}/embedded_icons.cpp
    COMMENT "Embedding the page and the icons into ${target}"
    VERBATIM)
  add_dependencies(${target}_embed tallyfox-embed tallyfox_ui)
  target_sources(${target} PRIVATE ${gen}/embedded_page.cpp ${gen}/embedded_icons.cpp)
  add_dependencies(${target} ${target}_embed)
endfunction()

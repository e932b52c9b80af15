# The program's build identity, and the function that makes a program executable.
#
# What differs between two builds of the program (its version, the feed addresses
# it asks for updates and the key that must have signed them) lives in one small
# generated source per program executable (src/app/build_identity.cpp.in), which
# main.cpp hands to start-up. The core, the shell and the embedded page are
# built once and shared, so a second build of the program, as the end-to-end
# update test needs, costs one tiny compilation and one link.

# The release configuration of the update facility. It is compiled into the
# program; nothing about where updates come from or who signs them is read at
# run time.
#
# The feed addresses come from packaging/release.json ("feedUrls"), where
# scripts/release.sh reads them too; the tree holds placeholders there, which
# builds for tests and the demo use as they are and a release refuses.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/release.json)
file(READ ${PROJECT_SOURCE_DIR}/packaging/release.json tallyfox_release_settings)
string(JSON tallyfox_feed_count LENGTH "${tallyfox_release_settings}" feedUrls)
set(tallyfox_feed_urls "")
if(tallyfox_feed_count GREATER 0)
  math(EXPR tallyfox_feed_last "${tallyfox_feed_count} - 1")
  foreach(i RANGE ${tallyfox_feed_last})
    string(JSON tallyfox_feed_url GET "${tallyfox_release_settings}" feedUrls ${i})
    list(APPEND tallyfox_feed_urls "${tallyfox_feed_url}")
  endforeach()
endif()
set(TALLYFOX_UPDATE_ENDPOINTS "${tallyfox_feed_urls}"
  CACHE STRING "Release feed addresses, tried in this order (default: feedUrls of packaging/release.json)")
set(TALLYFOX_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTM2NzkxNUIwNTM2RkQyRApSV1F0L1RZRlc1Rm40OFE3dmF3MExNbkJqbllSVGs1QWtwaU8yVkZVeEZBRkFSOVR1Q2xJNTljTwo="
  CACHE STRING "Base64 text of the minisign public-key file that signs every release")
# The project's address, for the About line's link (packaging/release.json; the
# page reads the same file when it is built, ui/release-settings.mjs).
string(JSON TALLYFOX_PROJECT_URL GET "${tallyfox_release_settings}" projectUrl)
if(NOT TALLYFOX_PROJECT_URL MATCHES "^https://[A-Za-z0-9.-]+(/[A-Za-z0-9._~/-]*)?$")
  message(FATAL_ERROR "packaging/release.json: projectUrl must be a plain https address, not '${TALLYFOX_PROJECT_URL}'")
endif()

option(TALLYFOX_UPDATE_ALLOW_HTTP
  "Test builds only: also accept plain http feeds and packages on 127.0.0.1" OFF)
if(TALLYFOX_UPDATE_ALLOW_HTTP)
  message(WARNING "TALLYFOX_UPDATE_ALLOW_HTTP is ON: this is a test build, never ship it")
endif()

# tallyfox_build_identity(<name> VERSION <x.y.z> ENDPOINTS <address>... PUBKEY <base64>
#                         [ALLOW_HTTP] OUTPUT_VARIABLE <var>)
# Writes the identity source of one program build and sets <var> to its path.
# A configuration that could never work, or that a release must not have, is
# refused here, when the build is configured, rather than when a user updates:
# without ALLOW_HTTP every feed address must be https.
function(tallyfox_build_identity name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALLOW_HTTP" "VERSION;PUBKEY;OUTPUT_VARIABLE" "ENDPOINTS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_OUTPUT_VARIABLE)
    message(FATAL_ERROR "tallyfox_build_identity(${name}): bad arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT name MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "tallyfox_build_identity: not a name: '${name}'")
  endif()
  if(NOT arg_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${name}: the version must be MAJOR.MINOR.PATCH, not '${arg_VERSION}'")
  endif()
  if(NOT arg_ENDPOINTS)
    message(FATAL_ERROR "${name}: no update feed address (TALLYFOX_UPDATE_ENDPOINTS is empty)")
  endif()
  set(literals "")
  foreach(endpoint IN LISTS arg_ENDPOINTS)
    # The character set also keeps the address a plain C++ string literal.
    if(NOT endpoint MATCHES "^https?://[A-Za-z0-9._~:/?#@!$&'()*+,=%-]+$")
      message(FATAL_ERROR "${name}: TALLYFOX_UPDATE_ENDPOINTS: not an address: ${endpoint}")
    endif()
    if(NOT endpoint MATCHES "^https://" AND NOT arg_ALLOW_HTTP)
      message(FATAL_ERROR "${name}: TALLYFOX_UPDATE_ENDPOINTS: only https addresses are accepted: ${endpoint}")
    endif()
    string(APPEND literals "            \"${endpoint}\",\n")
  endforeach()
  string(LENGTH "${arg_PUBKEY}" pubkey_length)
  if(NOT arg_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT pubkey_length EQUAL 152)
    message(FATAL_ERROR "${name}: TALLYFOX_UPDATE_PUBKEY must be the 152-character base64 text of a minisign public-key file")
  endif()

  set(TALLYFOX_IDENTITY_NAME ${name})
  set(TALLYFOX_IDENTITY_VERSION ${arg_VERSION})
  set(TALLYFOX_IDENTITY_ENDPOINT_LITERALS "${literals}")
  set(TALLYFOX_IDENTITY_PUBKEY ${arg_PUBKEY})
  set(TALLYFOX_IDENTITY_PROJECT_URL ${TALLYFOX_PROJECT_URL})
  if(arg_ALLOW_HTTP)
    set(TALLYFOX_IDENTITY_HTTPS_ONLY false)
  else()
    set(TALLYFOX_IDENTITY_HTTPS_ONLY true)
  endif()
  set(out ${CMAKE_BINARY_DIR}/build_identity/${name}/build_identity.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/build_identity.cpp.in ${out} @ONLY)
  set(${arg_OUTPUT_VARIABLE} ${out} PARENT_SCOPE)
endfunction()

# tallyfox_add_program(<target> VERSION <x.y.z> ENDPOINTS <address>... PUBKEY <base64>
#                      [ALLOW_HTTP])
# The desktop program as an executable with the given identity: main.cpp and the
# identity source are its only own objects; everything else is the shared build.
function(tallyfox_add_program target)
  tallyfox_build_identity(${target} ${ARGN} OUTPUT_VARIABLE identity_source)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/app/main.cpp ${identity_source})
  target_link_libraries(${target} PRIVATE tallyfox_app)
  # A GUI-subsystem program on Windows: no console window opens with it.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
endfunction()

# The release identity's arguments, for the program and for the tests that
# check the configuration a release ships with.
if(TALLYFOX_UPDATE_ALLOW_HTTP)
  set(release_allow_http ALLOW_HTTP)
else()
  set(release_allow_http "")
endif()
set(TALLYFOX_RELEASE_IDENTITY
  VERSION ${PROJECT_VERSION}
  ENDPOINTS ${TALLYFOX_UPDATE_ENDPOINTS}
  PUBKEY ${TALLYFOX_UPDATE_PUBKEY}
  ${release_allow_http})
unset(release_allow_http)

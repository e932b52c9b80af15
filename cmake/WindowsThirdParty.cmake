# Third-party libraries of the Windows build (cmake/mingw-w64-x86_64.cmake finds
# them). They are offered under the same target names as on Linux, so a part's
# CMakeLists.txt links Boost::json, CURL::libcurl, PkgConfig::SODIUM and
# GTest::gtest_main alike on both.

# Debian's boost/ and asio headers, through the toolchain's staging folder: on
# Linux they sit in /usr/include, which every target sees; here every target
# sees the staging folder.
find_path(TALLYFOX_BOOST_INCLUDE boost/json/src.hpp REQUIRED)
find_path(TALLYFOX_ASIO_INCLUDE asio.hpp REQUIRED)
include_directories(SYSTEM ${TALLYFOX_BOOST_INCLUDE} ${TALLYFOX_ASIO_INCLUDE})

add_library(tallyfox_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/boost_json.cpp)
target_compile_definitions(tallyfox_boost_json PUBLIC BOOST_ALL_NO_LIB BOOST_JSON_NO_LIB)
target_compile_options(tallyfox_boost_json PRIVATE -w)
add_library(Boost::json ALIAS tallyfox_boost_json)

# OpenSSL is the TLS stack on Windows as on Linux: the client's endpoint is
# checked against our pinned roots with the same code and the same results
# (Schannel cannot match the client's IP:127.0.0.1). The update download asks
# libcurl for the system's roots instead (CURLSSLOPT_NATIVE_CA).
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
# libcurl's own CMake package: it carries CURL_STATICLIB and the Windows system
# libraries a static libcurl needs.
find_package(CURL REQUIRED CONFIG)
# libsodium under the name pkg-config gives it on Linux. A static libsodium
# built by GCC needs no SODIUM_STATIC: only MSVC builds mark its symbols dllimport.
find_path(TALLYFOX_SODIUM_INCLUDE sodium.h REQUIRED)
find_library(TALLYFOX_SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${TALLYFOX_SODIUM_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TALLYFOX_SODIUM_INCLUDE})

if(TALLYFOX_BUILD_TESTS)
  # Debian's googletest sources, built for Windows with the rest; they name
  # their targets GTest::gtest_main and so on themselves.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsTests.cmake)
endif()

# Builds the two test variants of the program for the end-to-end update test:
# versions 0.1.2 and 0.1.3 of the real program, whose feed addresses point at
# 127.0.0.1:PORT and whose trusted key is a key pair made here for the test.
# Run with cmake -P and: SOURCE_DIR WORK_DIR BUILD_TYPE PORT MINISIGN.
foreach(required SOURCE_DIR WORK_DIR BUILD_TYPE PORT MINISIGN)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build_variants.cmake needs -D${required}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})

# Kept between runs: a new key would change both builds and force full rebuilds.
if(NOT EXISTS ${WORK_DIR}/key.pub OR NOT EXISTS ${WORK_DIR}/key.sec)
  file(REMOVE ${WORK_DIR}/key.pub ${WORK_DIR}/key.sec)
  execute_process(COMMAND ${MINISIGN} -G -W -p ${WORK_DIR}/key.pub -s ${WORK_DIR}/key.sec
                  INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign -G failed: ${rc}")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${WORK_DIR}/key.pub OUTPUT_VARIABLE pubkey RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "base64 failed: ${rc}")
endif()

foreach(version 0.1.2 0.1.3)
  set(build ${WORK_DIR}/build-${version})
  file(WRITE ${WORK_DIR}/cache-${version}.cmake "
set(CMAKE_BUILD_TYPE \"${BUILD_TYPE}\" CACHE STRING \"\")
set(TALLYFOX_BUILD_TESTS OFF CACHE BOOL \"\")
set(TALLYFOX_BUILD_BENCH OFF CACHE BOOL \"\")
set(TALLYFOX_UPDATE_ALLOW_HTTP ON CACHE BOOL \"\")
set(TALLYFOX_UPDATE_ENDPOINTS \"http://127.0.0.1:${PORT}/first/latest.json;http://127.0.0.1:${PORT}/latest.json\" CACHE STRING \"\")
set(TALLYFOX_UPDATE_PUBKEY \"${pubkey}\" CACHE STRING \"\")
set(TALLYFOX_TEST_VERSION \"${version}\" CACHE STRING \"\")
set(CMAKE_PROJECT_tallyfox_INCLUDE \"${CMAKE_CURRENT_LIST_DIR}/version_override.cmake\" CACHE FILEPATH \"\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G Ninja
                          -C ${WORK_DIR}/cache-${version}.cmake
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${version} test build failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target tallyfox -j2
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${version} test build failed")
  endif()
endforeach()

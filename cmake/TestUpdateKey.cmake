# tallyfox_test_update_key(<key-path-without-suffix> <pubkey-variable>)
# A minisign key pair for test builds of the program, made in the build tree when
# it is missing and kept between configurations (a new key would relink every
# test build that trusts it); no program the project ships trusts it. minisign
# -W: no password, as the tests sign unattended. Sets <pubkey-variable> to the
# base64 text of the public-key file, as tallyfox_add_program's PUBKEY takes it.
include_guard(GLOBAL)
find_program(TALLYFOX_MINISIGN minisign REQUIRED)

function(tallyfox_test_update_key key out_pubkey)
  if(NOT EXISTS ${key}.pub OR NOT EXISTS ${key}.sec)
    file(REMOVE ${key}.pub ${key}.sec)
    execute_process(COMMAND ${TALLYFOX_MINISIGN} -G -W -p ${key}.pub -s ${key}.sec
                    INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "minisign -G failed for the test key ${key}: ${rc}")
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key}.pub ${key}.sec)
  execute_process(COMMAND base64 -w0 ${key}.pub OUTPUT_VARIABLE pubkey RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "base64 of the test key ${key}.pub failed: ${rc}")
  endif()
  set(${out_pubkey} ${pubkey} PARENT_SCOPE)
endfunction()

# Runs PROGRAM check -j 1 NAME.pxf in a fresh directory WORK holding a copy
# of INPUT as NAME.pxf (no file when INPUT is empty) and compares standard
# output with EXPECTED.out and the exit status with EXPECTED.status.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(NOT INPUT STREQUAL "")
  configure_file(${INPUT} ${WORK}/${NAME}.pxf COPYONLY)
endif()
separate_arguments(launcher UNIX_COMMAND "${LAUNCHER}")
execute_process(COMMAND ${launcher} ${PROGRAM} check -j 1 ${NAME}.pxf
  WORKING_DIRECTORY ${WORK}
  OUTPUT_FILE ${WORK}/stdout
  ERROR_VARIABLE err
  RESULT_VARIABLE status)
file(STRINGS ${EXPECTED}.status expected_status LIMIT_COUNT 1)
if(NOT status STREQUAL expected_status)
  message(SEND_ERROR "exit status: expected '${expected_status}', got '${status}'")
endif()
if(NOT err STREQUAL "")
  message(SEND_ERROR "standard error: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED}.out ${WORK}/stdout
  RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "standard output differs from ${EXPECTED}.out; see ${WORK}/stdout")
endif()

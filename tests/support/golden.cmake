# Runs PROGRAM ARGUMENTS (through LAUNCHER, an emulator, when given) in a
# fresh directory WORK on a copy of INPUT named FILE_NAME (i01f0005.pxf when
# not given; no file when INPUT is empty) and compares its standard output
# with EXPECTED.out, its standard error with EXPECTED.err (empty when there
# is none) and its exit status with EXPECTED.status (0 when there is none),
# byte for byte.
if(NOT DEFINED FILE_NAME)
  set(FILE_NAME i01f0005.pxf)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(NOT INPUT STREQUAL "")
  configure_file(${INPUT} ${WORK}/${FILE_NAME} COPYONLY)
endif()
separate_arguments(launcher UNIX_COMMAND "${LAUNCHER}")
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND ${launcher} ${PROGRAM} ${arguments}
  WORKING_DIRECTORY ${WORK}
  OUTPUT_FILE ${WORK}/stdout
  ERROR_FILE ${WORK}/stderr
  RESULT_VARIABLE status)

# The emulator reports a guest's fatal signal in a line of its own.
if(NOT LAUNCHER STREQUAL "")
  file(READ ${WORK}/stderr err)
  string(REGEX REPLACE "qemu: uncaught target signal [^\n]*\n" "" err "${err}")
  file(WRITE ${WORK}/stderr "${err}")
endif()

set(expected_status 0)
if(EXISTS ${EXPECTED}.status)
  file(STRINGS ${EXPECTED}.status expected_status LIMIT_COUNT 1)
endif()
if(NOT status STREQUAL expected_status)
  message(FATAL_ERROR "exit status: expected '${expected_status}', got '${status}'")
endif()

set(failed FALSE)
foreach(stream stdout stderr)
  if(stream STREQUAL stdout)
    set(want ${EXPECTED}.out)
  else()
    set(want ${EXPECTED}.err)
  endif()
  if(NOT EXISTS ${want})
    file(WRITE ${WORK}/empty "")
    set(want ${WORK}/empty)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${want} ${WORK}/${stream}
    RESULT_VARIABLE differs)
  if(differs)
    message(SEND_ERROR "${stream} differs from ${want}; see ${WORK}/${stream}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "report differs")
endif()

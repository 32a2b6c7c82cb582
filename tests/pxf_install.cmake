# Installs BUILD into WORK/prefix and checks pxf there: the program beside
# vorne_pxf, and its manual beside vorne_pxf(1), which renders without
# warnings.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(page ${prefix}/share/man/man1/pxf.1)
foreach(installed ${prefix}/bin/pxf ${page} ${prefix}/share/man/man1/vorne_pxf.1)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
separate_arguments(launcher UNIX_COMMAND "${LAUNCHER}")
execute_process(COMMAND ${launcher} ${prefix}/bin/pxf check -j 1 ${SAMPLE}
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "1 file: 0 with errors, 0 with warnings only\n")
  message(FATAL_ERROR "the installed pxf check of the sample: ${status}\n${out}")
endif()
execute_process(COMMAND groff -man -ww -z ${page}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z: ${status}\n${out}${err}")
endif()
execute_process(COMMAND man -l ${page}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "EXIT STATUS")
  message(FATAL_ERROR "man -l: ${status}\n${err}")
endif()

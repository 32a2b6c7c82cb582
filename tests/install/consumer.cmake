# Configures and builds the consumer project SOURCE in WORK against the
# reader installed in PREFIX, found as VIA says, runs its programs on SAMPLE
# and compares their output with EXPECTED and EXPECTED_FILE (each line of
# the second program after the file's name).  A VIA ending in -static must give a
# program that holds the reader itself, any other one that loads
# libpxf.so.1.  UNPACKED: PREFIX is not the prefix the reader was installed
# under (a package unpacked into a folder).
file(REMOVE_RECURSE ${WORK})
if(VIA MATCHES "^pkg-config")
  # pxf.pc alone: no CMake search path that could find the CMake package.
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(search "")
  # A tree unpacked away from the prefix its pxf.pc names.
  if(UNPACKED)
    list(APPEND search -DPKG_CONFIG_ARGN=--define-variable=prefix=${PREFIX})
  endif()
else()
  set(search -DCMAKE_PREFIX_PATH=${PREFIX})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DPXF_VIA=${VIA} ${search}
    -DCMAKE_CXX_COMPILER=${CXX}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer (${VIA}) failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer (${VIA}) failed:\n${out}")
endif()

# The program on pxf::File opens two files: the sample, twice.
get_filename_component(sample_name ${SAMPLE} NAME)
set(EXPECTED_FILE "${sample_name}: ${EXPECTED_FILE}\n${sample_name}: ${EXPECTED_FILE}")
foreach(program consumer consumer_file)
  if(program STREQUAL "consumer")
    set(arguments ${SAMPLE})
    set(expected "${EXPECTED}")
  else()
    set(arguments ${SAMPLE} ${SAMPLE})
    set(expected "${EXPECTED_FILE}")
  endif()
  execute_process(COMMAND ${WORK}/${program} ${arguments}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${expected}\n" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${program} (${VIA}) printed '${out}' '${err}', status ${status}; expected '${expected}'")
  endif()

  execute_process(COMMAND readelf -d ${WORK}/${program} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  string(FIND "${dynamic}" "[libpxf.so.1]" at)
  if(NOT VIA MATCHES "-static$" AND at EQUAL -1)
    message(FATAL_ERROR "${program} (${VIA}) does not load libpxf.so.1")
  elseif(VIA MATCHES "-static$" AND NOT at EQUAL -1)
    message(FATAL_ERROR "${program} (${VIA}) loads libpxf.so.1")
  endif()
endforeach()

# Installs BUILD into WORK/prefix (libraries in LIBDIR) and checks what is
# there: the programs (pxf where WITH_PXF is set), their manuals, and the
# reader with its two public headers.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(program ${prefix}/bin/vorne_pxf)
set(pages ${prefix}/share/man/man1/vorne_pxf.1.gz)
set(programs ${program})
if(WITH_PXF)
  list(APPEND pages ${prefix}/share/man/man1/pxf.1.gz)
  list(APPEND programs ${prefix}/bin/pxf)
endif()
foreach(installed ${programs} ${pages} ${prefix}/include/pxf/pxf.h ${prefix}/include/pxf/format.h ${prefix}/include/pxf/report_rules.h ${prefix}/include/pxf/file.h ${prefix}/include/pxf/walk.h
    ${prefix}/include/pxf/statistics.h ${prefix}/include/pxf/quality.h
    ${prefix}/include/pxf/combine.h
    ${prefix}/include/pxf/calibrate.h
    ${prefix}/include/pxf/table.h ${prefix}/include/pxf/keyword_maps.h ${prefix}/include/pxf/reduce.h ${prefix}/include/pxf/findings.h ${prefix}/include/pxf/pixel_type.h
    ${prefix}/${LIBDIR}/libpxf.a ${prefix}/${LIBDIR}/libpxf.so
    ${prefix}/${LIBDIR}/pkgconfig/pxf.pc ${prefix}/${LIBDIR}/pkgconfig/pxf-shared.pc
    ${prefix}/${LIBDIR}/cmake/pxf/pxf-config.cmake)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# The private headers stay in the tree.
file(GLOB_RECURSE headers RELATIVE ${prefix} ${prefix}/*.h)
# The public headers are those under the include/pxf/ of each layer of
# libpxf, no more (the catalogue is the command's and Python's alone).
set(public)
foreach(layer format report reader science)
  file(GLOB layer_headers RELATIVE ${SOURCE}/libpxf ${SOURCE}/libpxf/${layer}/include/pxf/*.h)
  list(APPEND public ${layer_headers})
endforeach()
list(TRANSFORM public REPLACE "^[a-z]+/include/" "include/")
list(SORT public)
list(SORT headers)
if(NOT headers STREQUAL public)
  message(FATAL_ERROR "installed headers: ${headers}, not the public ones: ${public}")
endif()

file(MAKE_DIRECTORY ${WORK}/run)
configure_file(${SAMPLE} ${WORK}/run/i01f0005.pxf COPYONLY)
separate_arguments(launcher UNIX_COMMAND "${LAUNCHER}")
execute_process(COMMAND ${launcher} ${program} WORKING_DIRECTORY ${WORK}/run
  OUTPUT_FILE ${WORK}/run/stdout RESULT_VARIABLE status)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${WORK}/run/stdout
  RESULT_VARIABLE differs)
if(NOT status EQUAL 0 OR differs)
  message(FATAL_ERROR "the installed program's report differs (status ${status}); see ${WORK}/run/stdout")
endif()

if(WITH_PXF)
  execute_process(COMMAND ${launcher} ${prefix}/bin/pxf check -j 1 ${SAMPLE}
    OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "1 file: 0 with errors, 0 with warnings only\n")
    message(FATAL_ERROR "the installed pxf check of the sample: ${status}\n${out}")
  endif()
  # An export loads its writer from the installed library folder.
  foreach(out minimum.png minimum.fits)
    file(REMOVE ${WORK}/${out})
    execute_process(COMMAND ${launcher} ${prefix}/bin/pxf export ${SAMPLE} --min -o ${WORK}/${out}
      ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT EXISTS ${WORK}/${out})
      message(FATAL_ERROR "the installed pxf export of the sample to ${out}: ${status}\n${err}")
    endif()
  endforeach()
endif()

# The Python package, under the prefix in the interpreter's site folder,
# imported from there.
if(PYTHON_DIR)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1
      ${PYTHON} -c "import pxf; print(pxf.__file__, pxf.read('${SAMPLE}', 2)[0, 0])"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${prefix}/${PYTHON_DIR}/pxf/__init__.py 3000\n")
    message(FATAL_ERROR "the installed Python package on the sample: ${status}\n${out}${err}")
  endif()
endif()

foreach(page ${pages})
  get_filename_component(name ${page} NAME_WE)
  execute_process(COMMAND gzip -dc ${page} OUTPUT_FILE ${WORK}/${name}.1 COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND groff -man -ww -z ${WORK}/${name}.1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "groff -man -ww -z ${page}: ${status}\n${out}${err}")
  endif()
  execute_process(COMMAND man -l ${page}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man -l ${page}: ${status}\n${err}")
  endif()
endforeach()

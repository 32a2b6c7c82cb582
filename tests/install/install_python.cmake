# make install PREFIX=$HOME/.local, as the README shows it, with HOME a
# temporary folder: the package must land where PYTHON looks for that
# prefix, so that it imports with no PYTHONPATH from anywhere; and for a
# prefix that PYTHON does not search, the install says so and where.
file(REMOVE_RECURSE ${WORK})
set(home ${WORK}/home)
file(MAKE_DIRECTORY ${home} ${WORK}/elsewhere)

execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=PYTHONUSERBASE
    ${CMAKE_COMMAND} --install ${BUILD} --prefix ${home}/.local --component python
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install into ${home}/.local: ${status}\n${out}${err}")
endif()
set(said "${out}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=PYTHONPATH --unset=PYTHONUSERBASE
    --unset=PYTHONNOUSERSITE PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} -c "import pxf; print(pxf.__file__.startswith('${home}/.local/'), pxf.read('${SAMPLE}', 2)[0, 0])"
  WORKING_DIRECTORY ${WORK}/elsewhere
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "True 3000\n")
  message(FATAL_ERROR "import pxf after an install into ${home}/.local: ${status}\n${out}${err}")
endif()
# xarray finds the engine "pxf" in the metadata installed beside the package.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} --unset=PYTHONPATH --unset=PYTHONUSERBASE
    --unset=PYTHONNOUSERSITE PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} -c "import xarray; print(xarray.open_dataset('${SAMPLE}', engine='pxf').pixels.shape)"
  WORKING_DIRECTORY ${WORK}/elsewhere
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "(2, 30, 40)\n")
  message(FATAL_ERROR "xarray's engine pxf after an install into ${home}/.local: ${status}\n${out}${err}")
endif()
if(NOT said MATCHES "where ${PYTHON} looks\n")
  message(FATAL_ERROR "the install into ${home}/.local does not say where the package went:\n${said}")
endif()

set(other ${WORK}/other)
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home}
    ${CMAKE_COMMAND} --install ${BUILD} --prefix ${other} --component python
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "does not look: import it with PYTHONPATH=(${other}/[^\n]*)\n")
  message(FATAL_ERROR "install into ${other}: ${status}\n${out}${err}")
endif()
set(site ${CMAKE_MATCH_1})
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} PYTHONPATH=${site} PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} -c "import pxf; print(pxf.__file__)"
  WORKING_DIRECTORY ${WORK}/elsewhere
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "${site}/pxf/__init__.py\n")
  message(FATAL_ERROR "import pxf with PYTHONPATH=${site}: ${status}\n${out}${err}")
endif()

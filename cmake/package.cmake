# `cpack` (make package): Debian's usual split of what cmake/install.cmake
# installs.  The version is the project's; the runtime package is named
# after the library's SONAME.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Vorne PXF developers <pxf@vorne.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE vorne-pxf)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(PXF_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()

set(runtime_package libpxf${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# dpkg runs ldconfig for the library through this trigger.  CPack also
# writes a postinst and a postrm that call it, which lintian warns about;
# replacing them would need empty scripts, another warning.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "reader for PXF image files
The PXF reader library: the 37-line text header of a PXF file, parsed into
its fields, and its 8-, 16- or 32-bit images, decoded pixel by pixel.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpxf-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION}), libf2c2-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "reader for PXF image files (development files)
The header pxf/pxf.h, the static library, the CMake package (pxf::pxf) and
the pkg-config file pxf.pc of the PXF reader library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vorne-pxf)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
# pxf sheet copies these libraries into the pages it writes.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libjs-jquery, libjs-jquery-datatables, libjs-chart.js")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "tools for PXF image files
vorne_pxf prints the header of a PXF image file and a few pixels of its
first two images and of their per-pixel minimum.")

# The extension is built for one version of Debian's python3, whose numpy
# it imports.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pxf)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${PXF_PYTHON_DEPENDS}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Python package for PXF image files
import pxf: the header of a PXF image file as a mapping and its images as
numpy arrays in their own type, read with the GIL released from any number
of threads, memory-mapped, or stacked lazily from many files as a dask
array (pxf.dask, with python3-dask, which also tables, checks and exports
many files as dask tasks); xarray opens a file with the engine pxf (with
python3-xarray).")

# Every package carries the copyright and changelog Debian asks for; they
# are installed only when packaging.
configure_file(packaging/changelog.in changelog @ONLY)
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/changelog COMMAND_ERROR_IS_FATAL ANY)
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  install(FILES packaging/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)

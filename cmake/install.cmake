# What `cmake --install` puts in place, in three components that become the
# Debian packages: runtime (the shared reader), dev (the static reader, the
# header, the CMake package and pxf.pc) and tools (the programs and their
# manual pages).
include(CMakePackageConfigHelpers)

install(TARGETS pxf_shared pxf EXPORT pxf-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
foreach(layer format report reader science)
  install(DIRECTORY libpxf/${layer}/include/pxf DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endforeach()

# find_package(pxf 1 CONFIG): pxf::pxf is the shared reader, pxf::pxf_static
# the static one.
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pxf)
install(EXPORT pxf-targets NAMESPACE pxf:: DESTINATION ${cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/pxf-config.cmake.in pxf-config.cmake
  INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(pxf-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pxf-config.cmake ${PROJECT_BINARY_DIR}/pxf-config-version.cmake
  DESTINATION ${cmake_dir} COMPONENT dev)

# pxf.pc (and pxf-shared.pc, which it requires) names the prefix it is installed under, as Debian's own .pc files
# do, so that pkg-config drops the system folders: it is written at install
# time, when `cmake --install --prefix` or CPack has set the prefix.  A
# consumer of a tree unpacked elsewhere gives pkg-config its prefix
# (--define-variable=prefix=DIR).
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(CODE "
  set(PXF_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PXF_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(PXF_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
  set(PXF_PC_VERSION ${PROJECT_VERSION})
  foreach(pc pxf pxf-shared)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/\${pc}.pc.in ${PROJECT_BINARY_DIR}/\${pc}.pc @ONLY)
    file(INSTALL ${PROJECT_BINARY_DIR}/\${pc}.pc DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${pc_dir}\")
  endforeach()
" COMPONENT dev)

# pxf_install_program(TARGET PAGE): the program and its manual page,
# compressed as Debian wants it (man reads it either way).
function(pxf_install_program target page)
  get_filename_component(name ${page} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${page} VERBATIM)
  add_custom_target(${target}_manual DEPENDS ${compressed})
  add_dependencies(${target} ${target}_manual)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()

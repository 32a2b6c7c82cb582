# What `cmake --install` puts in place, in three components that become the
# Debian packages: runtime (the shared reader), dev (the static reader, the
# header, the CMake package and pxf.pc) and tools (the programs and their
# manual pages).
include(CMakePackageConfigHelpers)

install(TARGETS pxf_shared pxf EXPORT pxf-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES pxf.h libpxf/include/pxf/file.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pxf COMPONENT dev)

# find_package(pxf 1 CONFIG): pxf::pxf is the shared reader, pxf::pxf_static
# the static one.
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pxf)
install(EXPORT pxf-targets NAMESPACE pxf:: DESTINATION ${cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/pxf-config.cmake.in pxf-config.cmake
  INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(pxf-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pxf-config.cmake ${PROJECT_BINARY_DIR}/pxf-config-version.cmake
  DESTINATION ${cmake_dir} COMPONENT dev)

# pxf.pc finds the prefix from its own place, so that it holds wherever the
# tree is installed (a package, a --prefix, a DESTDIR).
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_prefix /root/${pc_dir} /root)
string(REGEX REPLACE "/$" "" pc_prefix ${pc_prefix})
configure_file(cmake/pxf.pc.in pxf.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pxf.pc DESTINATION ${pc_dir} COMPONENT dev)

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

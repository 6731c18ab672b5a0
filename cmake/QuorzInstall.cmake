# Installs libquorz, its headers, a CMake package (find_package(quorz)) and a
# pkg-config file (pkg-config --libs quorz).
include(CMakePackageConfigHelpers)

# Applications link quorz::quorz (shared) or quorz::quorz_static.
set_target_properties(quorz_shared PROPERTIES EXPORT_NAME quorz)
set_target_properties(quorz_static PROPERTIES EXPORT_NAME quorz_static)
install(TARGETS quorz_shared quorz_static EXPORT quorzTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorz DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT quorzTargets NAMESPACE quorz:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorz)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorzConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/quorzConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorz)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quorzConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorzConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/quorzConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quorz)

set(QUORZ_PC_EI_LIBRARY ${ERLANG_EI_LIBRARY})
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorz.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quorz.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quorz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

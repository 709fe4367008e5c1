# Installation: public headers, the two shared libraries, a CMake package (find_package(JOVZip)
# gives JOVZip::JOVZip and JOVZip::JOVCommon) and a pkg-config file (jovzip.pc).
# The internal static pieces (jovlzma, jovzip_objects) are linked privately into the shared
# library and never appear in the exported interface.
include(CMakePackageConfigHelpers)

set(JOVZIP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/JOVZip CACHE STRING
    "Installation folder of the CMake package files, relative to the prefix")
mark_as_advanced(JOVZIP_CMAKE_DIR)

# Installed into a private prefix, libJOVZip must still find libJOVCommon beside it.
set_target_properties(JOVZip PROPERTIES INSTALL_RPATH "$ORIGIN")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/jovzip/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jovzip
        COMPONENT Development
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/common/include/jovcommon/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jovcommon
        COMPONENT Development
        FILES_MATCHING PATTERN "*.h")

install(TARGETS JOVZip JOVCommon
        EXPORT JOVZipTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
        )

install(EXPORT JOVZipTargets
        NAMESPACE JOVZip::
        FILE JOVZipTargets.cmake
        DESTINATION ${JOVZIP_CMAKE_DIR}
        COMPONENT Development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/JOVZipConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/JOVZipConfig.cmake
                              INSTALL_DESTINATION ${JOVZIP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/JOVZipConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/JOVZipConfig.cmake ${PROJECT_BINARY_DIR}/JOVZipConfigVersion.cmake
        DESTINATION ${JOVZIP_CMAKE_DIR}
        COMPONENT Development)

# jovzip.pc is written at install time so that its paths follow `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_jovzip_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_jovzip_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_jovzip_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(_jovzip_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
install(CODE "
  set(JOVZIP_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(JOVZIP_PC_LIBDIR [[${_jovzip_pc_libdir}]])
  set(JOVZIP_PC_INCLUDEDIR [[${_jovzip_pc_includedir}]])
  set(JOVZIP_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/jovzip.pc.in]] [[${PROJECT_BINARY_DIR}/jovzip.pc]] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/jovzip.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)
unset(_jovzip_pc_libdir)
unset(_jovzip_pc_includedir)

# Installation: public headers, the two shared libraries, a CMake package (find_package(JOVZip)
# gives JOVZip::JOVZip and JOVZip::JOVCommon) and a pkg-config file (jovzip.pc). A Qt 6 build
# installs the same under Qt 6 names (libJOVZip-Qt6, find_package(JOVZip-Qt6), jovzip-qt6.pc,
# headers in include/JOVZip-Qt6/), so one prefix holds both builds without a shared file; the
# targets keep their names, so a caller changes only the package it asks for.
# The internal static pieces (jovlzma, jovzip_objects) are linked privately into the shared
# library and never appear in the exported interface.
include(CMakePackageConfigHelpers)

set(JOVZIP_PACKAGE JOVZip${JOVZIP_QT_SUFFIX})
set(JOVZIP_PC_NAME jovzip${JOVZIP_QT_SUFFIX_LOWER})
# Given with -DJOVZIP_CMAKE_DIR=... to install the package files elsewhere.
if(NOT DEFINED JOVZIP_CMAKE_DIR)
  set(JOVZIP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${JOVZIP_PACKAGE})
endif()

# Installed into a private prefix, libJOVZip must still find libJOVCommon beside it.
set_target_properties(JOVZip PROPERTIES INSTALL_RPATH "$ORIGIN")
# Which Qt an imported JOVZip::JOVZip was built on, for the package file's check.
set_target_properties(JOVZip PROPERTIES JOVZIP_QT_MAJOR_VERSION ${JOVZIP_QT_MAJOR_VERSION})
set_property(TARGET JOVZip APPEND PROPERTY EXPORT_PROPERTIES JOVZIP_QT_MAJOR_VERSION)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/jovzip/
        DESTINATION ${JOVZIP_INSTALL_INCLUDEDIR}/jovzip
        COMPONENT Development
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/common/include/jovcommon/
        DESTINATION ${JOVZIP_INSTALL_INCLUDEDIR}/jovcommon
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
        FILE ${JOVZIP_PACKAGE}Targets.cmake
        DESTINATION ${JOVZIP_CMAKE_DIR}
        COMPONENT Development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/JOVZipConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/${JOVZIP_PACKAGE}Config.cmake
                              INSTALL_DESTINATION ${JOVZIP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${JOVZIP_PACKAGE}ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${JOVZIP_PACKAGE}Config.cmake ${PROJECT_BINARY_DIR}/${JOVZIP_PACKAGE}ConfigVersion.cmake
        DESTINATION ${JOVZIP_CMAKE_DIR}
        COMPONENT Development)

# jovzip.pc (jovzip-qt6.pc) is written at install time so that its paths follow `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_jovzip_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_jovzip_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${JOVZIP_INSTALL_INCLUDEDIR}")
  set(_jovzip_pc_includedir "${JOVZIP_INSTALL_INCLUDEDIR}")
else()
  set(_jovzip_pc_includedir "\${prefix}/${JOVZIP_INSTALL_INCLUDEDIR}")
endif()
install(CODE "
  set(JOVZIP_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(JOVZIP_PC_LIBDIR [[${_jovzip_pc_libdir}]])
  set(JOVZIP_PC_INCLUDEDIR [[${_jovzip_pc_includedir}]])
  set(JOVZIP_PC_VERSION [[${PROJECT_VERSION}]])
  set(JOVZIP_QT_MAJOR_VERSION [[${JOVZIP_QT_MAJOR_VERSION}]])
  set(JOVZIP_QT_MIN_VERSION [[${JOVZIP_QT_MIN_VERSION}]])
  set(JOVZIP_QT_SUFFIX [[${JOVZIP_QT_SUFFIX}]])
  configure_file([[${CMAKE_CURRENT_LIST_DIR}/jovzip.pc.in]] [[${PROJECT_BINARY_DIR}/${JOVZIP_PC_NAME}.pc]] @ONLY)
" COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/${JOVZIP_PC_NAME}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT Development)
unset(_jovzip_pc_libdir)
unset(_jovzip_pc_includedir)

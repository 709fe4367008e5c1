# Which Qt the library is built on: 5, the reference of its interface and what the existing
# callers link, or 6. The source is one; a Qt 6 build names its libraries, CMake package,
# pkg-config file and header folder after it (JOVZip-Qt6, jovzip-qt6, as QuaZip names its
# builds), so both can be installed under one prefix. Sets JOVZIP_QT_CORE (the Qt Core target),
# JOVZIP_QT_SUFFIX ("" or "-Qt6") and JOVZIP_QT_SUFFIX_LOWER ("" or "-qt6").
set(JOVZIP_QT_MAJOR_VERSION 5 CACHE STRING "Qt major version to build JOVZip on: 5 or 6")
set_property(CACHE JOVZIP_QT_MAJOR_VERSION PROPERTY STRINGS 5 6)
if(JOVZIP_QT_MAJOR_VERSION STREQUAL "5")
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
  set(JOVZIP_QT_CORE Qt5::Core)
  set(JOVZIP_QT_MIN_VERSION 5.15)
  set(JOVZIP_QT_SUFFIX "")
elseif(JOVZIP_QT_MAJOR_VERSION STREQUAL "6")
  # 6.2 is the first long-term release of Qt 6; Debian 12 has 6.4, which is what is tested.
  find_package(Qt6 6.2 REQUIRED COMPONENTS Core)
  set(JOVZIP_QT_CORE Qt6::Core)
  set(JOVZIP_QT_MIN_VERSION 6.2)
  set(JOVZIP_QT_SUFFIX "-Qt6")
else()
  message(FATAL_ERROR "JOVZIP_QT_MAJOR_VERSION is '${JOVZIP_QT_MAJOR_VERSION}': it must be 5 or 6")
endif()
string(TOLOWER "${JOVZIP_QT_SUFFIX}" JOVZIP_QT_SUFFIX_LOWER)
message(STATUS "JOVZip: building on Qt ${JOVZIP_QT_MAJOR_VERSION} (JOVZIP_QT_MAJOR_VERSION)")

/*
 * Marks public symbols for export when JOVZIP_BUILD is defined, otherwise for import.
 */
#pragma once
#include <QtCore/qglobal.h>

#if defined(JOVZIP_BUILD)
#  define JOVZIP_EXPORT Q_DECL_EXPORT
#else
#  define JOVZIP_EXPORT Q_DECL_IMPORT
#endif

#define JOVZIP_VERSION_STR "1.0.0"

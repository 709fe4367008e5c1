/*
 * Exports marked symbols where JOVCOMMON_BUILD is defined, and imports them elsewhere.
 */
#pragma once
#include <QtCore/qglobal.h>

#if defined(JOVCOMMON_BUILD)
#  define JOVCOMMON_EXPORT Q_DECL_EXPORT
#else
#  define JOVCOMMON_EXPORT Q_DECL_IMPORT
#endif

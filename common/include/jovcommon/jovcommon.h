#pragma once
// Services the zip library takes from the framework's common library.
#include "jovcommon_global.h"
#include "kunknown.h"
#include "KInterfaceObject.h"
#include "KBlockMemoryStream.h"
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <cstddef>

// Origin of the encryption adaptors' seek(long, KSeekOrigin).
enum KSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The translation of a message-table text, through Qt's translation system (context "JOVZip").
// With no translator installed the text itself comes back.
JOVCOMMON_EXPORT QString getJOVi18nStr(const char* text);

// Date-time doubles: days since 1899-12-30, time of day as the fraction. Local time.
JOVCOMMON_EXPORT double dateTimeToDouble(const QDateTime& dateTime);
JOVCOMMON_EXPORT QDateTime doubleToDateTime(double dateTime);
// MS-DOS date-time: time in the low 16 bits, date in the high 16.
JOVCOMMON_EXPORT int DateTimeToFileDate(double dateTime);
JOVCOMMON_EXPORT double fileDateToDateTime(int fileDate);

JOVCOMMON_EXPORT QString stringReplace(const QString& text, const QString& from, const QString& to);
JOVCOMMON_EXPORT QString format(const QString& pattern, const QString& value, const QString& placeholder);
// count characters from the 1-based index.
JOVCOMMON_EXPORT QString copy(const QString& text, int index, int count);
// Add or remove one trailing native path separator.
JOVCOMMON_EXPORT QString includeTrailingPathDelimiter(const QString& path);
JOVCOMMON_EXPORT QString excludeTrailingPathDelimiter(const QString& path);

// Raise std::bad_alloc instead of returning null.
JOVCOMMON_EXPORT void* kMalloc(std::size_t size);
JOVCOMMON_EXPORT void kFree(void* pointer);

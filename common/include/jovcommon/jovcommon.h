#pragma once
// Services the zip library takes from the framework's common library.
#include "jovcommon_global.h"
#include "kunknown.h"
#include "KInterfaceObject.h"
#include "KBlockMemoryStream.h"
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <cstddef>
#include <limits>

// The most bytes one QByteArray is given to hold: 2 GiB less 64 bytes on Qt 5, whose sizes are
// int; on Qt 6 (qsizetype sizes) only memory limits it.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
constexpr qint64 JOVMaxByteArraySize = std::numeric_limits<qsizetype>::max() - 64;
#else
constexpr qint64 JOVMaxByteArraySize = std::numeric_limits<int>::max() - 64;
#endif

// Origin of the encryption adaptors' seek(long, KSeekOrigin).
enum KSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// The translation of a message-table text, through Qt's translation system (context "JOVZip").
// With no translator installed the text itself comes back.
JOVCOMMON_EXPORT QString getJOVi18nStr(const char* text);

// Date-time doubles: days since 1899-12-30, time of day as the fraction. Local time.
JOVCOMMON_EXPORT double dateTimeToDouble(const QDateTime& dateTime);
// The local time a double names, by the C library's time zone, the same on Qt 5 and Qt 6: in
// the hour that daylight saving time repeats, the first of the two (summer time); in the hour it
// skips, an invalid QDateTime (Qt's own, as Qt 5.15 and 6.4 make it).
JOVCOMMON_EXPORT QDateTime doubleToDateTime(double dateTime);
// The moment a double names, in seconds since 1970 UTC, as doubleToDateTime reads it; a time in
// the skipped hour is read with the offset before the change (02:30 is 03:30 summer time), as
// the C library's mktime reads it. *ok false for a double that names no date (NaN, too far).
JOVCOMMON_EXPORT qint64 dateTimeToSecsSinceEpoch(double dateTime, bool* ok = nullptr);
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

#include "jovcommon/jovcommon.h"
#include <cmath>
#include <ctime>

// The double is a wall-clock (local) value: whole days since 1899-12-30 plus the time of day as
// a fraction. Before day 0 the fraction still counts forward from midnight (-1.25 is
// 1899-12-29 06:00), the convention of the framework's date-time type. The MS-DOS conversions
// work on the calendar fields directly, so no time-zone or daylight-saving rule is involved.

namespace {

constexpr qint64 MsecsPerDay = 86400000;
// Far beyond any date a file carries; keeps the day count inside qint64 and QDate.
constexpr double MaxDays = 1.0e8;

QDate epoch() { return QDate(1899, 12, 30); }

double composeDouble(qint64 days, int msecs)
{
    const double fraction = static_cast<double>(msecs) / static_cast<double>(MsecsPerDay);
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

bool splitDouble(double value, QDate* date, int* msecs)
{
    if (!std::isfinite(value) || std::fabs(value) > MaxDays)
        return false;
    const double whole = std::trunc(value);
    qint64 days = static_cast<qint64>(whole);
    qint64 ms = std::llround(std::fabs(value - whole) * static_cast<double>(MsecsPerDay));
    if (ms >= MsecsPerDay) { // rounding reached midnight of the next calendar day
        ms -= MsecsPerDay;
        ++days;
    }
    *date = epoch().addDays(days);
    *msecs = static_cast<int>(ms);
    return date->isValid();
}

constexpr int DosMinYear = 1980;
constexpr int DosMaxYear = 2107; // 7-bit year field

quint32 encodeDos(const QDate& date, int msecs)
{
    const int seconds = msecs / 1000;
    const quint32 time = (static_cast<quint32>(seconds / 3600) << 11) | (static_cast<quint32>((seconds / 60) % 60) << 5)
                         | static_cast<quint32>((seconds % 60) / 2);
    const quint32 day = (static_cast<quint32>(date.year() - DosMinYear) << 9) | (static_cast<quint32>(date.month()) << 5)
                        | static_cast<quint32>(date.day());
    return (day << 16) | time;
}

quint32 dosMinimum() { return encodeDos(QDate(DosMinYear, 1, 1), 0); }
quint32 dosMaximum() { return encodeDos(QDate(DosMaxYear, 12, 31), (23 * 3600 + 59 * 60 + 58) * 1000); }

// --- local wall-clock time to a moment -------------------------------------------------------
// Qt resolves the hours that daylight saving time repeats or skips differently from version to
// version (Qt 5 takes the first of a repeated hour, Qt 6.4 the second), so the library does it
// itself, by the C library's zone, the same in every build.

constexpr qint64 SecondsPerDay = 86400;
constexpr qint64 UnixEpochDay = 2440588; // QDate(1970, 1, 1).toJulianDay()

// The wall clock at moment t, in seconds counted as if it were UTC.
bool wallClockAt(qint64 t, qint64* wall)
{
    const time_t moment = static_cast<time_t>(t);
    struct tm local {};
#if defined(Q_OS_WIN)
    if (localtime_s(&local, &moment) != 0)
        return false;
#else
    if (!localtime_r(&moment, &local))
        return false;
#endif
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (!date.isValid())
        return false;
    *wall = (date.toJulianDay() - UnixEpochDay) * SecondsPerDay + local.tm_hour * 3600 + local.tm_min * 60
            + qMin(local.tm_sec, 59);
    return true;
}

enum class Wall { Unique, Repeated, Skipped, Unknown };

// The moment whose wall clock reads wall. Where the clocks went back, the earlier of the two
// (summer time); where they jumped forward over it, the wall time read with the offset in force
// before the jump (02:30 becomes 03:30 summer time), as the C library's mktime reads both.
Wall momentOfWallClock(qint64 wall, qint64* moment)
{
    ::tzset(); // a TZ changed since counts, as it does for Qt's local times
    // The offsets a day before and a day after: a zone changes its offset at most once within
    // two days, so the moment is wall less one of them.
    qint64 before = 0, after = 0;
    if (!wallClockAt(wall - SecondsPerDay, &before) || !wallClockAt(wall + SecondsPerDay, &after))
        return Wall::Unknown;
    const qint64 offsetBefore = before - (wall - SecondsPerDay);
    const qint64 offsetAfter = after - (wall + SecondsPerDay);
    const qint64 candidates[2] = {wall - offsetBefore, wall - offsetAfter};
    bool fits[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        qint64 seen = 0;
        fits[i] = wallClockAt(candidates[i], &seen) && seen == wall;
    }
    if (fits[0] && fits[1]) {
        *moment = qMin(candidates[0], candidates[1]);
        return candidates[0] == candidates[1] ? Wall::Unique : Wall::Repeated;
    }
    if (fits[0] || fits[1]) {
        *moment = fits[0] ? candidates[0] : candidates[1];
        return Wall::Unique;
    }
    if (offsetBefore == offsetAfter)
        return Wall::Unknown; // two changes within two days: not a case worth a rule
    *moment = candidates[0];
    return Wall::Skipped;
}

// The wall-clock seconds (as if UTC) and milliseconds of a day count.
bool wallSecondsOf(double dateTime, qint64* seconds, int* msecs)
{
    QDate date;
    int ms = 0;
    if (!splitDouble(dateTime, &date, &ms))
        return false;
    *seconds = (date.toJulianDay() - UnixEpochDay) * SecondsPerDay + ms / 1000;
    *msecs = ms % 1000;
    return true;
}

} // namespace

double dateTimeToDouble(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return 0.0;
    const QDateTime local = dateTime.toLocalTime();
    return composeDouble(epoch().daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

QDateTime doubleToDateTime(double dateTime)
{
    QDate date;
    int msecs = 0;
    if (!splitDouble(dateTime, &date, &msecs))
        return QDateTime();
    qint64 wall = 0, moment = 0;
    int ms = 0;
    switch (wallSecondsOf(dateTime, &wall, &ms) ? momentOfWallClock(wall, &moment) : Wall::Unknown) {
    case Wall::Unique:
    case Wall::Repeated: {
        const QDateTime found = QDateTime::fromMSecsSinceEpoch(moment * 1000 + ms, Qt::LocalTime);
        if (found.date() == date && found.time().msecsSinceStartOfDay() == msecs)
            return found;
        break; // Qt reads the zone otherwise (some zones before 1970): its own reading
    }
    case Wall::Skipped: // no such local time: Qt's own invalid value, as before
    case Wall::Unknown:
        break;
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs), Qt::LocalTime);
}

qint64 dateTimeToSecsSinceEpoch(double dateTime, bool* ok)
{
    qint64 wall = 0, moment = 0;
    int ms = 0;
    const bool known = wallSecondsOf(dateTime, &wall, &ms);
    if (ok)
        *ok = known;
    if (!known)
        return 0;
    switch (momentOfWallClock(wall, &moment)) {
    case Wall::Unique:
    case Wall::Repeated:
    case Wall::Skipped:
        return moment;
    case Wall::Unknown:
        break;
    }
    // Beyond what the C library converts: Qt's own reading.
    return doubleToDateTime(dateTime).toSecsSinceEpoch();
}

// The MS-DOS form covers 1980-01-01 00:00:00 to 2107-12-31 23:59:58 in steps of two seconds
// (the odd second is dropped). A value outside that span is clamped to the nearest end, so
// every double, 0.0 (1899-12-30) and NaN included, gives a stamp that other tools can read.
int DateTimeToFileDate(double dateTime)
{
    QDate date;
    int msecs = 0;
    if (!splitDouble(dateTime, &date, &msecs))
        return static_cast<int>(dateTime > 0 ? dosMaximum() : dosMinimum());
    if (date.year() < DosMinYear)
        return static_cast<int>(dosMinimum());
    if (date.year() > DosMaxYear)
        return static_cast<int>(dosMaximum());
    return static_cast<int>(encodeDos(date, msecs));
}

// Stamps written by careless tools carry impossible fields (month 0, day 0, second 60): each
// field is clamped into its range so such an entry still gets a usable date.
double fileDateToDateTime(int fileDate)
{
    const quint32 value = static_cast<quint32>(fileDate);
    const quint32 time = value & 0xFFFF;
    const quint32 day = value >> 16;

    const int year = DosMinYear + static_cast<int>(day >> 9);
    const int month = qBound(1, static_cast<int>((day >> 5) & 0x0F), 12);
    const int dayOfMonth = qBound(1, static_cast<int>(day & 0x1F), QDate(year, month, 1).daysInMonth());
    const int hour = qMin(static_cast<int>(time >> 11), 23);
    const int minute = qMin(static_cast<int>((time >> 5) & 0x3F), 59);
    const int second = qMin(static_cast<int>(time & 0x1F) * 2, 58);

    const QDate date(year, month, dayOfMonth);
    return composeDouble(epoch().daysTo(date), ((hour * 60 + minute) * 60 + second) * 1000);
}

#include "jovcommon/jovcommon.h"
#include <cmath>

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
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(msecs), Qt::LocalTime);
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

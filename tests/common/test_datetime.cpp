/*
 * Checks the conversions between QDateTime, a double that counts days from 1899-12-30, and the
 * 32-bit MS-DOS date and time carried in an int. Expected values come from local() and from dos(),
 * which packs the bits on its own, so a packing error in the library cannot cancel itself out in a
 * round trip. The tests go from exact values through round trips to the clamping of values and bit
 * fields out of range, and end with the hours that daylight saving time repeats or skips. Except
 * for that last test, which names a zone per row, they use the machine's own time zone.
 */
#include <jovcommon/jovcommon.h>
#include "testsupport.h"
#include <cmath>
#include <limits>

namespace {

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

// Arguments are not range-checked: a year outside 1980 to 2107 does not fit its seven bits.
// Seconds are kept in steps of two, so 59 is stored as 29 and means 58. dos(2020, 1, 2, 3, 4, 6)
// gives 0x50221883.
quint32 dos(int y, int mo, int d, int h, int mi, int s)
{
    const quint32 date = (static_cast<quint32>(y - 1980) << 9) | (static_cast<quint32>(mo) << 5) | static_cast<quint32>(d);
    const quint32 time = (static_cast<quint32>(h) << 11) | (static_cast<quint32>(mi) << 5) | static_cast<quint32>(s / 2);
    return (date << 16) | time;
}

TEST(DateTime, DayCountConvention)
{
    struct Row {
        const char* name;
        QDateTime when;
        double value;
    };
    // Below zero the whole part counts days back while the fraction still counts forward from
    // midnight: 06:00 on the day before day 0 is -1 and a quarter, written -1.25, not -0.75.
    const Row rows[] = {
        {"day 0", local(1899, 12, 30), 0.0},
        {"1900-01-01 noon", local(1900, 1, 1, 12), 2.5},
        {"before day 0, fraction counts forward", local(1899, 12, 29, 6), -1.25},
        {"2000-01-01 18:00", local(2000, 1, 1, 18), 36526.75},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(dateTimeToDouble(r.when), r.value);
        EXPECT_EQ(doubleToDateTime(r.value), r.when);
    }
    EXPECT_FALSE(doubleToDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
}

TEST(DateTime, UtcInputIsTakenAsLocal)
{
    // Both forms name one moment, so both must give the same double. At two hours ahead of UTC
    // that is the value of 12:00 on the local clock, not of 10:00.
    const QDateTime utc(QDate(2015, 7, 1), QTime(10, 0), Qt::UTC);
    EXPECT_DOUBLE_EQ(dateTimeToDouble(utc), dateTimeToDouble(utc.toLocalTime()));
}

TEST(DateTime, KnownMsDosValue)
{
    const int value = DateTimeToFileDate(dateTimeToDouble(local(2020, 1, 2, 3, 4, 6)));
    EXPECT_EQ(static_cast<quint32>(value), dos(2020, 1, 2, 3, 4, 6));
    EXPECT_EQ(doubleToDateTime(fileDateToDateTime(value)), local(2020, 1, 2, 3, 4, 6));
    // Dates from 2044 on set the top bit: the int is negative, the value intact.
    const int late = DateTimeToFileDate(dateTimeToDouble(local(2100, 12, 31, 23, 59, 58)));
    EXPECT_EQ(static_cast<quint32>(late), dos(2100, 12, 31, 23, 59, 58));
    EXPECT_EQ(doubleToDateTime(fileDateToDateTime(late)), local(2100, 12, 31, 23, 59, 58));
}

TEST(DateTime, MsDosRoundTripKeepsDateAndTimeToTwoSeconds)
{
    const QDateTime rows[] = {
        local(1980, 1, 1, 0, 0, 0),    local(1980, 1, 1, 0, 0, 1),   local(2020, 6, 15, 13, 45, 27),
        local(2024, 2, 29, 23, 59, 59), local(2107, 12, 31, 23, 59, 58), QDateTime::currentDateTime(),
    };
    for (const QDateTime& when : rows) {
        SCOPED_TRACE(when.toString(Qt::ISODateWithMs).toStdString());
        const QDateTime back = doubleToDateTime(fileDateToDateTime(DateTimeToFileDate(dateTimeToDouble(when))));
        EXPECT_EQ(back.date(), when.date());
        // Only a loss is allowed, never a gain: 13:45:27 comes back as 13:45:26, 1000 ms short.
        // The current time also carries milliseconds, so the loss can reach 1999 ms.
        const qint64 lost = back.time().msecsTo(when.time());
        EXPECT_GE(lost, 0);
        EXPECT_LT(lost, 2000);
    }
}

TEST(DateTime, OutOfRangeIsClampedToNearestMsDosValue)
{
    // Compared as unsigned, since the maximum, 0xFF9FBF7D, is negative as an int.
    const quint32 minimum = dos(1980, 1, 1, 0, 0, 0);
    const quint32 maximum = dos(2107, 12, 31, 23, 59, 58);
    struct Row {
        const char* name;
        double value;
        quint32 expected;
    };
    const Row rows[] = {
        {"day 0", 0.0, minimum},
        {"last second of 1979", dateTimeToDouble(local(1979, 12, 31, 23, 59, 59)), minimum},
        {"before day 0", -5000.5, minimum},
        {"first day of 2108", dateTimeToDouble(local(2108, 1, 1, 0, 0, 0)), maximum},
        {"far future", 1.0e12, maximum},
        {"far past", -1.0e12, minimum},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), minimum},
        {"infinity", std::numeric_limits<double>::infinity(), maximum},
    };
    for (const Row& r : rows)
        EXPECT_EQ(static_cast<quint32>(DateTimeToFileDate(r.value)), r.expected) << r.name;
}

TEST(DateTime, ImpossibleMsDosFieldsAreClamped)
{
    struct Row {
        const char* name;
        quint32 value;
        QDateTime expected;
    };
    // Each field is clamped by itself and nothing carries over: hour 31 becomes 23 and the day
    // stays the 4th. The year field 41 means 2021, whose February ends on the 28th.
    const Row rows[] = {
        {"all zero (month 0, day 0)", 0, local(1980, 1, 1)},
        {"February 31st", (static_cast<quint32>((41 << 9) | (2 << 5) | 31) << 16), local(2021, 2, 28)},
        {"hour 31, minute 63, second 62",
         (static_cast<quint32>((41 << 9) | (5 << 5) | 4) << 16) | (31u << 11) | (63u << 5) | 31u,
         local(2021, 5, 4, 23, 59, 58)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(doubleToDateTime(fileDateToDateTime(static_cast<int>(r.value))), r.expected) << r.name;
}

} // namespace

// A local time in the hours that daylight saving time repeats or skips names one moment, the same
// on Qt 5 and Qt 6 (whose own QDateTime takes the second of a repeated hour where Qt 5 takes the
// first): the first, summer-time one of a repeated hour; none for a skipped hour, where the
// moment in seconds reads it with the offset before the change, as mktime does.
TEST(DateTime, HoursDaylightSavingRepeatsOrSkips)
{
    struct Row {
        const char* zone;
        int year, month, day, hour, minute;
        bool exists;
        qint64 seconds;
    } rows[] = {
        {"Europe/Berlin", 2021, 10, 31, 2, 30, true, 1635640200},
        {"Europe/Berlin", 2021, 3, 28, 2, 30, false, 1616895000},
        {"Europe/Berlin", 2021, 10, 31, 1, 59, true, 1635638340},
        {"Europe/Berlin", 2021, 10, 31, 3, 0, true, 1635645600},
        {"America/New_York", 2021, 11, 7, 1, 30, true, 1636263000},
        {"America/New_York", 2021, 3, 14, 2, 30, false, 1615707000},
        {"Australia/Sydney", 2021, 4, 4, 2, 30, true, 1617463800},
        {"Australia/Sydney", 2021, 10, 3, 2, 30, false, 1633192200},
        {"Australia/Lord_Howe", 2021, 4, 4, 1, 45, true, 1617461100},
        {"UTC", 2021, 10, 31, 2, 30, true, 1635647400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.seconds));
        // Set up before any conversion, because the expected seconds hold only in the row's zone.
        const testsupport::TimeZone tz(r.zone);
        const double value = fileDateToDateTime(static_cast<int>(dos(r.year, r.month, r.day, r.hour, r.minute, 0)));
        const QDateTime back = doubleToDateTime(value);
        EXPECT_EQ(back.isValid(), r.exists);
        if (r.exists) {
            EXPECT_EQ(back.toSecsSinceEpoch(), r.seconds);
            EXPECT_EQ(back.date(), QDate(r.year, r.month, r.day)) << "the wall clock reads as given";
            EXPECT_EQ(back.time(), QTime(r.hour, r.minute));
            EXPECT_DOUBLE_EQ(dateTimeToDouble(back), value);
        }
        // A skipped hour has no valid QDateTime but still has seconds, with ok true: 02:30 in
        // Berlin on 2021-03-28, read at UTC+1, is 01:30 UTC.
        bool ok = false;
        EXPECT_EQ(dateTimeToSecsSinceEpoch(value, &ok), r.seconds);
        EXPECT_TRUE(ok);
    }
    // Starts out true, so that the call itself must clear it.
    bool ok = true;
    dateTimeToSecsSinceEpoch(std::numeric_limits<double>::quiet_NaN(), &ok);
    EXPECT_FALSE(ok);
}

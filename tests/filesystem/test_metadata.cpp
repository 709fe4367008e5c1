// What extraction restores besides content, and what entries made from files record: times
// (the extended timestamp in UTC, else the MS-DOS time as local time; directories after their
// contents), permission bits (never set-id or sticky; the umask for entries without a mode),
// and directory entries named with their "/" and their own time.
#include "fssupport.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QDateTime>
#include <QtCore/QTemporaryDir>
#include <cstdlib>
#include <ctime>

using namespace fssupport;

#ifdef Q_OS_UNIX

namespace {

// The process umask for the length of a scope.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

using testsupport::TimeZone;

quint32 dosDateTime(int y, int mo, int d, int h, int mi, int s)
{
    const quint32 date = (static_cast<quint32>(y - 1980) << 9) | (static_cast<quint32>(mo) << 5) | static_cast<quint32>(d);
    const quint32 time = (static_cast<quint32>(h) << 11) | (static_cast<quint32>(mi) << 5) | static_cast<quint32>(s / 2);
    return (date << 16) | time;
}

// Modes applied exactly (the umask plays no part for entries with modes), times to the second,
// directories' times kept although files were written into them after.
TEST(MetadataRoundTrip, ModesAndTimesComeBackExactly)
{
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(false));
    ASSERT_EQ(compressZipFiles(dir.path() + "/a.zip", dir.path() + "/tree", QString()), 6);
    const Umask mask(077);
    JOVException error;
    ASSERT_EQ(extractZipFiles(dir.path() + "/a.zip", dir.path() + "/out", QString(), &error), 6)
        << error.message.toStdString();
    EXPECT_EQ(describeTree(dir.path() + "/out"), describeTree(dir.path() + "/tree"));
}

// addFiles follows links, as zip does by default: the entry is the file the link names.
TEST(MetadataRoundTrip, LinksInTheTreeAreFollowed)
{
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(true));
    JOVZipFile z = createZipFileSPtr(QString());
    z.addFiles(dir.path() + "/tree", QString(), true, QString(), 0);
    JOVZipFileEntry link = z.items(z.indexOf(QStringLiteral("link.sh")));
    EXPECT_FALSE(object(link)->isSymlink());
    EXPECT_EQ(quint32(link.attriButes()) >> 16, 0100755u);
    QByteArray content;
    z.extractToString(QStringLiteral("link.sh"), &content);
    EXPECT_EQ(content, QByteArray("#!/bin/sh\necho hi\n"));
}

TEST(MetadataRoundTrip, SameTreeGivesTheSameArchive)
{
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(false));
    auto bytes = [&] {
        JOVZipFile z = createZipFileSPtr(QString());
        z.addFiles(dir.path() + "/tree", QString(), true, QString(), 0);
        return testsupport::savedBytes(z);
    };
    const QByteArray first = bytes();
    EXPECT_EQ(bytes(), first);
    // The directories carry their own time (2020), not the moment of the call.
    JOVZipFile z = createZipFileSPtr(QString());
    z.addFiles(dir.path() + "/tree", QString(), true, QString(), 0);
    for (const char* name : {"sub/", "empty/"}) {
        JOVZipFileEntry e = z.items(z.indexOf(QString::fromLatin1(name)));
        const qint64 at = doubleToDateTime(e.dateTime()).toSecsSinceEpoch();
        EXPECT_LE(std::llabs(at - mtimeOf(dir.path() + "/tree/" + name)), 2) << name;
    }
}

TEST(ExtractedModes, SetIdAndStickyBitsAreNeverApplied)
{
    QTemporaryDir dir;
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry d = z.add(QStringLiteral("shared/"));
    object(d)->recordFileMetadata(041777, MetaT0);
    JOVZipFileEntry suid = z.add(QStringLiteral("shared/suid"));
    suid->setData(QByteArray("x"));
    object(suid)->recordFileMetadata(0106755, MetaT0);
    z.extractFiles(dir.path(), QString());
    EXPECT_EQ(modeOf(dir.path() + "/shared") & 07777, 0777u);
    EXPECT_EQ(modeOf(dir.path() + "/shared/suid") & 07777, 0755u);
}

TEST(ExtractedModes, EntriesWithoutAModeTakeTheUmask)
{
    QTemporaryDir dir;
    JOVZipFile z = createZipFileSPtr(QString());
    z.add(QStringLiteral("plain/"));
    JOVZipFileEntry e = z.add(QStringLiteral("plain/file.txt"));
    e->setData(QByteArray("x"));
    const Umask mask(027);
    z.extractFiles(dir.path(), QString());
    EXPECT_EQ(modeOf(dir.path() + "/plain") & 0777, 0750u);
    EXPECT_EQ(modeOf(dir.path() + "/plain/file.txt") & 0777, 0640u);
}

// A directory that its entry makes read-only still receives the files after it.
TEST(ExtractedModes, ReadOnlyDirectoryGetsItsModeLast)
{
    QTemporaryDir dir;
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry ro = z.add(QStringLiteral("ro/"));
    object(ro)->recordFileMetadata(040555, MetaT0);
    JOVZipFileEntry f = z.add(QStringLiteral("ro/f.txt"));
    f->setData(QByteArray("f"));
    z.extractFiles(dir.path(), QString());
    EXPECT_EQ(testsupport::readFile(dir.path() + "/ro/f.txt"), QByteArray("f"));
    EXPECT_EQ(modeOf(dir.path() + "/ro") & 0777, 0555u);
    EXPECT_EQ(mtimeOf(dir.path() + "/ro"), MetaT0);
    ::chmod(QFile::encodeName(dir.path() + "/ro").constData(), 0755); // so the folder can go
}

// Archives from another time zone: the extended timestamp is UTC, whatever zone wrote it or
// reads it. Info-ZIP wrote both fixtures, in New York and in UTC, for 2020-06-15 12:34:56 UTC.
TEST(ExtractedTimes, ExtendedTimestampIsUtcInEveryZone)
{
    for (const char* zone : {"Asia/Tokyo", "America/New_York", "UTC"}) {
        const TimeZone tz(zone);
        for (const char* fixture : {"peers/zip_timestamp_new_york.zip", "peers/zip_timestamp_utc.zip"}) {
            QTemporaryDir dir;
            ASSERT_EQ(extractZipFiles(testsupport::dataPath(QString::fromLatin1(fixture)), dir.path(), QString()), 1);
            EXPECT_EQ(mtimeOf(dir.path() + "/utc.txt"), 1592224496) << zone << " " << fixture;
        }
    }
}

// Without one, the MS-DOS time is the local wall-clock time of the zone that reads it.
TEST(ExtractedTimes, MsDosTimeIsLocalTime)
{
    const TimeZone tz("America/New_York");
    QTemporaryDir dir;
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry e = z.add(QStringLiteral("dos.txt"));
    e->setData(QByteArray("x"));
    const QDateTime wall(QDate(2020, 6, 15), QTime(8, 34, 56), Qt::LocalTime);
    e.setDateTime(dateTimeToDouble(wall));
    z.extractFiles(dir.path(), QString());
    EXPECT_EQ(mtimeOf(dir.path() + "/dos.txt"), 1592224496);
}

// The hours that daylight saving time repeats or skips, read as the C library's mktime reads
// them (the first of a repeated hour; a skipped one with the offset before the change), the same
// on Qt 5 and Qt 6, whose own local times resolve them differently.
TEST(ExtractedTimes, MsDosTimeInTheHoursDaylightSavingRepeatsOrSkips)
{
    struct Row {
        const char* zone;
        int year, month, day, hour, minute;
        qint64 expected;
    } rows[] = {
        {"Europe/Berlin", 2021, 10, 31, 2, 30, 1635640200},      // repeated: the summer-time one
        {"Europe/Berlin", 2021, 3, 28, 2, 30, 1616895000},       // skipped: 03:30 summer time
        {"Europe/Berlin", 2021, 6, 1, 12, 0, 1622541600},        // an ordinary summer hour
        {"America/New_York", 2021, 11, 7, 1, 30, 1636263000},    // repeated
        {"America/New_York", 2021, 3, 14, 2, 30, 1615707000},    // skipped
        {"Australia/Sydney", 2021, 4, 4, 2, 30, 1617463800},     // repeated, southern autumn
        {"Australia/Lord_Howe", 2021, 10, 3, 2, 14, 1633189440}, // a half hour skipped
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.expected));
        const TimeZone tz(r.zone);
        QTemporaryDir dir;
        JOVZipFile z = createZipFileSPtr(QString());
        JOVZipFileEntry e = z.add(QStringLiteral("dos.txt"));
        e->setData(QByteArray("x"));
        e.setDateTime(fileDateToDateTime(static_cast<int>(dosDateTime(r.year, r.month, r.day, r.hour, r.minute, 0))));
        z.extractFiles(dir.path(), QString());
        EXPECT_EQ(mtimeOf(dir.path() + "/dos.txt"), r.expected);
    }
}

// setDateTime after addFromFile: the extended timestamp follows, so extraction gives the new time.
TEST(ExtractedTimes, SetDateTimeMovesTheExtendedTimestamp)
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.path() + "/src.txt", "src");
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry e = z.addFromFile(QStringLiteral("src.txt"), dir.path() + "/src.txt");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1500000000);
    e.setDateTime(dateTimeToDouble(when));
    z.extractFiles(dir.path() + "/out", QString());
    EXPECT_EQ(mtimeOf(dir.path() + "/out/src.txt"), 1500000000);
}

TEST(EntriesFromFiles, RecordModeHostAndExtendedTimestamp)
{
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(false));
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry e = z.addFromFile(QStringLiteral("run.sh"), dir.path() + "/tree/run.sh");
    EXPECT_EQ(object(e)->centralHeader().versionMadeBy >> 8, 3);
    EXPECT_EQ(quint32(e.attriButes()), (0100755u << 16));
    EXPECT_EQ(object(e)->modificationTimeUtc(), MetaT0 + 10);
    z.addFiles(dir.path() + "/tree", QString(), true, QString(), 0);
    JOVZipFileEntry sub = z.items(z.indexOf(QStringLiteral("sub/")));
    EXPECT_EQ(quint32(sub.attriButes()), (040750u << 16) | 0x10);
    EXPECT_EQ(object(sub)->modificationTimeUtc(), MetaT0 + 40);
    JOVZipFileEntry priv = z.items(z.indexOf(QStringLiteral("private.txt")));
    EXPECT_EQ(quint32(priv.attriButes()), 0100600u << 16);
    // Entries not made from files keep the NTFS host and MS-DOS attributes.
    JOVZipFileEntry plain = z.add(QStringLiteral("plain.txt"));
    EXPECT_EQ(object(plain)->centralHeader().versionMadeBy, 0x0B14);
}

TEST(DirectoryEntries, DirectoryAttributeAddsTheSlash)
{
    JOVZipFile z = createZipFileSPtr(QString());
    z.add(QStringLiteral("folder")).setAttriButes(0x10);
    EXPECT_EQ(z.items(0).name(), QStringLiteral("folder/"));
    EXPECT_EQ(z.indexOf(QStringLiteral("folder/")), 0);
    JOVZipFileEntry again = z.add(QStringLiteral("already/"));
    again.setAttriButes(0x10);
    EXPECT_EQ(again.name(), QStringLiteral("already/"));
    JOVZipFile loaded = testsupport::loadedFromBytes(testsupport::savedBytes(z));
    EXPECT_EQ(loaded.items(0).name(), QStringLiteral("folder/"));
}

} // namespace

#else
TEST(Metadata, NeedsUnix) { GTEST_SKIP() << "Unix modes and times are tested on Unix"; }
#endif

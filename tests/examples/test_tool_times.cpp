// `jovzip list` shows each entry's time as extraction gives it: the stored MS-DOS date-time
// exactly, whatever the time zone and its summer time, or the extended timestamp in the
// reader's zone; and what the library stores is the wall-clock time of the zone it runs in, as
// Info-ZIP's zip does.
#include "testsupport.h"
#include "toolprocess.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

namespace {

using testsupport::ProcessOptions;
using testsupport::runProcess;

struct Stamp {
    const char* name;
    QDate date;
    QTime time;
    QString listed() const
    {
        return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"))
               + QStringLiteral("  ") + QLatin1String(name);
    }
};

// Winter and summer on both sides of the Atlantic, the hours that spring skips and autumn
// repeats in Berlin and New York, and the ends of the MS-DOS range.
const Stamp StoredStamps[] = {
    {"winter.txt", QDate(2020, 1, 15), QTime(9, 10, 12)},
    {"summer.txt", QDate(2020, 6, 15), QTime(12, 34, 56)},
    {"berlin-skipped-hour.txt", QDate(2021, 3, 28), QTime(2, 30, 0)},
    {"berlin-repeated-hour.txt", QDate(2021, 10, 31), QTime(2, 30, 0)},
    {"new-york-skipped-hour.txt", QDate(2021, 3, 14), QTime(2, 30, 0)},
    {"new-york-repeated-hour.txt", QDate(2021, 11, 7), QTime(1, 30, 0)},
    {"first.txt", QDate(1980, 1, 1), QTime(0, 0, 0)},
    {"last.txt", QDate(2107, 12, 31), QTime(23, 59, 58)},
};

const char* const Zones[] = {"UTC", "Europe/Berlin", "America/New_York"};

bool zoneInstalled(const char* zone) { return QTimeZone(QByteArray(zone)).isValid(); }

class ToolTimes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        tool = QStringLiteral(JOVZIP_TOOL_PATH);
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << "the jovzip tool is not built";
        if (!zoneInstalled(GetParam()))
            GTEST_SKIP() << "time zone " << GetParam() << " not installed (tzdata)";
    }

    QString zone() const { return QString::fromLatin1(GetParam()); }

    // Runs a program with TZ set to the zone under test.
    testsupport::ProcessResult inZone(const QString& program, const QStringList& args, const QString& cwd = QString())
    {
        ProcessOptions options;
        options.environment << QStringLiteral("TZ=") + zone();
        options.workingDirectory = cwd;
        return runProcess(program, args, options);
    }

    QString listing(const QString& archive)
    {
        const auto r = inZone(tool, {QStringLiteral("list"), archive});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromUtf8(r.out);
    }

    QTemporaryDir dir;
    QString tool;
};

// An archive whose stamps were written by Python, which takes the fields as given.
TEST_P(ToolTimes, ListShowsTheStoredFieldsExactly)
{
    const QString py = testsupport::python();
    if (py.isEmpty())
        GTEST_SKIP() << "python3 with zipfile not installed";
    QString script = QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n");
    for (const Stamp& s : StoredStamps)
        script += QStringLiteral("z.writestr(zipfile.ZipInfo('%1', (%2, %3, %4, %5, %6, %7)), b'x')\n")
                      .arg(QLatin1String(s.name))
                      .arg(s.date.year())
                      .arg(s.date.month())
                      .arg(s.date.day())
                      .arg(s.time.hour())
                      .arg(s.time.minute())
                      .arg(s.time.second());
    script += QStringLiteral("z.close()\n");
    const QString archive = dir.filePath(QStringLiteral("stamps.zip"));
    ASSERT_EQ(testsupport::runTool(py, {QStringLiteral("-c"), script, archive}).exitCode, 0);

    const QString out = listing(archive);
    for (const Stamp& s : StoredStamps)
        EXPECT_TRUE(out.contains(s.listed())) << "expected " << s.listed().toStdString() << " in\n" << out.toStdString();
}

// Made by zip in New York in summer: the MS-DOS field holds 08:34:56 (EDT), the extended
// timestamp 12:34:56 UTC. The listing shows the time extraction gives the file, the extended
// timestamp in the reader's zone, and it is the extracted file's time there.
TEST_P(ToolTimes, ListShowsTheTimeExtractionGives)
{
    const QString archive = testsupport::dataPath(QStringLiteral("peers/zip_timestamp_new_york.zip"));
    const QDateTime utc(QDate(2020, 6, 15), QTime(12, 34, 56), Qt::UTC);
    const QString local = utc.toTimeZone(QTimeZone(zone().toLatin1())).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString out = listing(archive);
    EXPECT_TRUE(out.contains(local + QStringLiteral("  utc.txt"))) << local.toStdString() << " not in\n" << out.toStdString();

    const QString target = dir.filePath(QStringLiteral("out"));
    const auto r = inZone(tool, {QStringLiteral("extract"), archive, QStringLiteral("-d"), target});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/utc.txt")).lastModified().toUTC(), utc);
}

// Files whose modification times are a winter and a summer wall-clock time of the zone:
// `jovzip create` stores those wall-clock times, as zip does.
TEST_P(ToolTimes, CreateStoresTheLocalWallClockTime)
{
    const Stamp files[] = {StoredStamps[0], StoredStamps[1]};
    const QString source = dir.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source));
    const QTimeZone timeZone(zone().toLatin1());
    for (const Stamp& s : files) {
        const QString path = source + QLatin1Char('/') + QLatin1String(s.name);
        testsupport::writeFile(path, "content\n");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(s.date, s.time, timeZone), QFileDevice::FileModificationTime));
    }

    const QString ours = dir.filePath(QStringLiteral("jovzip.zip"));
    auto r = inZone(tool, {QStringLiteral("create"), ours, QStringLiteral("-C"), source, QStringLiteral(".")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList archives{ours};

    const QString zip = testsupport::findTool(QStringLiteral("zip"));
    if (!zip.isEmpty()) {
        const QString theirs = dir.filePath(QStringLiteral("zip.zip"));
        r = inZone(zip, {QStringLiteral("-q"), theirs, QLatin1String(files[0].name), QLatin1String(files[1].name)}, source);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        archives << theirs;
    }
    for (const QString& archive : archives) {
        SCOPED_TRACE(archive.toStdString());
        const QString out = listing(archive);
        for (const Stamp& s : files)
            EXPECT_TRUE(out.contains(s.listed())) << "expected " << s.listed().toStdString() << " in\n" << out.toStdString();
    }

    // Read back by another reader, which sees the MS-DOS fields as they are.
    const QString py = testsupport::python();
    if (py.isEmpty())
        return;
    r = inZone(py, {QStringLiteral("-c"),
                    QStringLiteral("import sys, zipfile\n"
                                   "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                   "    print('%04d-%02d-%02d %02d:%02d:%02d  %s' % (i.date_time + (i.filename,)))\n"),
                    ours});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const Stamp& s : files)
        EXPECT_TRUE(r.out.contains(s.listed().toUtf8())) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Zones, ToolTimes, ::testing::ValuesIn(Zones),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return QString::fromLatin1(info.param).replace(QLatin1Char('/'), QLatin1Char('_')).toStdString();
                         });

} // namespace

// Where the Qt 5 and the Qt 6 builds differ on purpose: how a file name becomes bytes on disk
// (the Qt's own rule, which QFile follows too). What a QByteArray holds (Qt 5: 2 GiB; Qt 6: what
// memory holds) is tested in entry/test_failurecauses.cpp and, with real gigabytes, in
// large/test_bytearray_large.cpp; what the builds do alike although their Qts differ, where it
// is tested (common/test_datetime.cpp, filesystem/test_metadata.cpp, archive/test_records.cpp,
// examples/test_tool.cpp, and run.sh's comparison of the two builds' archives).
#include "testsupport.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzip.h>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <dirent.h>

namespace {

constexpr bool Qt6 = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0);

// The names a folder holds, as the bytes the system has.
QList<QByteArray> rawNames(const QString& folder)
{
    QList<QByteArray> names;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

QStringList entryNames(JOVZipFile& zip)
{
    QStringList names;
    for (int i = 0; i < zip.count(); ++i)
        names.append(zip.items(i).name());
    return names;
}

} // namespace

// A file name becomes bytes on disk as the build's Qt makes them, so that QFile, QDir and the
// library name the same file: on Qt 5 through its codec for the locale (an application may set
// it; here Latin-1: é is one byte), on Qt 6 always in UTF-8, which has no such codec. The entry
// names stay the same in both.
TEST(QtVersions, FileNamesOnDiskFollowTheQtsEightBitConversion)
{
    const testsupport::Latin1LocaleCodec latin1;
    const QString name = QStringLiteral("\u00e9t\u00e9.txt");
    QTemporaryDir dir;
    {
        JOVZipFile zip = createZipFileSPtr(QString());
        JOVZipFileEntry e = zip.add(name);
        e->setData(QByteArray("summer"));
        zip.extractFiles(dir.path() + "/out", QString());
    }
    const QByteArray onDisk = Qt6 ? QByteArray("\xc3\xa9t\xc3\xa9.txt") : QByteArray("\xe9t\xe9.txt");
    EXPECT_EQ(rawNames(dir.path() + "/out"), QList<QByteArray>{onDisk});
    QFile file(dir.path() + "/out/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "QFile finds the file by the entry's name";
    EXPECT_EQ(file.readAll(), QByteArray("summer"));

    JOVZipFile again = createZipFileSPtr(QString());
    again.addFiles(dir.path() + "/out", QString(), true, QString(), 0);
    EXPECT_EQ(entryNames(again), QStringList{name});
    QByteArray back;
    again.extractToString(name, &back);
    EXPECT_EQ(back, QByteArray("summer"));
}

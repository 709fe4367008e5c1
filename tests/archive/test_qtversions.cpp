// What the Qt 5 and the Qt 6 builds do alike although their Qt differs, and where they differ on
// purpose: how a file name becomes bytes on disk (the Qt's own rule, which QFile follows too).
// What a QByteArray holds (Qt 5: 2 GiB; Qt 6: what memory holds) is tested in
// entry/test_failurecauses.cpp and, with real gigabytes, large/test_bytearray_large.cpp.
#include "testsupport.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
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

// addFiles takes a folder's items by name without regard to case, and names that differ only in
// case by their characters: one order on Qt 5 and Qt 6, and whatever order the system lists
// them in (QDir's own sort leaves such names in any order).
TEST(QtVersions, AddFilesOrderIsOneOrder)
{
    QTemporaryDir dir;
    const QString tree = dir.path() + "/tree";
    ASSERT_TRUE(QDir().mkpath(tree + "/b"));
    // U+017F (long s) is lower case already: Qt 6's case-insensitive comparison folds it to s.
    for (const char* file : {"a.txt", "A.txt", "B.txt", "_x", "E.txt", "Z.txt", "\xc3\xa4", "\xc3\xa9.txt", "b/inner.txt",
                             "sb.txt", "\xc5\xbf" "a.txt"})
        testsupport::writeFile(tree + "/" + QString::fromUtf8(file), QByteArray(file));
    QStringList expected = {
        QStringLiteral("_x"),    QStringLiteral("A.txt"), QStringLiteral("a.txt"),  QStringLiteral("b/"),
        QStringLiteral("b/inner.txt"), QStringLiteral("B.txt"), QStringLiteral("E.txt"),
    };
    // Twenty names that differ only in case, one pair after another.
    for (int i = 10; i < 30; ++i) {
        for (const QString& n : {QStringLiteral("PAIR%1").arg(i), QStringLiteral("pair%1").arg(i)}) {
            testsupport::writeFile(tree + "/" + n, n.toUtf8());
            expected.append(n);
        }
    }
    expected += QStringList{QStringLiteral("sb.txt"), QStringLiteral("Z.txt"), QStringLiteral("\u00e4"),
                            QStringLiteral("\u00e9.txt"), QStringLiteral("\u017fa.txt")};
    for (int round = 0; round < 3; ++round) {
        JOVZipFile zip = createZipFileSPtr(QString());
        zip.addFiles(tree, QString(), true, QString(), 0);
        EXPECT_EQ(entryNames(zip), expected) << "round " << round;
    }
}

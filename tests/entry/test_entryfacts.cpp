// An entry's facts as Qt types, read from archives that Info-ZIP, 7-Zip, bsdtar, Python and
// JOVZip write of one tree: the modification time (the extended timestamp's, in UTC, where the
// writer put one; else the MS-DOS time as local time, in winter and in summer time), the
// directory and link tests and a link's target, the permissions and the raw mode, the cipher
// and the real method under AES; then rename, and the time of buffer entries.
#include "fssupport.h"
#include <QtCore/QBuffer>
#include <cstdlib>
#include <ctime>

using namespace fssupport;

namespace {

#ifdef Q_OS_UNIX

// Berlin: an hour from UTC in winter, two in summer. Set for the whole program, before any
// tool runs, so that the writers and the reader agree on local time.
struct BerlinTime {
    BerlinTime()
    {
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
};

constexpr qint64 Winter = 1705320000; // 2024-01-15 12:00:00 UTC, 13:00 in Berlin (CET)
constexpr qint64 Summer = 1721044800; // 2024-07-15 12:00:00 UTC, 14:00 in Berlin (CEST)
constexpr qint64 Spring = 1677672000; // 2023-03-01 12:00:00 UTC

struct Item {
    const char* name; // in the tree and the archive (a directory with its slash)
    char kind;
    quint32 mode;
    qint64 mtime;
};
const Item TreeItems[] = {
    {"winter.txt", 'f', 0640, Winter},
    {"summer.sh", 'f', 0755, Summer},
    {"dir/", 'd', 0750, Spring},
    {"link", 'l', 0777, Winter},
};

QByteArray contentOf(const QString& name)
{
    return name == QLatin1String("summer.sh") ? QByteArray("#!/bin/sh\necho summer\n").repeated(40)
                                              : QByteArray("winter text\n").repeated(40);
}

struct Tree {
    BerlinTime zone;
    QTemporaryDir root;
    QString tree;
    Tree() : tree(root.filePath(QStringLiteral("tree")))
    {
        QList<MetaItem> items;
        for (const Item& i : TreeItems) {
            QString name = QString::fromLatin1(i.name);
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            items << MetaItem{name, i.kind, i.mode, i.mtime,
                              i.kind == 'l' ? QByteArray("winter.txt") : i.kind == 'f' ? contentOf(name) : QByteArray()};
        }
        makeMetaTree(tree, items);
    }
    QString path(const QString& name) const { return root.filePath(name); }
};

Tree& tree()
{
    static Tree t;
    return t;
}

const QStringList TreeNames = {QStringLiteral("winter.txt"), QStringLiteral("summer.sh"), QStringLiteral("dir"),
                               QStringLiteral("link")};

struct Writer {
    const char* name;
    bool extendedTime; // writes 0x5455: the time is UTC and exact
    bool storesLinks;  // a link stays a link (else the file it names is stored)
    bool recordsModes;
    // 7-Zip writes the MS-DOS time with the UTC offset in force when it writes, not the one of
    // the file's date (its NTFS field, which JOVZip does not read, holds the exact time).
    bool offsetOfNow;
    // Makes the archive at path of the tree's items; false when the tool is missing.
    std::function<bool(const QString& path)> make;
};

bool runIn(const QString& tool, const QStringList& args)
{
    const QString program = testsupport::findTool(tool);
    if (program.isEmpty())
        return false;
    const testsupport::ToolResult r = testsupport::runTool(program, args, tree().tree);
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    return r.exitCode == 0;
}

const Writer Writers[] = {
    {"infozip", true, true, true, false,
     [](const QString& path) { return runIn(QStringLiteral("zip"), QStringList{"-q", "-r", "-y", path} + TreeNames); }},
    {"infozip_no_extra", false, true, true, false,
     [](const QString& path) { return runIn(QStringLiteral("zip"), QStringList{"-q", "-r", "-y", "-X", path} + TreeNames); }},
    {"sevenzip", false, true, true, true,
     [](const QString& path) { return runIn(QStringLiteral("7zz"), QStringList{"a", "-tzip", "-snl", path} + TreeNames); }},
    {"bsdtar", true, true, true, false,
     [](const QString& path) {
         return runIn(QStringLiteral("bsdtar"), QStringList{"--format", "zip", "-cf", path} + TreeNames);
     }},
    {"python", false, false, true, false,
     [](const QString& path) {
         const QString py = testsupport::python();
         if (py.isEmpty())
             return false;
         const QString script = QStringLiteral(
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for n in sys.argv[2:]: z.write(n)\n");
         const testsupport::ToolResult r =
             testsupport::runTool(py, QStringList{"-c", script, path} + TreeNames, tree().tree);
         EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
         return r.exitCode == 0;
     }},
    {"jovzip", true, false, true, false,
     [](const QString& path) {
         JOVZipFile z = createZipFileSPtr(QString());
         z.addFiles(tree().tree, QString(), true, QString(), 0);
         z.saveToFile(path);
         return true;
     }},
};

QFileDevice::Permissions permissionsOf(quint32 mode)
{
    QFileDevice::Permissions p;
    const QFileDevice::Permission bits[9][2] = {
        {QFileDevice::ReadOwner, QFileDevice::ReadUser}, {QFileDevice::WriteOwner, QFileDevice::WriteUser},
        {QFileDevice::ExeOwner, QFileDevice::ExeUser},   {QFileDevice::ReadGroup, QFileDevice::ReadGroup},
        {QFileDevice::WriteGroup, QFileDevice::WriteGroup}, {QFileDevice::ExeGroup, QFileDevice::ExeGroup},
        {QFileDevice::ReadOther, QFileDevice::ReadOther}, {QFileDevice::WriteOther, QFileDevice::WriteOther},
        {QFileDevice::ExeOther, QFileDevice::ExeOther}};
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            p |= bits[i][0] | bits[i][1];
    return p;
}

// The instant the MS-DOS time of a file modified at mtime stands for, read as local time.
qint64 dosInstant(const Writer& w, qint64 mtime)
{
    if (!w.offsetOfNow)
        return mtime;
    const int now = QDateTime::currentDateTime().offsetFromUtc();
    const int then = QDateTime::fromSecsSinceEpoch(mtime).offsetFromUtc();
    return mtime + now - then;
}

class EntryFacts : public testing::TestWithParam<Writer> {};

TEST_P(EntryFacts, AsTheWriterRecordedThem)
{
    const Writer& w = GetParam();
    const QString path = tree().path(QStringLiteral("%1.zip").arg(QLatin1String(w.name)));
    if (!QFileInfo::exists(path) && !w.make(path))
        GTEST_SKIP() << "writer not installed: " << w.name;
    JOVZipFile z = loadZipFileSPtr(path, QString());
    for (const Item& item : TreeItems) {
        const QString name = QString::fromLatin1(item.name);
        SCOPED_TRACE(name.toStdString());
        const int index = z.indexOf(name);
        ASSERT_GE(index, 0);
        JOVZipFileEntry e = z.items(index);
        const bool link = item.kind == 'l' && w.storesLinks;
        // A link not kept as one is the file it names.
        const Item& as = item.kind == 'l' && !w.storesLinks ? TreeItems[0] : item;

        EXPECT_EQ(e.isDirectory(), item.kind == 'd');
        EXPECT_EQ(e.isSymLink(), link);
        EXPECT_EQ(e.symLinkTarget(), link ? QStringLiteral("winter.txt") : QString());
        if (w.recordsModes) {
            const quint32 type = link ? 0120000 : as.kind == 'd' ? 0040000 : 0100000;
            EXPECT_EQ(e.unixMode(), type | as.mode);
            if (!link)
                EXPECT_EQ(e.permissions(), permissionsOf(as.mode));
        }
        EXPECT_EQ(e.encryption(), zeeNone);
        EXPECT_EQ(e.realCompressionMethod(), e.compressionMethod());

        const QDateTime modified = e.lastModified();
        ASSERT_TRUE(modified.isValid());
        if (w.extendedTime) {
            EXPECT_EQ(modified.timeSpec(), Qt::UTC);
            EXPECT_EQ(modified.toSecsSinceEpoch(), as.mtime);
        } else {
            // The MS-DOS time, local wall-clock time as written: the same instant again only
            // when read with the summer time of its own date.
            EXPECT_EQ(modified.timeSpec(), Qt::LocalTime);
            EXPECT_EQ(modified.toSecsSinceEpoch(), dosInstant(w, as.mtime));
        }
        // dateTime() is the MS-DOS time as it stands.
        EXPECT_EQ(doubleToDateTime(e.dateTime()).toSecsSinceEpoch(), dosInstant(w, as.mtime));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, EntryFacts, testing::ValuesIn(Writers),
                         [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// --- ciphers --------------------------------------------------------------------------------

struct CipherRow {
    const char* name;
    const char* tool; // "" for JOVZip itself
    QStringList arguments;
    JOVZipEncryption jovzipCipher;
    JOVZipEntryEncryption expected;
};

class EntryCipher : public testing::TestWithParam<CipherRow> {};

TEST_P(EntryCipher, NamedWithTheRealMethodBeneath)
{
    const CipherRow& row = GetParam();
    const QString path = tree().path(QStringLiteral("cipher_%1.zip").arg(QLatin1String(row.name)));
    if (*row.tool) {
        if (!runIn(QLatin1String(row.tool), row.arguments + QStringList{path, QStringLiteral("winter.txt")}))
            GTEST_SKIP() << "tool not installed: " << row.tool;
    } else {
        JOVZipFile z = createZipFileSPtr(QStringLiteral("S3cret"));
        z.setEncryption(row.jovzipCipher);
        z.addFromFile(QStringLiteral("winter.txt"), tree().tree + QStringLiteral("/winter.txt"));
        z.saveToFile(path);
    }
    JOVZipFile z = loadZipFileSPtr(path, QStringLiteral("S3cret"));
    JOVZipFileEntry e = z.items(z.indexOf(QStringLiteral("winter.txt")));
    EXPECT_EQ(e.encryption(), row.expected);
    EXPECT_TRUE(e.isEncrypted());
    const bool aes = row.expected != zeeTraditional;
    EXPECT_EQ(e.compressionMethod(), aes ? 99 : 8);
    EXPECT_EQ(e.realCompressionMethod(), 8);
    QByteArray content;
    z.extractToString(QStringLiteral("winter.txt"), &content);
    EXPECT_EQ(content, contentOf(QStringLiteral("winter.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, EntryCipher,
    testing::Values(CipherRow{"infozip", "zip", {"-q", "-P", "S3cret"}, zeTraditional, zeeTraditional},
                    CipherRow{"sevenzip128", "7zz", {"a", "-tzip", "-mem=AES128", "-pS3cret"}, zeTraditional, zeeAes128},
                    CipherRow{"sevenzip192", "7zz", {"a", "-tzip", "-mem=AES192", "-pS3cret"}, zeTraditional, zeeAes192},
                    CipherRow{"sevenzip256", "7zz", {"a", "-tzip", "-mem=AES256", "-pS3cret"}, zeTraditional, zeeAes256},
                    CipherRow{"bsdtar256", "bsdtar",
                              {"--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", "S3cret", "-cf"},
                              zeTraditional, zeeAes256},
                    CipherRow{"jovzip_traditional", "", {}, zeTraditional, zeeTraditional},
                    CipherRow{"jovzip128", "", {}, zeAes128, zeeAes128},
                    CipherRow{"jovzip256", "", {}, zeAes256, zeeAes256}),
    [](const testing::TestParamInfo<CipherRow>& info) { return std::string(info.param.name); });

// --- rename ---------------------------------------------------------------------------------

// A loaded Info-ZIP entry (name bytes without flag 11) and a new one renamed: the lookup
// follows at once, the saved archive carries the new names (read back by JOVZip and Python),
// the content is untouched, and a name given twice finds the entry nearest the end.
TEST(EntryRename, FollowedByTheLookupTheSaveAndOtherReaders)
{
    const QString source = tree().path(QStringLiteral("rename_source.zip"));
    if (!runIn(QStringLiteral("zip"), QStringList{"-q", "-r", source, "winter.txt", "dir"}))
        GTEST_SKIP() << "tool not installed: zip";
    JOVZipFile z = loadZipFileSPtr(source, QString());
    JOVZipFileEntry winter = z.items(z.indexOf(QStringLiteral("winter.txt")));
    winter.setName(QStringLiteral("jahreszeiten/Wintermärchen.txt"));
    EXPECT_EQ(z.indexOf(QStringLiteral("winter.txt")), -1);
    EXPECT_EQ(z.indexOf(QStringLiteral("jahreszeiten/Wintermärchen.txt")), 0);
    JOVZipFileEntry dir = z.items(z.indexOf(QStringLiteral("dir/")));
    dir.setName(QStringLiteral("folder"));
    EXPECT_EQ(dir.name(), QStringLiteral("folder/")) << "a directory keeps its slash";
    JOVZipFileEntry added = z.add(QStringLiteral("new.txt"));
    added->setData(QByteArray("new"));
    added.setName(QStringLiteral("jahreszeiten/Wintermärchen.txt")); // now twice
    EXPECT_EQ(z.indexOf(QStringLiteral("jahreszeiten/Wintermärchen.txt")), z.count() - 1);
    EXPECT_EQ(testsupport::kindOf([&] { winter.setName(QString()); }), JOVZIP_ERROR_INVALID_ARGUMENT);

    const QString saved = tree().path(QStringLiteral("renamed.zip"));
    z.saveToFile(saved);
    JOVZipFile back = loadZipFileSPtr(saved, QString());
    ASSERT_EQ(back.count(), 3);
    EXPECT_EQ(back.items(0).name(), QStringLiteral("jahreszeiten/Wintermärchen.txt"));
    EXPECT_EQ(back.items(1).name(), QStringLiteral("folder/"));
    EXPECT_TRUE(back.items(1).isDirectory());
    QByteArray content;
    back.extractToString(QStringLiteral("jahreszeiten/Wintermärchen.txt"), &content);
    EXPECT_EQ(content, QByteArray("new")) << "the name nearest the end";
    EXPECT_EQ(testsupport::extractedBytes(back, QStringLiteral("folder/")), QByteArray());
    EXPECT_EQ(back.items(0).uncompressedSize64(), contentOf(QStringLiteral("winter.txt")).size());

    const QString py = testsupport::python();
    if (py.isEmpty())
        return;
    const testsupport::ToolResult r = testsupport::runTool(
        py, {"-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                   "print('|'.join(i.filename for i in z.infolist())); print(z.testzip())",
             saved});
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(),
              QStringLiteral("jahreszeiten/Wintermärchen.txt|folder/|jahreszeiten/Wintermärchen.txt\nNone"));
}

// --- times given ----------------------------------------------------------------------------

// setLastModified writes both times; buffer and stream entries keep the MS-DOS time 0 unless the
// archive is given a new-entry time, so archives of the same content stay the same bytes.
TEST(EntryTimes, SetWritesBothAndNewEntriesTakeTheArchivesTime)
{
    const auto build = [](const QDateTime& time) {
        JOVZipFile z = createZipFileSPtr(QString());
        if (time.isValid())
            z.setNewEntryTime(time);
        QByteArray data("buffer content");
        z.addFromBuffer(QStringLiteral("buffer.txt"), data.data(), data.size());
        QBuffer device;
        device.setData("stream content");
        device.open(QIODevice::ReadOnly);
        z.addFromStream(QStringLiteral("stream.txt"), &device);
        return testsupport::savedBytes(z);
    };
    EXPECT_EQ(build(QDateTime()), build(QDateTime())) << "reproducible by default";
    JOVZipFile plain = testsupport::loadedFromBytes(build(QDateTime()));
    EXPECT_EQ(plain.items(0).lastModified(), QDateTime(QDate(1980, 1, 1), QTime(0, 0), Qt::LocalTime));

    const QDateTime summer = QDateTime::fromSecsSinceEpoch(Summer, Qt::UTC);
    JOVZipFile stamped = testsupport::loadedFromBytes(build(summer));
    for (int i = 0; i < 2; ++i) {
        JOVZipFileEntry e = stamped.items(i);
        EXPECT_EQ(e.lastModified(), summer);
        EXPECT_EQ(e.lastModified().timeSpec(), Qt::UTC);
        EXPECT_EQ(doubleToDateTime(e.dateTime()).toSecsSinceEpoch(), Summer) << "the MS-DOS time too, local";
    }

    // An entry given a time: unzip restores it (from the extended timestamp).
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry e = z.add(QStringLiteral("given.txt"));
    e->setData(QByteArray("given"));
    e.setLastModified(QDateTime::fromSecsSinceEpoch(Winter + 1, Qt::UTC)); // odd: MS-DOS cannot hold it
    EXPECT_EQ(e.lastModified().toSecsSinceEpoch(), Winter + 1);
    EXPECT_EQ(doubleToDateTime(e.dateTime()).toSecsSinceEpoch(), Winter);
    EXPECT_EQ(testsupport::kindOf([&] { e.setLastModified(QDateTime()); }), JOVZIP_ERROR_INVALID_ARGUMENT);
    const QString saved = tree().path(QStringLiteral("given.zip"));
    z.saveToFile(saved);
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        return;
    const QString out = tree().path(QStringLiteral("given_out"));
    const testsupport::ToolResult r = testsupport::runTool(unzip, {"-q", "-o", saved, "-d", out});
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    EXPECT_EQ(mtimeOf(out + QStringLiteral("/given.txt")), Winter + 1);
}

#endif

} // namespace

// A full disk, simulated without root: a forked child may write files of at most 64 KiB
// (RLIMIT_FSIZE, SIGXFSZ ignored), so a write past that fails with EFBIG as one to a full disk
// fails with ENOSPC. Every operation that writes a file fails with the system's reason, leaves
// the file it was to replace as it was, and leaves nothing else behind.
#include "fssupport.h"
#include <QtCore/QBuffer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <cerrno>
#include <cstring>

using namespace fssupport;

#ifdef Q_OS_UNIX

namespace {

constexpr qint64 Limit = 64 * 1024;
const QByteArray Big = testsupport::makeBytes(512 * 1024, "random", 7); // incompressible: stays large
const QByteArray Old("the file that was there before\n");

// What an operation is given: a folder with the old files in place, and an archive file whose
// entries are small.txt, big.bin and after.txt.
struct Scene {
    QString dir;      // the folder the operation writes in; snapshotted before and after
    QString archive;  // the archive, outside dir
    QString source;   // a folder holding big.bin, outside dir
};

struct FullDiskCase {
    const char* name;
    // Runs in the child; returns a note on success (which the row then fails on).
    std::function<QString(const Scene&)> work;
    int kind;                     // the failure's kind
    const char* names;            // a text the message holds (the entry or file)
    QStringList writtenAfter;     // names (relative to dir) that the work writes in full besides the old ones
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

QString efbig() { return QString::fromLocal8Bit(std::strerror(EFBIG)); }

const FullDiskCase Cases[] = {
    {"SaveToFileOverAnArchive",
     [](const Scene& s) {
         JOVZipFile z = loadZipFileSPtr(s.archive, QString());
         z.saveToFile(s.dir + "/old.zip");
         return QStringLiteral("saved");
     },
     JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, nullptr, {}},
    {"SaveToFileNew",
     [](const Scene& s) {
         JOVZipFile z = loadZipFileSPtr(s.archive, QString());
         z.saveToFile(s.dir + "/new.zip");
         return QStringLiteral("saved");
     },
     JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, nullptr, {}},
    {"CompressZipFilesOverAnArchive",
     [](const Scene& s) {
         JOVException error;
         if (compressZipFiles(s.dir + "/old.zip", s.source, QString(), &error) == 0)
             throw error;
         return QStringLiteral("compressed");
     },
     JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, nullptr, {}},
    {"ExtractFilesToAFolder",
     [](const Scene& s) {
         loadZipFileSPtr(s.archive, QString()).extractFiles(s.dir, QString());
         return QStringLiteral("extracted");
     },
     JOVZIP_ERROR_CONTENT_WRITE_FAILED, "big.bin", {QStringLiteral("small.txt")}},
    {"ExtractFilesContinuing",
     [](const Scene& s) {
         QList<JOVException> failures;
         loadZipFileSPtr(s.archive, QString()).extractFilesContinuing(s.dir, QString(), &failures);
         if (failures.size() == 1)
             throw failures.first();
         return QStringLiteral("%1 failures").arg(failures.size());
     },
     JOVZIP_ERROR_CONTENT_WRITE_FAILED, "big.bin", {QStringLiteral("small.txt"), QStringLiteral("after.txt")}},
    {"ExtractZipFiles",
     [](const Scene& s) {
         JOVException error;
         if (extractZipFiles(s.archive, s.dir, QString(), &error) == 0)
             throw error;
         return QStringLiteral("extracted");
     },
     JOVZIP_ERROR_CONTENT_WRITE_FAILED, "big.bin", {QStringLiteral("small.txt")}},
    {"EntrySaveToFile",
     [](const Scene& s) {
         JOVZipFile z = loadZipFileSPtr(s.archive, QString());
         z.items(1).saveToFile(s.dir + "/big.bin");
         return QStringLiteral("extracted");
     },
     JOVZIP_ERROR_CONTENT_WRITE_FAILED, "big.bin", {}},
    {"EntryDecompressToFile",
     [](const Scene& s) {
         JOVZipFile z = loadZipFileSPtr(s.archive, QString());
         z.items(1).decompressToFile(s.dir + "/big.bin");
         return QStringLiteral("extracted");
     },
     JOVZIP_ERROR_CONTENT_WRITE_FAILED, "big.bin", {}},
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, FailsWithTheReasonAndLeavesTheOldFile)
{
    const FullDiskCase& c = GetParam();
    QTemporaryDir root;
    Scene s{root.path() + "/dir", root.path() + "/a.zip", root.path() + "/src"};
    {
        JOVZipFile z = createZipFileSPtr(QString());
        z.setStoresIncompressible(false); // big.bin stays deflate: decompressToFile takes no other
        addFile(z, QStringLiteral("small.txt"), "small\n");
        addFile(z, QStringLiteral("big.bin"), Big);
        addFile(z, QStringLiteral("after.txt"), "after\n");
        z.saveToFile(s.archive);
    }
    testsupport::writeFile(s.source + "/big.bin", Big);
    testsupport::writeFile(s.dir + "/old.zip", Old);
    testsupport::writeFile(s.dir + "/big.bin", Old);
    const QStringList before = snapshot(s.dir);

    const ChildOutcome o = inChild([&] { return c.work(s); }, Limit);
    ASSERT_TRUE(o.finished);
    ASSERT_TRUE(o.raised) << "the work " << o.note.toStdString();
    EXPECT_EQ(o.kind, c.kind) << o.message.toStdString();
    EXPECT_EQ(o.reason, efbig()) << o.message.toStdString();
    EXPECT_TRUE(o.message.contains(efbig())) << o.message.toStdString();
    if (c.names)
        EXPECT_TRUE(o.message.contains(QLatin1String(c.names))) << o.message.toStdString();

    QStringList after = snapshot(s.dir);
    for (const QString& name : c.writtenAfter) {
        const QString line = QStringLiteral("f %1: ").arg(name);
        const int at = after.indexOf(QRegularExpression(QRegularExpression::escape(line) + ".*"));
        EXPECT_GE(at, 0) << name.toStdString() << " was not written";
        if (at >= 0)
            after.removeAt(at);
    }
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Operations, FullDisk, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<FullDiskCase>& i) { return std::string(i.param.name); });

// A device that is full says so: ENOSPC, "No space left on device".
TEST(FullDevice, SaveToDevFullSaysWhy)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    JOVZipFile z = createZipFileSPtr(QString());
    addFile(z, QStringLiteral("x.txt"), "x");
    try {
        z.saveToFile(QStringLiteral("/dev/full"));
        ADD_FAILURE() << "saved to /dev/full";
    } catch (const JOVException& e) {
        EXPECT_EQ(e.reason, QString::fromLocal8Bit(std::strerror(ENOSPC))) << e.message.toStdString();
    }
}

} // namespace

#else
TEST(FullDisk, NeedsUnix) { GTEST_SKIP() << "the file-size limit is a Unix one"; }
#endif

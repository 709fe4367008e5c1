// Appending in place: a save onto the archive's own file after entries were only added writes
// the new entries and a new directory where the old one stood, leaving every byte of the old
// entries as it was, whoever wrote the archive; every tool reads the result. Any other change
// keeps the rewrite by rename. A failure in the middle (a file-size limit) leaves the old file
// byte for byte; a kill leaves the old entries for salvageFromStream to recover.
#include "peerreaders.h"
#include "spillsupport.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace peerreaders;

namespace {

// The contents of a.txt and b.bin in every archive that makeOld builds. The tests compare what
// they extract with these two arrays, so a change here alters both the input and the expectation
// together.
const QByteArray OldA = testsupport::makeBytes(70000, "text", 1);
const QByteArray OldB = testsupport::makeBytes(300000, "mixed", 2);

// Tells an append from a rewrite. Writing into a file keeps its inode, while a rename puts another
// file at the path, and the two exist side by side for a moment, so their numbers differ. The
// result is 0 when stat fails, and on platforms other than Unix.
quint64 inodeOf(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
#else
    Q_UNUSED(path);
    return 0;
#endif
}

// Where the central directory begins, from the end record (no ZIP64 in these archives).
qint64 centralOffset(const QByteArray& zip)
{
    // The search runs from the back because the end record closes the archive, and compressed data
    // could hold the same four bytes by chance. The length 4 is given explicitly to the byte
    // array.
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    // The offset is the little-endian 32-bit field 16 bytes into the end record: bytes 00 10 05 00
    // give 0x051000, which is 331776. The uchar casts stop a byte of 0x80 or more from being
    // sign-extended, and the top byte is widened to quint32 so that its shift stays out of an
    // int's sign bit. Without an end record the result is -1.
    return end < 0 ? -1 : qint64(quint32(uchar(zip[end + 16]) | uchar(zip[end + 17]) << 8 | uchar(zip[end + 18]) << 16 |
                                         quint32(uchar(zip[end + 19])) << 24));
}

enum class Maker { JOVZip, InfoZip, InfoZipPipe, Python, SevenZip, Bsdtar };
struct AppendRow {
    // Also becomes the suffix of the test's name, where googletest takes only letters, digits and
    // underscores.
    const char* name;
    Maker maker;
};
// googletest finds this by argument lookup, so it must stay in the namespace of the row type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const AppendRow& row, std::ostream* os) { *os << row.name; }

// The archive of a.txt and b.bin made by the row's tool, or an empty array (the tool is missing).
QByteArray makeOld(Maker maker, const QString& dir)
{
    // The contents go to disk first because each maker reads them as files. The outside tools run
    // in dir and are given relative names, so the entries are called a.txt and b.bin, with no
    // directory in front.
    testsupport::writeFile(dir + QStringLiteral("/a.txt"), OldA);
    testsupport::writeFile(dir + QStringLiteral("/b.bin"), OldB);
    const QString out = dir + QStringLiteral("/old.zip");
    const QStringList files{QStringLiteral("a.txt"), QStringLiteral("b.bin")};
    testsupport::ToolResult r;
    switch (maker) {
    case Maker::JOVZip: {
        JOVZipFile z = createZipFileSPtr(QString());
        z.addFromFile(QStringLiteral("a.txt"), dir + QStringLiteral("/a.txt"));
        z.addFromFile(QStringLiteral("b.bin"), dir + QStringLiteral("/b.bin"));
        z.saveToFile(out);
        return testsupport::readFile(out);
    }
    case Maker::InfoZip:
    case Maker::InfoZipPipe: {
        const QString zip = testsupport::findTool(QStringLiteral("zip"));
        if (zip.isEmpty())
            return {};
        if (maker == Maker::InfoZip) {
            r = testsupport::runTool(zip, QStringList{QStringLiteral("-q"), out} + files, dir);
            // A tool that runs but fails gives the same empty array as one that isn't installed,
            // so the tests that check for it skip the row in both cases.
            return r.exitCode == 0 ? testsupport::readFile(out) : QByteArray();
        }
        // Written to a pipe: data descriptors, and sizes nowhere but in the directory.
        r = testsupport::runTool(zip, QStringList{QStringLiteral("-q"), QStringLiteral("-")} + files, dir);
        // With "-" as the archive name zip writes the archive to its standard output, so the bytes
        // come from r.out and old.zip is never made.
        return r.exitCode == 0 ? r.out : QByteArray();
    }
    case Maker::Python: {
        const QString py = testsupport::python();
        if (py.isEmpty())
            return {};
        // ZIP_DEFLATED has to be named, since Python's zipfile stores entries uncompressed by
        // default.
        r = testsupport::runTool(py, {QStringLiteral("-c"),
                                      QStringLiteral("import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                                                     " z.write('a.txt'); z.write('b.bin')"),
                                      out},
                                 dir);
        return r.exitCode == 0 ? testsupport::readFile(out) : QByteArray();
    }
    case Maker::SevenZip: {
        const QString seven = testsupport::findTool(QStringLiteral("7zz"));
        if (seven.isEmpty())
            return {};
        r = testsupport::runTool(seven, QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), out} + files, dir);
        return r.exitCode == 0 ? testsupport::readFile(out) : QByteArray();
    }
    case Maker::Bsdtar: {
        const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
        if (bsdtar.isEmpty())
            return {};
        // The format has to be named, because bsdtar would otherwise write a tar archive.
        r = testsupport::runTool(bsdtar, QStringList{QStringLiteral("--format"), QStringLiteral("zip"),
                                                     QStringLiteral("-cf"), out} + files, dir);
        return r.exitCode == 0 ? testsupport::readFile(out) : QByteArray();
    }
    }
    return {};
}

class AppendTable : public ::testing::TestWithParam<AppendRow> {};

// Loads an archive from one of the makers, saves onto it twice from the same object, then compares
// the file with the bytes it had before and hands it to each reader that is present.
TEST_P(AppendTable, TheOldEntriesStayByteForByteAndEveryToolReadsTheResult)
{
    QTemporaryDir dir;
    const QByteArray old = makeOld(GetParam().maker, dir.path());
    if (old.isEmpty())
        GTEST_SKIP() << "the tool that makes this archive is missing";
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    testsupport::writeFile(path, old);
    const quint64 inode = inodeOf(path);
    const QByteArray newSmall("appended, in place");
    const QByteArray newLarge = testsupport::makeBytes(3 << 20, "mixed", 3);
    {
        // One object lives through both saves and is gone before the file is examined, so the
        // checks below see only what reached the disk.
        JOVZipFile z = loadZipFileSPtr(path, QString());
        ASSERT_EQ(z.count(), 2);
        z.addFromBuffer(QStringLiteral("new/small.txt"), const_cast<char*>(newSmall.constData()), newSmall.size());
        z.addFromBuffer(QStringLiteral("new/large.bin"), const_cast<char*>(newLarge.constData()), newLarge.size());
        z.saveToFile(path);
        // The entries go on reading the file, the appended ones too, and a second append works.
        QByteArray content;
        // b.bin lies before the point where the append began and new/large.bin after it, so the
        // two reads cover both halves of the changed file through an object loaded before the
        // change.
        z.extractToString(QStringLiteral("b.bin"), &content);
        EXPECT_TRUE(content == OldB);
        z.extractToString(QStringLiteral("new/large.bin"), &content);
        EXPECT_TRUE(content == newLarge);
        // The second save must start from the directory the first one wrote, not from the one that
        // was loaded, or it would overwrite new/small.txt and new/large.bin.
        z.addFromBuffer(QStringLiteral("second.txt"), const_cast<char*>("again"), 5);
        z.saveToFile(path);
    }
    EXPECT_EQ(inodeOf(path), inode) << "appended in place, not replaced";
    const QByteArray now = testsupport::readFile(path);
    // Taken from the old bytes, not the present ones: the old directory began here, and here the
    // new entries start. Only the bytes before it are compared, since the directory itself is
    // replaced.
    const qint64 firstNew = centralOffset(old);
    // Without this stop, an offset of -1 or 0 would leave nothing to compare and the next check
    // would pass without proving anything.
    ASSERT_GT(firstNew, 0);
    EXPECT_TRUE(now.left(int(firstNew)) == old.left(int(firstNew))) << "the old entries' bytes are untouched";

    // Listed in archive order, two old entries, two from the first save and one from the second.
    // The order matters, because the Python lines and bsdtar's joined output are compared as a
    // whole.
    const QList<Expected> expected{{QStringLiteral("a.txt"), OldA},
                                   {QStringLiteral("b.bin"), OldB},
                                   {QStringLiteral("new/small.txt"), newSmall},
                                   {QStringLiteral("new/large.bin"), newLarge},
                                   {QStringLiteral("second.txt"), QByteArray("again")}};
    JOVZipFile loaded = loadZipFileSPtr(path, QString());
    ASSERT_EQ(loaded.count(), expected.size());
    QList<JOVException> failures;
    EXPECT_EQ(loaded.testEntries(&failures), expected.size());
    const testsupport::ToolResult py = python(path, QString());
    // An exit code of -1 leaves the reader's check out, here and for the three readers below, so
    // the test can pass with only some of the tools installed.
    if (py.exitCode != -1)
        EXPECT_EQ(QString::fromUtf8(py.out), linesOf(expected)) << testsupport::describe(py);
    const testsupport::ToolResult unzip = unzipTest(path, QString());
    if (unzip.exitCode != -1)
        EXPECT_EQ(unzip.exitCode, 0) << testsupport::describe(unzip);
    const testsupport::ToolResult seven = sevenZipTest(path, QString());
    if (seven.exitCode != -1)
        EXPECT_EQ(seven.exitCode, 0) << testsupport::describe(seven);
    // bsdtar gets the bytes, not the path, and its output is compared as joined contents, so stale
    // or missing bytes between entries would show up here.
    const testsupport::ToolResult bsdtar = bsdtarStream(now, QString());
    if (bsdtar.exitCode != -1)
        EXPECT_TRUE(bsdtar.out == concatenated(expected)) << testsupport::describe(bsdtar);
}

INSTANTIATE_TEST_SUITE_P(Append, AppendTable,
                         ::testing::Values(AppendRow{"jovzip", Maker::JOVZip}, AppendRow{"infozip", Maker::InfoZip},
                                           AppendRow{"infozip_pipe", Maker::InfoZipPipe},
                                           AppendRow{"python", Maker::Python}, AppendRow{"sevenzip", Maker::SevenZip},
                                           AppendRow{"bsdtar", Maker::Bsdtar}),
                         [](const ::testing::TestParamInfo<AppendRow>& info) { return std::string(info.param.name); });

// Anything but entries added at the end keeps the rewrite by rename.
struct ChangeRow {
    const char* name;
    // Runs on the freshly loaded archive, between the load and the save onto the same path.
    std::function<void(JOVZipFile&)> change;
    bool inPlace;
};
void PrintTo(const ChangeRow& row, std::ostream* os) { *os << row.name; }

class AppendOrRewrite : public ::testing::TestWithParam<ChangeRow> {};

// Applies one change to a two-entry archive, saves it onto its own path and reads from the inode
// which way the save went.
TEST_P(AppendOrRewrite, OnlyAdditionsAreWrittenInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    testsupport::writeFile(path, makeOld(Maker::JOVZip, dir.path()));
    const quint64 inode = inodeOf(path);
    {
        JOVZipFile z = loadZipFileSPtr(path, QString());
        GetParam().change(z);
        z.saveToFile(path);
    }
    // Both sides are booleans, so a needless rewrite fails the row just as an append that should
    // have been a rewrite does.
    EXPECT_EQ(inodeOf(path) == inode, GetParam().inPlace);
    JOVZipFile loaded = loadZipFileSPtr(path, QString());
    QList<JOVException> failures;
    // Whichever way was taken, every entry must still pass its test after a fresh load.
    EXPECT_EQ(loaded.testEntries(&failures), loaded.count());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AppendOrRewrite,
    ::testing::Values(
        ChangeRow{"added", [](JOVZipFile& z) { z.addFromBuffer(QStringLiteral("c"), const_cast<char*>("c"), 1); }, true},
        ChangeRow{"comment_only", [](JOVZipFile& z) { z.setFileComment(QStringLiteral("new comment")); }, true},
        // Entries asked for and left as they were still count as loaded, one or all of them.
        ChangeRow{"added_after_asking_for_one",
                  [](JOVZipFile& z) {
                      EXPECT_EQ(z.items(1).name(), QStringLiteral("b.bin"));
                      z.addFromBuffer(QStringLiteral("c"), const_cast<char*>("c"), 1);
                  },
                  true},
        ChangeRow{"added_after_asking_for_all",
                  [](JOVZipFile& z) {
                      for (int i = 0; i < z.count(); ++i)
                          z.items(i).crc32();
                      z.addFromBuffer(QStringLiteral("c"), const_cast<char*>("c"), 1);
                  },
                  true},
        ChangeRow{"renamed_after_asking_for_all",
                  [](JOVZipFile& z) {
                      z.items(0).crc32();
                      // An entry's name stands in its local header as well as in the directory, so
                      // a rename can't be done while the old entries' bytes stay as they were.
                      z.items(1).setName(QStringLiteral("renamed.bin"));
                      z.addFromBuffer(QStringLiteral("c"), const_cast<char*>("c"), 1);
                  },
                  false},
        ChangeRow{"deleted", [](JOVZipFile& z) { z.deleteItem(0); }, false},
        ChangeRow{"deleted_and_added",
                  [](JOVZipFile& z) {
                      // One entry goes and one comes, so the count is 2 again: comparing counts
                      // alone would not reveal this change.
                      z.deleteItem(1);
                      z.addFromBuffer(QStringLiteral("c"), const_cast<char*>("c"), 1);
                  },
                  false},
        ChangeRow{"new_content", [](JOVZipFile& z) { z.items(0)->setData(QByteArray("other")); }, false},
        ChangeRow{"new_time", [](JOVZipFile& z) { z.items(1).setDateTime(44000.25); }, false},
        ChangeRow{"new_header", [](JOVZipFile& z) { z.setCustomFileHeader("JOV header"); }, false}),
    [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

#ifdef Q_OS_UNIX
// A failure in the middle (the file may not grow past a limit): the old file, byte for byte.
TEST(AppendFailure, AFailureInTheMiddleLeavesTheOldFileByteForByte)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    const QByteArray old = makeOld(Maker::JOVZip, dir.path());
    testsupport::writeFile(path, old);
    // The limit is set inside the child so that it doesn't bind the test process. The child
    // reports by string: empty means the expected error came, anything else says what happened
    // instead.
    const QString outcome = QString::fromStdString(testsupport::runInChild([&]() -> std::string {
        // 200000 bytes of room let the append get well under way before it fails. The 2 MiB of
        // random data, 2097152 bytes, hardly compress and so must run past the limit.
        if (!testsupport::limitFileSize(old.size() + 200000))
            return "no limit";
        JOVZipFile z = loadZipFileSPtr(path, QString());
        const QByteArray large = testsupport::makeBytes(2 << 20, "random", 5);
        z.addFromBuffer(QStringLiteral("large.bin"), const_cast<char*>(large.constData()), large.size());
        try {
            z.saveToFile(path);
        } catch (const JOVException& e) {
            return e.kind == JOVZIP_ERROR_ARCHIVE_WRITE_FAILED ? "" : "kind " + std::to_string(e.kind);
        }
        return "nothing raised";
    }));
    EXPECT_EQ(outcome, QString());
    // The whole file is compared, directory and length included, so the overwritten directory must
    // have been put back and the added bytes cut off.
    EXPECT_TRUE(testsupport::readFile(path) == old);
}

// A kill in the middle: the old entries stand whole, and the recovery walk finds them, streamed
// ones too (written to a pipe by zip: their sizes are nowhere but after their data).
class AppendKill : public ::testing::TestWithParam<AppendRow> {};

// The child process appends and is killed by the file-size limit; the parent then examines what is
// left on disk.
TEST_P(AppendKill, AKillInTheMiddleLeavesTheOldEntriesForTheRecovery)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    const QByteArray old = makeOld(GetParam().maker, dir.path());
    if (old.isEmpty())
        GTEST_SKIP() << "the tool that makes this archive is missing";
    testsupport::writeFile(path, old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGXFSZ kills the process the moment the file passes the limit.
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = rlim_t(old.size() + 200000);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Nothing may escape into the test framework's code in the child. Leaving through ::_exit
        // also keeps the child's copy of dir from being destroyed, which would delete the
        // directory the parent still needs. An exit code of 0 fails the WIFSIGNALED check, so a
        // child that survives is noticed.
        try {
            JOVZipFile z = loadZipFileSPtr(path, QString());
            const QByteArray large = testsupport::makeBytes(2 << 20, "random", 5);
            z.addFromBuffer(QStringLiteral("large.bin"), const_cast<char*>(large.constData()), large.size());
            z.saveToFile(path);
        } catch (...) {
        }
        ::_exit(0);
    }
    // If waitpid failed, 0 would read as a normal exit and the assertion below would stop the
    // test.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed in the middle";
    const QByteArray left = testsupport::readFile(path);
    // The old directory and end record take at least 2 * (46 + 5) + 22 = 124 bytes, so a file cut
    // back to where the directory began would be too short to pass.
    EXPECT_GT(left.size(), old.size() - 100);
    // The ordinary load has to fail, which shows that the directory really was lost and that the
    // recovery below has something to do.
    EXPECT_EQ(testsupport::kindOf([&] { loadZipFileSPtr(path, QString()); }) != testsupport::NothingRaised, true);
    JOVZipFile recovered = createZipFileSPtr(QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // At least 2, not exactly 2, which leaves room for the half-written large.bin to be counted as
    // well.
    ASSERT_GE(recovered.salvageFromStream(&file), 2);
    QByteArray content;
    recovered.extractToString(QStringLiteral("a.txt"), &content);
    EXPECT_TRUE(content == OldA);
    recovered.extractToString(QStringLiteral("b.bin"), &content);
    EXPECT_TRUE(content == OldB);
}

// Two makers cover the two layouts the walk must handle: sizes in the local header, and sizes only
// after the data.
INSTANTIATE_TEST_SUITE_P(Kill, AppendKill,
                         ::testing::Values(AppendRow{"jovzip", Maker::JOVZip}, AppendRow{"infozip_pipe", Maker::InfoZipPipe}),
                         [](const ::testing::TestParamInfo<AppendRow>& info) { return std::string(info.param.name); });
#endif

} // namespace

// Saves that replace a file: written beside it and renamed over it once whole, so a kill or a
// failure leaves the old archive as it was; its permissions and owner kept, the umask honoured
// for a new one; read-only archives refused; links followed to the file they name; devices
// written in place; an archive read in place from the very file it replaces.
#include "fssupport.h"
#include "api/JOVZipInternal.h"
#include "filesystem/NewFile.h"
#include <QtCore/QTemporaryDir>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

using namespace fssupport;

#ifdef Q_OS_UNIX

namespace {

const QByteArray OldArchive = [] {
    JOVZipFile z = createZipFileSPtr(QString());
    addFile(z, QStringLiteral("old.txt"), "the old archive\n");
    return testsupport::savedBytes(z);
}();

// Whether files here can be made without a name (O_TMPFILE): then not even a kill leaves one.
bool unnamedFilesWork(const QString& dir)
{
#ifdef O_TMPFILE
    const int fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::access("/proc/self/fd", X_OK) == 0;
#else
    Q_UNUSED(dir);
    return false;
#endif
}

QStringList namesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

enum class Saver { SaveToFile, CompressZipFiles };
const char* saverName(Saver s) { return s == Saver::SaveToFile ? "saveToFile" : "compressZipFiles"; }

// Writes a new archive of about 1 MiB over target: saveToFile of an archive built in memory, or
// compressZipFiles of a folder holding that much.
void saveOver(Saver saver, const QString& target, const QString& source)
{
    if (saver == Saver::SaveToFile) {
        JOVZipFile z = createZipFileSPtr(QString());
        addFile(z, QStringLiteral("big.bin"), testsupport::makeBytes(1 << 20, "random"));
        z.saveToFile(target);
    } else {
        JOVException error;
        if (compressZipFiles(target, source, QString(), &error) == 0)
            throw error;
    }
}

class KilledSave : public ::testing::TestWithParam<Saver> {};

// The process is killed by SIGKILL at the moment the new archive passes 256 KiB: the limit on
// file sizes raises SIGXFSZ there, whose handler kills the process before the write returns.
TEST_P(KilledSave, OldArchiveSurvivesAKillMidWrite)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/out/a.zip";
    const QString source = dir.path() + "/src";
    testsupport::writeFile(target, OldArchive);
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    testsupport::writeFile(source + "/big.bin", testsupport::makeBytes(1 << 20, "random"));

    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 256 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            saveOver(GetParam(), target, source);
        } catch (...) {
        }
        ::_exit(3); // not reached when the kill came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    EXPECT_EQ(testsupport::readFile(target), OldArchive);
    EXPECT_EQ(modeOf(target) & 0777, 0640u);
    if (unnamedFilesWork(dir.path() + "/out"))
        EXPECT_EQ(namesIn(dir.path() + "/out"), QStringList{QStringLiteral("a.zip")});
    JOVZipFile loaded = loadZipFileSPtr(target, QString());
    EXPECT_EQ(loaded.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Savers, KilledSave, ::testing::Values(Saver::SaveToFile, Saver::CompressZipFiles),
                         [](const ::testing::TestParamInfo<Saver>& i) { return std::string(saverName(i.param)); });

class ReplacingSave : public ::testing::TestWithParam<Saver> {};

TEST_P(ReplacingSave, KeepsPermissionsAndOwner)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/a.zip";
    testsupport::writeFile(target, OldArchive);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 1234, 4321), 0);
    testsupport::writeFile(dir.path() + "/src/x.txt", "x");
    saveOver(GetParam(), target, dir.path() + "/src");
    EXPECT_NE(testsupport::readFile(target), OldArchive);
    EXPECT_EQ(modeOf(target) & 07777, 0604u);
    if (root) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_EQ(namesIn(dir.path()), (QStringList{QStringLiteral("a.zip"), QStringLiteral("src")}));
}

TEST_P(ReplacingSave, NewArchiveHonoursTheUmask)
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.path() + "/src/x.txt", "x");
    const mode_t old = ::umask(027);
    saveOver(GetParam(), dir.path() + "/new.zip", dir.path() + "/src");
    ::umask(old);
    EXPECT_EQ(modeOf(dir.path() + "/new.zip") & 0777, 0640u);
}

// 0444 is refused, by root too: the bits say what the owner wants of the file.
TEST_P(ReplacingSave, ReadOnlyArchiveIsRefused)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/a.zip";
    testsupport::writeFile(target, OldArchive);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0444), 0);
    testsupport::writeFile(dir.path() + "/src/x.txt", "x");
    const int kind = testsupport::kindOf([&] { saveOver(GetParam(), target, dir.path() + "/src"); });
    EXPECT_EQ(kind, JOVZIP_ERROR_TARGET_READ_ONLY);
    EXPECT_EQ(testsupport::readFile(target), OldArchive);
    EXPECT_EQ(modeOf(target) & 0777, 0444u);
    EXPECT_EQ(namesIn(dir.path()), (QStringList{QStringLiteral("a.zip"), QStringLiteral("src")}));
}

// A link is kept and the file it names replaced, as editors save; a dangling one makes that file.
TEST_P(ReplacingSave, SaveIntoALinkReplacesTheFileItNames)
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.path() + "/real/b.zip", OldArchive);
    ASSERT_EQ(::symlink("real/b.zip", QFile::encodeName(dir.path() + "/a.zip").constData()), 0);
    ASSERT_EQ(::symlink("real/c.zip", QFile::encodeName(dir.path() + "/dangling.zip").constData()), 0);
    testsupport::writeFile(dir.path() + "/src/x.txt", "x");
    saveOver(GetParam(), dir.path() + "/a.zip", dir.path() + "/src");
    saveOver(GetParam(), dir.path() + "/dangling.zip", dir.path() + "/src");
    EXPECT_EQ(linkText(dir.path() + "/a.zip"), QByteArray("real/b.zip"));
    EXPECT_EQ(linkText(dir.path() + "/dangling.zip"), QByteArray("real/c.zip"));
    EXPECT_NE(testsupport::readFile(dir.path() + "/real/b.zip"), OldArchive);
    EXPECT_EQ(loadZipFileSPtr(dir.path() + "/real/c.zip", QString()).count(), 1);
    EXPECT_EQ(namesIn(dir.path() + "/real"), (QStringList{QStringLiteral("b.zip"), QStringLiteral("c.zip")}));
}

INSTANTIATE_TEST_SUITE_P(Savers, ReplacingSave, ::testing::Values(Saver::SaveToFile, Saver::CompressZipFiles),
                         [](const ::testing::TestParamInfo<Saver>& i) { return std::string(saverName(i.param)); });

// A device is written as it is, never renamed over (as root, /dev/null could be).
TEST(ReplacingSaveTargets, DeviceIsWrittenInPlace)
{
    JOVZipFile z = createZipFileSPtr(QString());
    addFile(z, QStringLiteral("x.txt"), "x");
    z.saveToFile(QStringLiteral("/dev/null"));
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The rename itself fails (the name became a folder meanwhile): the failure says why and the
// new file is gone.
TEST(ReplacingSaveTargets, FailedRenameLeavesNothing)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/a.zip";
    std::unique_ptr<jovzip::NewFile> file = jovzip::NewFile::replacing(target);
    ASSERT_EQ(file->write("content"), 7);
    testsupport::writeFile(target + "/inside.txt", "now a folder");
    try {
        file->commit();
        ADD_FAILURE() << "commit over a folder succeeded";
    } catch (const JOVException& e) {
        EXPECT_EQ(e.kind, JOVZIP_ERROR_FILE_WRITE_FAILED);
        EXPECT_FALSE(e.reason.isEmpty());
        EXPECT_TRUE(e.message.contains(QStringLiteral("a.zip"))) << e.message.toStdString();
    }
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("a.zip")});
    EXPECT_EQ(namesIn(target), QStringList{QStringLiteral("inside.txt")});
}

// An archive whose entries read their bytes in place from its file: saved over that file, and
// extracted into its own folder where an entry has the archive's name. The old file stays
// readable through its descriptor after the rename, so every later entry still has its bytes.
TEST(InPlaceSource, SavedOverItsOwnFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    {
        JOVZipFile z = createZipFileSPtr(QString());
        addFile(z, QStringLiteral("one.txt"), testsupport::makeBytes(100000, "text", 1));
        addFile(z, QStringLiteral("two.txt"), testsupport::makeBytes(100000, "text", 2));
        z.saveToFile(path);
    }
    JOVZipFile z = createZipFileSPtr(QString());
    jovzip::loadInPlace(z, path);
    addFile(z, QStringLiteral("three.txt"), "three");
    z.saveToFile(path);
    QByteArray two;
    z.extractToString(QStringLiteral("two.txt"), &two);
    EXPECT_EQ(two, testsupport::makeBytes(100000, "text", 2));
    JOVZipFile again = loadZipFileSPtr(path, QString());
    ASSERT_EQ(again.count(), 3);
    QByteArray one;
    again.extractToString(QStringLiteral("one.txt"), &one);
    EXPECT_EQ(one, testsupport::makeBytes(100000, "text", 1));
}

TEST(InPlaceSource, ExtractedOverItsOwnFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    const QByteArray later = testsupport::makeBytes(300000, "mixed", 3);
    {
        JOVZipFile z = createZipFileSPtr(QString());
        addFile(z, QStringLiteral("a.zip"), "the archive's own name");
        addFile(z, QStringLiteral("later.bin"), later);
        z.saveToFile(path);
    }
    JOVException error;
    EXPECT_EQ(extractZipFiles(path, dir.path(), QString(), &error), 2) << error.message.toStdString();
    EXPECT_EQ(testsupport::readFile(path), QByteArray("the archive's own name"));
    EXPECT_EQ(testsupport::readFile(dir.path() + "/later.bin"), later);
}

} // namespace

#else
TEST(ReplacingSave, NeedUnix) { GTEST_SKIP() << "tested on Unix"; }
#endif

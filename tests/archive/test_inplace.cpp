// Archives loaded from a file name leave the stored bytes in that file and read them from
// there when used. A file replaced by a rename still reads as loaded (the descriptor holds the
// old one); a file cut short or written over in place is reported, never read as other bytes;
// the library's own writes over the file (a save, an extraction) keep every entry whole.
#include "fssupport.h"
#include "api/JOVZipInternal.h"
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <functional>

using namespace fssupport;

namespace {

const QByteArray Text = testsupport::makeBytes(200000, "text", 7);
const QByteArray Random = testsupport::makeBytes(70000, "random", 8);
const QByteArray Small = "stored as it is\n";

// deflated.txt (deflate), raw.bin (stored), tiny.txt (stored).
void writeArchive(const QString& path, const QByteArray& first = Text)
{
    JOVZipFile z = createZipFileSPtr(QString());
    addFile(z, QStringLiteral("deflated.txt"), first);
    JOVZipFileEntry raw = z.add(QStringLiteral("raw.bin"));
    jovzip::setEntryMethod(raw, 0);
    raw->setData(Random);
    JOVZipFileEntry tiny = z.add(QStringLiteral("tiny.txt"));
    jovzip::setEntryMethod(tiny, 0);
    tiny->setData(Small);
    z.saveToFile(path);
}

using testsupport::extractedBytes;

void expectOriginalContent(JOVZipFile& z)
{
    EXPECT_EQ(extractedBytes(z, QStringLiteral("deflated.txt")), Text);
    EXPECT_EQ(extractedBytes(z, QStringLiteral("raw.bin")), Random);
    EXPECT_EQ(extractedBytes(z, QStringLiteral("tiny.txt")), Small);
}

// The two ways of loading by name.
using Loader = std::function<JOVZipFile(const QString&)>;
struct LoaderCase {
    const char* name;
    Loader load;
};
const LoaderCase Loaders[] = {
    {"loadZipFile", [](const QString& path) { return loadZipFileSPtr(path, QString()); }},
    {"loadFromFile",
     [](const QString& path) {
         JOVZipFile z = createZipFileSPtr(QString());
         z.loadFromFile(path);
         return z;
     }},
};

void setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// What happens to the archive file after loading, by someone else than the library.
struct Change {
    const char* name;
    std::function<void(const QString& path)> apply;
    bool reported; // false: the loaded entries still read as they were
};
const Change Changes[] = {
    {"ReplacedByRename",
     [](const QString& path) {
         writeArchive(path + ".new", testsupport::makeBytes(200000, "text", 99));
         ASSERT_TRUE(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0);
     },
     false},
    {"Truncated",
     [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.resize(f.size() / 2));
     },
     true},
    {"GrownInPlace",
     [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::Append));
         ASSERT_EQ(f.write("appended"), 8);
     },
     true},
    {"SameSizeRewrittenInPlace",
     [](const QString& path) {
         const QDateTime before = QFileInfo(path).lastModified();
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         QByteArray bytes = f.readAll();
         for (int i = 100; i < bytes.size() - 100; ++i)
             bytes[i] = char(bytes[i] ^ 0x55);
         ASSERT_TRUE(f.seek(0));
         ASSERT_EQ(f.write(bytes), bytes.size());
         f.close();
         setModified(path, before.addSecs(10)); // a coarse clock could leave the time as it was
     },
     true},
};

void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class ChangedArchive : public ::testing::TestWithParam<std::tuple<LoaderCase, Change>> {};

TEST_P(ChangedArchive, ReadsAsLoadedOrSaysTheFileChanged)
{
    const LoaderCase& loader = std::get<0>(GetParam());
    const Change& change = std::get<1>(GetParam());
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    writeArchive(path);
    JOVZipFile z = loader.load(path);
    ASSERT_EQ(z.count(), 3);
    // One entry used before the change: its device exists already and must notice too.
    ASSERT_EQ(extractedBytes(z, QStringLiteral("tiny.txt")), Small);
    JOVZipFileEntry raw = z.items(z.indexOf(QStringLiteral("raw.bin")));

    change.apply(path);

    if (!change.reported) {
        expectOriginalContent(z);
        QIODevice* own = raw.data(); // the entry's own device: read in place
        EXPECT_EQ(own->readAll(), Random);
        // A save reads the stored bytes from the file as loaded.
        JOVZipFile copy = testsupport::loadedFromBytes(testsupport::savedBytes(z));
        expectOriginalContent(copy);
        return;
    }
    for (const char* name : {"deflated.txt", "raw.bin", "tiny.txt"}) {
        SCOPED_TRACE(name);
        const QString message = testsupport::messageOf([&] { extractedBytes(z, QLatin1String(name)); });
        EXPECT_EQ(testsupport::kindOf([&] { extractedBytes(z, QLatin1String(name)); }), JOVZIP_ERROR_ARCHIVE_FILE_CHANGED);
        EXPECT_TRUE(message.contains(QStringLiteral("a.zip"))) << message.toStdString();
    }
    EXPECT_EQ(testsupport::kindOf([&] { raw.data(); }), JOVZIP_ERROR_ARCHIVE_FILE_CHANGED);
    KBlockMemoryStream out;
    EXPECT_EQ(testsupport::kindOf([&] { z.saveToStream(&out); }), JOVZIP_ERROR_ARCHIVE_FILE_CHANGED);
    EXPECT_EQ(testsupport::kindOf([&] { z.saveToFile(dir.path() + "/b.zip"); }), JOVZIP_ERROR_ARCHIVE_FILE_CHANGED);
    EXPECT_FALSE(QFile::exists(dir.path() + "/b.zip"));
    QList<JOVException> failures;
    EXPECT_EQ(z.testEntries(&failures), 0);
    ASSERT_EQ(failures.size(), 3);
    for (const JOVException& e : failures)
        EXPECT_EQ(e.kind, JOVZIP_ERROR_ARCHIVE_FILE_CHANGED) << e.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(ByName, ChangedArchive, ::testing::Combine(::testing::ValuesIn(Loaders), ::testing::ValuesIn(Changes)),
                         [](const ::testing::TestParamInfo<ChangedArchive::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A loaded archive saved over its own file: the result is whole (unzip agrees), and the
// entries, still reading the replaced file through its descriptor, save and extract again.
TEST(InPlaceByName, SavedOverItsOwnFileTwice)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    writeArchive(path);
    JOVZipFile z = loadZipFileSPtr(path, QString());
    addFile(z, QStringLiteral("added.txt"), "added after loading");
    z.saveToFile(path);
    z.saveToFile(path);
    expectOriginalContent(z);
    JOVZipFile again = loadZipFileSPtr(path, QString());
    ASSERT_EQ(again.count(), 4);
    expectOriginalContent(again);
    EXPECT_EQ(extractedBytes(again, QStringLiteral("added.txt")), QByteArray("added after loading"));

    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        GTEST_SKIP() << "tool not installed: unzip";
    const testsupport::ToolResult r = testsupport::runTool(unzip, {QStringLiteral("-t"), path});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// An entry extracted over the archive's own file, and a tree extracted into the archive's folder
// with an entry of the archive's name: the entries after it still have their bytes.
TEST(InPlaceByName, ExtractedOverItsOwnFile)
{
    for (const bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "extractFiles" : "entry saveToFile");
        QTemporaryDir dir;
        const QString path = dir.path() + "/a.zip";
        {
            JOVZipFile z = createZipFileSPtr(QString());
            addFile(z, QStringLiteral("a.zip"), "the archive's own name");
            addFile(z, QStringLiteral("deflated.txt"), Text);
            JOVZipFileEntry raw = z.add(QStringLiteral("raw.bin"));
            jovzip::setEntryMethod(raw, 0);
            raw->setData(Random);
            z.saveToFile(path);
        }
        JOVZipFile z = loadZipFileSPtr(path, QString());
        if (tree) {
            z.extractFiles(dir.path(), QString());
            EXPECT_EQ(testsupport::readFile(dir.path() + "/deflated.txt"), Text);
            EXPECT_EQ(testsupport::readFile(dir.path() + "/raw.bin"), Random);
        } else {
            z.items(0).saveToFile(path);
        }
        EXPECT_EQ(testsupport::readFile(path), QByteArray("the archive's own name"));
        EXPECT_EQ(extractedBytes(z, QStringLiteral("deflated.txt")), Text);
        EXPECT_EQ(extractedBytes(z, QStringLiteral("raw.bin")), Random);
    }
}

// Copied out before a write in place (what a portable build and devices do): the stored
// entry's own device, handed out before, stays valid and reads the copy; so do the entries of
// an earlier load still held by the caller. Writes over the file then change nothing.
TEST(InPlaceByName, CopiedOutBeforeAWriteInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    writeArchive(path);
    JOVZipFile z = loadZipFileSPtr(path, QString());
    JOVZipFileEntry earlier = z.items(z.indexOf(QStringLiteral("deflated.txt")));
    z.loadFromFile(path); // held entries of the first load keep reading the file
    JOVZipFileEntry raw = z.items(z.indexOf(QStringLiteral("raw.bin")));
    QIODevice* own = raw.data();
    ASSERT_TRUE(jovzip::isEntryDataDevice(raw, own));

    CJOVZipFile* archive = CJOVZipFile::fromInterface(z);
    ASSERT_TRUE(archive->readsInPlaceFrom(path));
    archive->releaseInPlaceSource(path);
    EXPECT_FALSE(archive->readsInPlaceFrom(path));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write("overwritten"), 11);
    }
    EXPECT_TRUE(own->seek(0));
    EXPECT_EQ(own->readAll(), Random);
    expectOriginalContent(z);
    QByteArray first;
    QBuffer b(&first);
    b.open(QIODevice::WriteOnly);
    earlier->saveToStream(&b);
    EXPECT_EQ(first, Text);
    JOVZipFile copy = testsupport::loadedFromBytes(testsupport::savedBytes(z));
    expectOriginalContent(copy);
}

// Loading by name stages nothing, not even once the entries are read; loading from a device
// keeps its own copy, so the device may go or change afterwards.
TEST(InPlaceByName, NothingStagedByNameDeviceLoadsKeepTheirCopy)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    writeArchive(path);
    const qint64 staged = stagingMemoryInUse();
    {
        JOVZipFile byName = loadZipFileSPtr(path, QString());
        EXPECT_EQ(stagingMemoryInUse(), staged) << "stored bytes copied at load";
        expectOriginalContent(byName);
        testsupport::savedBytes(byName);
        EXPECT_EQ(stagingMemoryInUse(), staged) << "stored bytes copied when read";
    }
    JOVZipFile z;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        z = loadZipFileSPtr(&f, QString());
    }
    EXPECT_GT(stagingMemoryInUse(), staged);
    ASSERT_TRUE(QFile(path).resize(0));
    EXPECT_FALSE(CJOVZipFile::fromInterface(z)->readsInPlaceFrom(path));
    expectOriginalContent(z);
}

} // namespace

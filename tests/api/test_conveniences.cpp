// One-call jobs: directory <-> archive file, and content wrapped into a one-entry archive and
// back, in memory and over devices that held longer content before.
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "testsupport.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <functional>
#include <unistd.h>
#include <memory>

namespace {

QByteArray readAll(QIODevice* d)
{
    d->seek(0);
    return d->readAll();
}

// A device kind the conveniences may be handed, opened ReadWrite and holding initial bytes.
struct DeviceKind {
    const char* name;
    std::function<std::unique_ptr<QIODevice>()> make;
};

std::unique_ptr<QIODevice> filled(std::unique_ptr<QIODevice> d, const QByteArray& initial)
{
    d->write(initial);
    d->seek(0);
    return d;
}

const DeviceKind Kinds[] = {
    {"Memory", [] { return std::unique_ptr<QIODevice>(new KBlockMemoryStream(QIODevice::ReadWrite)); }},
    {"Buffer",
     [] {
         auto* b = new QBuffer;
         b->open(QIODevice::ReadWrite);
         return std::unique_ptr<QIODevice>(b);
     }},
    {"File",
     [] {
         auto* f = new QTemporaryFile;
         f->open();
         return std::unique_ptr<QIODevice>(f);
     }},
};

} // namespace

TEST(ZipText, RoundTripsAndMakesTheNamedEntry)
{
    for (const QByteArray& x : {QByteArray(), QByteArray("a"), testsupport::makeBytes(300000, "mixed")}) {
        std::unique_ptr<QIODevice> zipped(zipText(x));
        ASSERT_EQ(zipped->pos(), 0);
        const QByteArray archive = zipped->readAll();
        std::unique_ptr<QIODevice> back(unzipText(archive));
        EXPECT_EQ(back->pos(), 0);
        EXPECT_EQ(back->readAll(), x);

        QBuffer source;
        source.setData(archive);
        source.open(QIODevice::ReadOnly);
        JOVZipFile z = loadZipFileSPtr(&source, QString());
        ASSERT_EQ(z.count(), 1);
        EXPECT_EQ(z.items(0).name(), QStringLiteral("=^0^="));
        EXPECT_FALSE(z.items(0).isEncrypted());
        EXPECT_TRUE(z.customFileHeader().isEmpty());
        // Deflate, unless it does not shrink: then stored.
        EXPECT_EQ(CJOVZipFile::fromInterface(z)->entryAt(0)->method(), x.size() > 1000 ? 8 : 0);
    }
}

TEST(ZipText, ArchiveWithoutEntriesUnwrapsToNothing)
{
    QBuffer saved;
    saved.open(QIODevice::ReadWrite);
    JOVZipFile z = createZipFileSPtr(QString());
    z.setCustomFileHeader("custom header bytes");
    z.saveToStream(&saved);
    std::unique_ptr<QIODevice> back(unzipText(saved.data()));
    EXPECT_EQ(back->size(), 0);
    EXPECT_THROW(std::unique_ptr<QIODevice>(unzipText("not an archive at all")), JOVException);
}

// Every stream form, with and without a password, over each device kind, each device holding
// a longer content before: afterwards it must hold exactly the new bytes.
struct StreamCase {
    const DeviceKind* kind;
    const char* password;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.kind->name << " '" << c.password << "'"; }

class StreamForms : public ::testing::TestWithParam<StreamCase> {};

// The size of the archive zipStream makes of content, written into a device that held nothing.
qint64 archiveSizeOf(const QByteArray& content, const QString& password)
{
    QBuffer source, target;
    source.setData(content);
    source.open(QIODevice::ReadOnly);
    target.open(QIODevice::ReadWrite);
    EXPECT_TRUE(zipStream(&source, &target, password));
    return target.size();
}

const QByteArray& contentFor(bool small)
{
    static const QByteArray tiny("tiny"); // shorter than any archive of it
    static const QByteArray text = testsupport::makeBytes(200000, "text"); // longer than its archive
    return small ? tiny : text;
}

TEST_P(StreamForms, OneDeviceIsShortenedBothWays)
{
    const StreamCase& c = GetParam();
    const QString password = QString::fromLatin1(c.password);
    for (bool small : {true, false}) {
        SCOPED_TRACE(small ? "small content" : "compressible content");
        const QByteArray& content = contentFor(small);
        auto d = filled(c.kind->make(), content);
        ASSERT_TRUE(zipStream(d.get(), password));
        EXPECT_EQ(d->pos(), 0);
        EXPECT_EQ(d->size(), archiveSizeOf(content, password));
        {
            JOVZipFile z = loadZipFileSPtr(d.get(), QString());
            ASSERT_EQ(z.count(), 1);
            EXPECT_EQ(z.items(0).isEncrypted(), !password.isEmpty());
        }
        ASSERT_TRUE(unZipStream(d.get(), password));
        EXPECT_EQ(d->pos(), 0);
        EXPECT_EQ(readAll(d.get()), content);
    }
}

TEST_P(StreamForms, TwoDevicesOverLongerOldContent)
{
    const StreamCase& c = GetParam();
    const QString password = QString::fromLatin1(c.password);
    const QByteArray junk = testsupport::makeBytes(300000, "random", 9);
    for (bool small : {true, false}) {
        SCOPED_TRACE(small ? "small content" : "compressible content");
        const QByteArray& content = contentFor(small);
        auto source = filled(c.kind->make(), content);
        auto archive = filled(c.kind->make(), junk);
        ASSERT_TRUE(zipStream(source.get(), archive.get(), password));
        EXPECT_EQ(source->pos(), 0);
        EXPECT_EQ(readAll(source.get()), content);
        EXPECT_EQ(archive->pos(), 0);
        EXPECT_EQ(archive->size(), archiveSizeOf(content, password));

        auto restored = filled(c.kind->make(), junk);
        ASSERT_TRUE(unZipStream(archive.get(), restored.get(), password));
        EXPECT_EQ(restored->pos(), 0);
        EXPECT_EQ(readAll(restored.get()), content);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, StreamForms,
    ::testing::Values(StreamCase{&Kinds[0], ""}, StreamCase{&Kinds[0], "secret"}, StreamCase{&Kinds[1], ""},
                      StreamCase{&Kinds[1], "secret"}, StreamCase{&Kinds[2], ""}, StreamCase{&Kinds[2], "secret"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
        return std::string(info.param.kind->name) + (*info.param.password ? "Password" : "Plain");
    });

TEST(StreamFailures, WrongPasswordLeavesTheDeviceAsItWas)
{
    for (const DeviceKind& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        auto d = filled(kind.make(), contentFor(false));
        ASSERT_TRUE(zipStream(d.get(), QStringLiteral("secret")));
        const QByteArray archive = readAll(d.get());
        EXPECT_FALSE(unZipStream(d.get(), QStringLiteral("not the password")));
        EXPECT_EQ(readAll(d.get()), archive);
        EXPECT_FALSE(unZipStream(d.get(), QString())); // no password at all
        EXPECT_EQ(readAll(d.get()), archive);
    }
}

TEST(StreamFailures, ReportedAsTheInterfaceSays)
{
    QBuffer notArchive;
    notArchive.setData("plain bytes, no archive");
    notArchive.open(QIODevice::ReadWrite);
    QBuffer target;
    target.open(QIODevice::ReadWrite);
    EXPECT_FALSE(unZipStream(&notArchive, &target, QString()));
    EXPECT_THROW(unZipStream(&notArchive, QString()), JOVException); // loading failures are raised
    EXPECT_EQ(notArchive.data(), QByteArray("plain bytes, no archive"));

    // An archive without entries (a custom header makes it loadable): false, and the device keeps it.
    QBuffer empty;
    empty.open(QIODevice::ReadWrite);
    {
        JOVZipFile z = createZipFileSPtr(QString());
        z.setCustomFileHeader("header");
        z.saveToStream(&empty);
    }
    const QByteArray emptyArchive = empty.data();
    EXPECT_FALSE(unZipStream(&empty, QString()));
    EXPECT_EQ(empty.data(), emptyArchive);

    EXPECT_FALSE(zipStream(nullptr, QString()));
    EXPECT_FALSE(zipStream(&target, &target, QString(81, QLatin1Char('p')))); // password too long
}

// With one thread and with several: the one-call jobs work on entries in parallel.
class DirectoryJobs : public ::testing::TestWithParam<int> {};

TEST_P(DirectoryJobs, CompressAndExtract)
{
    const testsupport::EntryThreads threads(GetParam());
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/sub"));
    testsupport::writeFile(tree + QStringLiteral("/one.txt"), "one");
    testsupport::writeFile(tree + QStringLiteral("/two.bin"), testsupport::makeBytes(40000, "random"));
    testsupport::writeFile(tree + QStringLiteral("/sub/three.txt"), "three");

    const QString archive = root.filePath(QStringLiteral("a.zip"));
    EXPECT_EQ(compressZipFiles(root.filePath(QStringLiteral("a2.zip")), root.filePath(QStringLiteral("missing")), QString()), 0);
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("a2.zip"))));
    EXPECT_EQ(compressZipFiles(archive, tree, QString()), 4);

    const QString out = root.filePath(QStringLiteral("out"));
    EXPECT_EQ(extractZipFiles(archive, out, QStringLiteral("*.txt")), 4); // every entry counts
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/sub/three.txt")), QByteArray("three"));
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/one.txt")), QByteArray("one"));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/two.bin")));

    EXPECT_EQ(extractZipFiles(tree + QStringLiteral("/one.txt"), out, QString()), 0); // not an archive
    // A failed compression leaves an earlier archive of that name alone.
    const QByteArray before = testsupport::readFile(archive);
    EXPECT_EQ(compressZipFiles(archive, root.filePath(QStringLiteral("missing")), QString()), 0);
    EXPECT_EQ(testsupport::readFile(archive), before);
    // The archive replaces the old one in place: readable by others like any new file, and no
    // temporary file is left beside it.
    QFile::setPermissions(archive, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(compressZipFiles(archive, tree, QString()), 4);
    EXPECT_TRUE(QFile::permissions(archive) & QFile::ReadOther);
    EXPECT_EQ(QDir(root.path()).entryList({QStringLiteral("a.zip*")}, QDir::Files), QStringList{QStringLiteral("a.zip")});
}

// The one-call extraction reads the stored bytes from the archive file itself: an entry whose
// target is that very file (by its own path, or another name for it) must not cut the ground
// from under the entries after it, which other threads may be reading meanwhile.
TEST_P(DirectoryJobs, ExtractionThatOverwritesItsOwnArchive)
{
    const testsupport::EntryThreads threads(GetParam());
    struct Case {
        const char* name;
        bool hardLink; // the target is a second name of the archive, not its path
    };
    for (const Case& c : {Case{"SamePath", false}, Case{"HardLink", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString out = root.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        const QString archivePath = c.hardLink ? root.filePath(QStringLiteral("a.zip")) : out + QStringLiteral("/a.zip");
        const QString targetName = c.hardLink ? QStringLiteral("link.zip") : QStringLiteral("a.zip");
        const QByteArray first = testsupport::makeBytes(70000, "random", 1);
        const QByteArray last = testsupport::makeBytes(90000, "mixed", 2);
        {
            JOVZipFile z = createZipFileSPtr(QString());
            z.addFromBuffer(targetName, const_cast<char*>(first.constData()), first.size());
            z.addFromBuffer(QStringLiteral("z.bin"), const_cast<char*>(last.constData()), last.size());
            z.saveToFile(archivePath);
        }
        if (c.hardLink)
            ASSERT_EQ(::link(QFile::encodeName(archivePath).constData(), QFile::encodeName(out + "/link.zip").constData()), 0);

        EXPECT_EQ(extractZipFiles(archivePath, out, QString()), 2);
        EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/") + targetName), first);
        EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/z.bin")), last);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, DirectoryJobs, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "threads"; });

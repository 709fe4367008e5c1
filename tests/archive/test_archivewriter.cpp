// The archive writer: entries written into the target as they are made. One table writes the
// same entries to a file and to a sequential device, by each method and cipher, small (held,
// sizes in the header) and large (streamed: sizes filled in on a file, data descriptors on the
// sequential device), and has every tool read the result: JOVZip, Python, unzip, 7-Zip, bsdtar
// from a pipe and Java's ZipInputStream. Then: the same bytes as addFiles and saveToFile at any
// thread count, failures that leave nothing of the failed entry, and the bytes the writer writes.
#include "archive/ArchiveWriter.h"
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "entry/EncodeOutput.h"
#include "format/ZipRecordLayout.h"
#include "lebytes.h"
#include "peerreaders.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <cstring>

using namespace peerreaders;

namespace {

// A device that takes bytes one after the other and cannot seek: a pipe as the writer sees it.
class SequentialSink : public QIODevice {
public:
    SequentialSink() { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    QByteArray bytes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        bytes.append(data, int(length));
        return length;
    }
};

enum class Target { File, Pipe };
enum class Cipher { None, Traditional, Aes256 };

struct WriterRow {
    const char* name;
    Target target;
    int method;
    Cipher cipher;
    qint64 size;
};
void PrintTo(const WriterRow& row, std::ostream* os) { *os << row.name; }

constexpr qint64 Small = 100000;
constexpr qint64 Large = 3 * 1024 * 1024 + 17;

std::vector<WriterRow> writerRows()
{
    std::vector<WriterRow> rows;
    static std::vector<std::string> names;
    names.reserve(64);
    for (Target target : {Target::File, Target::Pipe})
        for (int method : {8, 0, 15})
            for (Cipher cipher : {Cipher::None, Cipher::Traditional, Cipher::Aes256})
                for (qint64 size : {Small, Large}) {
                    names.push_back(std::string(target == Target::File ? "file" : "pipe") + "_m" +
                                    std::to_string(method) + "_" +
                                    (cipher == Cipher::None ? "plain" : cipher == Cipher::Traditional ? "zipcrypto" : "aes256") +
                                    (size == Small ? "_small" : "_large"));
                    rows.push_back({names.back().c_str(), target, method, cipher, size});
                }
    return rows;
}

class WriterTable : public ::testing::TestWithParam<WriterRow> {};

const QString Password = QStringLiteral("secret");

TEST_P(WriterTable, EveryToolReadsWhatItWrote)
{
    const WriterRow row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    QList<Expected> expected;
    SequentialSink pipe;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    {
        CJOVZipFile* settings = new CJOVZipFile;
        KComPtr<IJOVZipFile> reference(settings);
        if (row.cipher != Cipher::None) {
            settings->setPassword(Password);
            settings->setEncryption(row.cipher == Cipher::Aes256 ? zeAes256 : zeTraditional);
        }
        QIODevice* target = row.target == Target::File ? static_cast<QIODevice*>(&file) : &pipe;
        jovzip::ArchiveWriter writer(target, settings);
        const auto add = [&](const QString& name, const QByteArray& content, int method) {
            CJOVZipFileEntry* entry = writer.newEntry(name, 0, 45000.5, QString());
            entry->setMethod(method);
            QByteArray bytes = content;
            jovzip::ArchiveWriter::fill(writer.slot(writer.lastPosition()),
                                        [&](jovzip::EncodeOutput* out) { entry->compressInto(nullptr, &bytes, out); });
            writer.settle(writer.lastPosition());
            expected.append({name, content});
        };
        CJOVZipFileEntry* d = writer.newEntry(QStringLiteral("d/"), 0x10, 45000.5, QString());
        d->makeStoredDirectory();
        writer.settle(writer.lastPosition());
        expected.append({QStringLiteral("d/"), QByteArray()});
        add(QStringLiteral("d/content.bin"), testsupport::makeBytes(row.size, "mixed", 7), row.method);
        add(QStringLiteral("empty.txt"), QByteArray(), row.method);
        add(QStringLiteral("small.txt"), QByteArray("a few bytes, a few bytes, a few bytes"), row.method);
        // Content of a length not known ahead, given piece by piece.
        CJOVZipFileEntry* s = writer.newEntry(QStringLiteral("stream.bin"), 0, 45000.5, QString());
        s->setMethod(row.method);
        const QByteArray streamed = testsupport::makeBytes(row.size, "text", 9);
        {
            std::unique_ptr<jovzip::ArchiveWriter::Stream> stream = writer.openStream(writer.lastPosition());
            for (qint64 at = 0; at < streamed.size(); at += 100000)
                stream->write(streamed.constData() + at, qMin<qint64>(100000, streamed.size() - at));
            stream->commit();
        }
        expected.append({QStringLiteral("stream.bin"), streamed});
        writer.finish(QByteArray("comment"));
    }
    file.close();
    QByteArray bytes;
    if (row.target == Target::Pipe) {
        bytes = pipe.bytes;
        testsupport::writeFile(path, bytes);
    } else {
        bytes = testsupport::readFile(path);
    }

    // Where the sizes went: a descriptor only after streamed deflate entries on the sequential
    // device, and under the traditional cipher after every entry with content there and after
    // content of unknown length anywhere (its header's check cannot wait for the CRC-32).
    const bool descriptors =
        row.cipher == Cipher::Traditional
            ? row.target == Target::Pipe || row.size == Large
            : row.target == Target::Pipe && row.method == 8 && row.size == Large;
    EXPECT_EQ(bytes.contains(QByteArray("PK\x07\x08", 4)), descriptors);

    // JOVZip by the index.
    {
        JOVZipFile loaded = loadZipFileSPtr(path, Password);
        ASSERT_EQ(loaded.count(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(loaded.items(i).name(), expected[i].name);
            QByteArray content;
            loaded.extractToString(expected[i].name, &content);
            EXPECT_TRUE(content == expected[i].content) << expected[i].name.toStdString();
        }
        EXPECT_EQ(loaded.fileComment(), QStringLiteral("comment"));
    }
    if (row.method == 15)
        return; // the library's own LZMA blocks: no other tool reads them
    const QString password = row.cipher == Cipher::None ? QString() : Password;
    const testsupport::ToolResult seven = sevenZipTest(path, password);
    if (seven.exitCode != -1)
        EXPECT_EQ(seven.exitCode, 0) << testsupport::describe(seven);
    const testsupport::ToolResult bsdtar = bsdtarStream(bytes, password);
    if (bsdtar.exitCode != -1) {
        EXPECT_EQ(bsdtar.exitCode, 0) << testsupport::describe(bsdtar);
        EXPECT_TRUE(bsdtar.out == concatenated(expected)) << bsdtar.out.size();
    }
    if (row.cipher == Cipher::Aes256)
        return; // neither Python, unzip nor Java read AES
    const testsupport::ToolResult py = python(path, password);
    if (py.exitCode != -1)
        EXPECT_EQ(QString::fromUtf8(py.out), linesOf(expected)) << testsupport::describe(py);
    const testsupport::ToolResult unzip = unzipTest(path, password);
    if (unzip.exitCode != -1)
        EXPECT_EQ(unzip.exitCode, 0) << testsupport::describe(unzip);
    if (row.cipher != Cipher::None)
        return; // ZipInputStream reads no encryption
    const testsupport::ToolResult java = peerreaders::java(bytes);
    if (java.exitCode != -1)
        EXPECT_EQ(QString::fromUtf8(java.out), linesOf(expected)) << testsupport::describe(java);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterTable, ::testing::ValuesIn(writerRows()),
                         [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.name); });

// --- the public writer over a tree --------------------------------------------------------

void makeTree(const QString& root)
{
    QDir().mkpath(root + QStringLiteral("/a/b"));
    QDir().mkpath(root + QStringLiteral("/empty"));
    testsupport::writeFile(root + QStringLiteral("/top.txt"), testsupport::makeBytes(5000, "text", 1));
    testsupport::writeFile(root + QStringLiteral("/a/large.bin"), testsupport::makeBytes(5 * 1024 * 1024, "mixed", 2));
    testsupport::writeFile(root + QStringLiteral("/a/random.bin"), testsupport::makeBytes(3 * 1024 * 1024, "random", 3));
    for (int i = 0; i < 40; ++i)
        testsupport::writeFile(root + QStringLiteral("/a/b/f%1.txt").arg(i), testsupport::makeBytes(100 * i, "text", quint32(i)));
}

class WriterThreads : public ::testing::TestWithParam<int> {};

// On a file the writer makes the archive addFiles and saveToFile make, byte for byte, at any
// thread count; on a sequential device one that reads back to the same entries.
TEST_P(WriterThreads, TheArchiveOfATreeIsTheOneSaveToFileMakes)
{
    const testsupport::EntryThreads threads(GetParam());
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    makeTree(tree);
    const QString saved = dir.filePath(QStringLiteral("saved.zip"));
    {
        JOVZipFile archive = createZipFileSPtr(QString());
        archive.addFiles(tree, QString(), true, QString(), 0);
        archive.saveToFile(saved);
    }
    const QString written = dir.filePath(QStringLiteral("written.zip"));
    {
        JOVZipArchiveWriter writer(written);
        EXPECT_EQ(writer.addFiles(tree), 46);
        writer.finish();
        EXPECT_EQ(writer.count(), 46);
    }
    EXPECT_TRUE(testsupport::readFile(saved) == testsupport::readFile(written));

    SequentialSink pipe;
    {
        JOVZipArchiveWriter writer(&pipe);
        writer.addFiles(tree);
        writer.finish();
    }
    const QString piped = dir.filePath(QStringLiteral("piped.zip"));
    testsupport::writeFile(piped, pipe.bytes);
    JOVZipFile a = loadZipFileSPtr(saved, QString());
    JOVZipFile b = loadZipFileSPtr(piped, QString());
    ASSERT_EQ(a.count(), b.count());
    for (int i = 0; i < a.count(); ++i) {
        EXPECT_EQ(a.items(i).name(), b.items(i).name());
        EXPECT_EQ(a.items(i).crc32(), b.items(i).crc32());
        EXPECT_EQ(a.items(i).uncompressedSize64(), b.items(i).uncompressedSize64());
    }
    QList<JOVException> failures;
    EXPECT_EQ(b.testEntries(&failures), 43);
    EXPECT_TRUE(failures.isEmpty());
    // And the piped bytes do not depend on the thread count either.
    SequentialSink onOne;
    {
        const testsupport::EntryThreads one(1);
        JOVZipArchiveWriter writer(&onOne);
        writer.addFiles(tree);
        writer.finish();
    }
    EXPECT_TRUE(onOne.bytes == pipe.bytes);
}

INSTANTIATE_TEST_SUITE_P(Threads, WriterThreads, ::testing::Values(1, 4, 8));

// A sequential source that gives limit bytes and then fails.
class FailingSource : public QIODevice {
public:
    explicit FailingSource(qint64 limit) : m_limit(limit) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        if (m_given >= m_limit) {
            setErrorString(QStringLiteral("the source broke"));
            return -1;
        }
        const qint64 n = qMin(max, m_limit - m_given);
        memset(data, 'x', size_t(n));
        m_given += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_limit;
    qint64 m_given = 0;
};

// Entries that fail: on a file nothing of them stays, even what went into the file already,
// and the writer goes on; on a sequential device what went out cannot be taken back, and the
// writer refuses everything after.
TEST(ArchiveWriter, AFailedEntryLeavesNothingOfItOnAFileAndStopsAPipe)
{
    const testsupport::EntryThreads one(1); // each failure from the call that met it
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    {
        JOVZipArchiveWriter writer(path);
        writer.addFromBuffer(QStringLiteral("one.txt"), QByteArray("one"));
        EXPECT_EQ(testsupport::kindOf([&] { writer.addFromFile(QStringLiteral("missing"), dir.filePath("nothing")); }),
                  JOVZIP_ERROR_OPEN_FAILED);
        FailingSource source(5 << 20); // past the held size: 5 MiB went into the file
        EXPECT_EQ(testsupport::kindOf([&] { writer.addFromStream(QStringLiteral("broken.bin"), &source); }),
                  JOVZIP_ERROR_CONTENT_READ_FAILED);
        std::unique_ptr<JOVZipArchiveEntryStream> stream(writer.openEntry(QStringLiteral("streamed.bin")));
        const QByteArray piece = testsupport::makeBytes(1 << 20, "mixed", 4);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(stream->write(piece), piece.size());
        ASSERT_TRUE(stream->commit());
        writer.addFromBuffer(QStringLiteral("two.txt"), QByteArray("two"));
        writer.finish();
    }
    JOVZipFile loaded = loadZipFileSPtr(path, QString());
    ASSERT_EQ(loaded.count(), 3);
    EXPECT_EQ(loaded.items(0).name(), QStringLiteral("one.txt"));
    EXPECT_EQ(loaded.items(1).name(), QStringLiteral("streamed.bin"));
    EXPECT_EQ(loaded.items(2).name(), QStringLiteral("two.txt"));
    QList<JOVException> failures;
    EXPECT_EQ(loaded.testEntries(&failures), 3);
    EXPECT_LT(QFileInfo(path).size(), 3 << 20) << "the failed entry's bytes are cut off";

    SequentialSink pipe;
    JOVZipArchiveWriter writer(&pipe);
    writer.addFromBuffer(QStringLiteral("one.txt"), QByteArray("one"));
    FailingSource source(5 << 20);
    EXPECT_EQ(testsupport::kindOf([&] { writer.addFromStream(QStringLiteral("broken.bin"), &source); }),
              JOVZIP_ERROR_CONTENT_READ_FAILED);
    EXPECT_EQ(testsupport::kindOf([&] { writer.addFromBuffer(QStringLiteral("two.txt"), QByteArray("two")); }),
              JOVZIP_ERROR_ARCHIVE_WRITE_FAILED);
    EXPECT_EQ(testsupport::kindOf([&] { writer.finish(); }), JOVZIP_ERROR_ARCHIVE_WRITE_FAILED);
}

// Queued on several threads, a failed file comes back from a later call at the latest, and
// takes the entries queued after it along; those before it stay.
TEST(ArchiveWriter, AQueuedFailureComesBackAndTakesTheLaterEntriesAlong)
{
    const testsupport::EntryThreads four(4);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    JOVZipArchiveWriter writer(path);
    writer.addFromBuffer(QStringLiteral("one.txt"), QByteArray("one"));
    int kind = testsupport::kindOf([&] {
        writer.addFromFile(QStringLiteral("missing"), dir.filePath(QStringLiteral("nothing")));
        writer.addFromBuffer(QStringLiteral("after.txt"), QByteArray("after"));
        writer.addDirectory(QStringLiteral("waits/"));
    });
    EXPECT_EQ(kind, JOVZIP_ERROR_OPEN_FAILED);
    writer.addFromBuffer(QStringLiteral("two.txt"), QByteArray("two"));
    writer.finish();
    JOVZipFile loaded = loadZipFileSPtr(path, QString());
    QStringList names;
    for (int i = 0; i < loaded.count(); ++i)
        names << loaded.items(i).name();
    EXPECT_EQ(names, (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
}

// Given a file name, nothing appears before finish(), and a writer given up leaves the old file.
TEST(ArchiveWriter, AWriterGivenUpLeavesTheOldFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.zip"));
    testsupport::writeFile(path, "old bytes");
    {
        JOVZipArchiveWriter writer(path);
        writer.addFromBuffer(QStringLiteral("a.txt"), testsupport::makeBytes(3 << 20, "mixed", 5));
    }
    EXPECT_EQ(testsupport::readFile(path), QByteArray("old bytes"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.zip")});
}

} // namespace

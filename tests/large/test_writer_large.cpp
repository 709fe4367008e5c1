// The archive writer past 4 GiB: an entry of 4.5 GiB of known size (a device of zeros) and one
// of unknown size (an entry stream), written to a file and to a sequential device, read by
// JOVZip (by the index and forward), unzip, 7-Zip, Python, bsdtar from a pipe and Java's
// ZipInputStream. The label "large", JOVZIP_LARGE_TESTS=1: minutes, a few GB of disk.
#include "largesupport.h"
#include "peerreaders.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstring>

using namespace peerreaders;

namespace {

constexpr qint64 BigSize = 4.5 * 1024 * 1024 * 1024;
constexpr int ToolTimeoutMs = 20 * 60 * 1000;

class ZeroDevice : public QIODevice {
public:
    explicit ZeroDevice(qint64 size) : m_size(size) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMax<qint64>(0, qMin(maxSize, m_size - pos()));
        memset(data, 0, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_size;
};

// A file written as a pipe is: no seeking.
class SequentialFile : public QIODevice {
public:
    explicit SequentialFile(const QString& path) : m_file(path)
    {
        m_file.open(QIODevice::WriteOnly);
        open(QIODevice::WriteOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override { return m_file.write(data, length); }

private:
    QFile m_file;
};

class SequentialRead : public QIODevice {
public:
    explicit SequentialRead(const QString& path) : m_file(path)
    {
        m_file.open(QIODevice::ReadOnly);
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 max) override { return m_file.read(data, max); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
};

class WriterLarge : public ::testing::TestWithParam<bool> {};

TEST_P(WriterLarge, PastFourGibibytesOnAFileAndAPipe)
{
    REQUIRE_LARGE_SPACE(2'000'000'000);
    const bool pipe = GetParam();
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/jovzip-writer-large-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("big.zip"));
    {
        std::unique_ptr<SequentialFile> sink;
        std::unique_ptr<JOVZipArchiveWriter> writer;
        if (pipe) {
            sink.reset(new SequentialFile(path));
            writer.reset(new JOVZipArchiveWriter(sink.get()));
        } else {
            writer.reset(new JOVZipArchiveWriter(path));
        }
        writer->addFromBuffer(QStringLiteral("before.txt"), QByteArray("before"));
        ZeroDevice zeros(BigSize);
        writer->addFromStream(QStringLiteral("known.bin"), &zeros);
        std::unique_ptr<JOVZipArchiveEntryStream> stream(writer->openEntry(QStringLiteral("unknown.bin")));
        const QByteArray piece(1 << 20, '\0');
        for (qint64 done = 0; done < BigSize; done += piece.size())
            ASSERT_EQ(stream->write(piece.constData(), qMin<qint64>(piece.size(), BigSize - done)),
                      qMin<qint64>(piece.size(), BigSize - done));
        ASSERT_TRUE(stream->commit()) << stream->failure().message.toStdString();
        stream.reset();
        writer->addFromBuffer(QStringLiteral("after.txt"), QByteArray("after"));
        writer->finish();
    }
    JOVZipFile loaded = loadZipFileSPtr(path, QString());
    ASSERT_EQ(loaded.count(), 4);
    EXPECT_EQ(loaded.items(1).uncompressedSize64(), BigSize);
    EXPECT_EQ(loaded.items(2).uncompressedSize64(), BigSize);
    QList<JOVException> failures;
    EXPECT_EQ(loaded.testEntries(&failures), 4);
    {
        SequentialRead source(path);
        JOVZipStreamReader reader(&source);
        QList<JOVException> forward;
        EXPECT_EQ(reader.testEntries(&forward), 4);
        for (const JOVException& e : forward)
            ADD_FAILURE() << e.message.toStdString();
    }
    const testsupport::ToolResult unzip = unzipTest(path, QString());
    if (unzip.exitCode != -1)
        EXPECT_EQ(unzip.exitCode, 0) << testsupport::describe(unzip);
    const testsupport::ToolResult seven = sevenZipTest(path, QString());
    if (seven.exitCode != -1)
        EXPECT_EQ(seven.exitCode, 0) << testsupport::describe(seven);
    const QString py = testsupport::python();
    if (!py.isEmpty()) {
        const testsupport::ToolResult r = testsupport::runTool(
            py, {QStringLiteral("-c"),
                 QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(z.testzip(), [i.file_size for i in z.infolist()])"),
                 path},
            QString(), QByteArray(), ToolTimeoutMs);
        EXPECT_EQ(r.out.trimmed(), QByteArray("None [6, 4831838208, 4831838208, 5]")) << testsupport::describe(r);
    }
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    if (!bsdtar.isEmpty()) {
        // From a pipe: bsdtar walks the local headers and descriptors, every byte of every
        // entry coming out (its listing of a streamed entry shows the header's zero size).
        const testsupport::ToolResult r = testsupport::runTool(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("cat '%1' | '%2' -xOf - | wc -c").arg(path, bsdtar)},
            QString(), QByteArray(), ToolTimeoutMs);
        // On a pipe, content of unknown length past 4 GiB has the ZIP64 descriptor its sizes
        // need, which Java's ZipInputStream reads by those sizes; libarchive takes the form from
        // the local header, which could not know it (no header serves both): bsdtar reads the
        // entries up to that one.
        if (pipe)
            EXPECT_GE(r.out.trimmed().toLongLong(), BigSize + 6) << testsupport::describe(r);
        else
            EXPECT_EQ(r.out.trimmed(), QByteArray::number(2 * BigSize + 11)) << testsupport::describe(r);
    }
    const QString classes = javaClassDirectory();
    if (!classes.isEmpty()) {
        const testsupport::ToolResult r = testsupport::runTool(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("'%1' -cp '%2' ZipList < '%3'").arg(testsupport::findTool(QStringLiteral("java")), classes, path)},
            QString(), QByteArray(), ToolTimeoutMs);
        EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
        EXPECT_TRUE(r.out.contains("known.bin 4831838208") && r.out.contains("unknown.bin 4831838208") &&
                    r.out.contains("after.txt 5"))
            << testsupport::describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, WriterLarge, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "pipe" : "file"; });

} // namespace

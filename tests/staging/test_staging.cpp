#include "staging/SpillArena.h"
#include "staging/StagingDevice.h"
#include <jovzip/JOVException.h>
#include <jovcommon/KBlockMemoryStream.h>
#include "spillsupport.h"
#include "testsupport.h"
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <memory>

namespace {

using jovzip::StagingDevice;

constexpr qint64 Threshold = 100;

enum class Kind { None, Memory, TempFile };

Kind kindOf(QIODevice* device)
{
    if (!device)
        return Kind::None;
    if (dynamic_cast<KBlockMemoryStream*>(device))
        return Kind::Memory;
    if (dynamic_cast<jovzip::SpillDevice*>(device))
        return Kind::TempFile;
    ADD_FAILURE() << "unexpected device type";
    return Kind::None;
}

void expectFreshDevice(QIODevice* device)
{
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->isReadable());
    EXPECT_TRUE(device->isWritable());
    EXPECT_EQ(device->size(), 0);
    EXPECT_EQ(device->pos(), 0);
}

TEST(Staging, BySize)
{
    struct Row {
        const char* name;
        qint64 size;
        bool allowTempFile;
        Kind expected;
    };
    const Row rows[] = {
        {"empty", 0, true, Kind::Memory},
        {"at the threshold", Threshold, true, Kind::Memory},
        {"one above", Threshold + 1, true, Kind::TempFile},
        {"huge but no temp files", qint64(1) << 40, false, Kind::Memory},
        {"negative estimate", -1, true, Kind::Memory},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StagingDevice staging(QStringLiteral("entry"), r.size, QStringLiteral("_encry"), r.allowTempFile, Threshold);
        std::unique_ptr<QIODevice> owned(staging.device);
        EXPECT_EQ(kindOf(staging.device), r.expected);
        expectFreshDevice(staging.device);
    }
}

TEST(Staging, ByFileSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefix = dir.path() + QLatin1Char('/');
    testsupport::writeFile(prefix + "empty.bin", QByteArray());
    testsupport::writeFile(prefix + "one.bin", QByteArray("x"));
    testsupport::writeFile(prefix + "at.bin", QByteArray(Threshold, 'a'));
    testsupport::writeFile(prefix + "above.bin", QByteArray(Threshold + 1, 'a'));

    struct Row {
        const char* name;
        QString fileName;
        QString directory;
        bool allowTempFile;
        Kind expected;
    };
    const Row rows[] = {
        {"missing file", "missing.bin", prefix, true, Kind::None},
        {"empty file", "empty.bin", prefix, true, Kind::None},
        {"one byte", "one.bin", prefix, true, Kind::Memory},
        {"at the threshold", "at.bin", prefix, true, Kind::Memory},
        {"one above", "above.bin", prefix, true, Kind::TempFile},
        {"whole path in the name", prefix + "above.bin", QString(), true, Kind::TempFile},
        {"missing file without temp files", "missing.bin", prefix, false, Kind::Memory},
        {"big file without temp files", "above.bin", prefix, false, Kind::Memory},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StagingDevice staging(r.fileName, r.directory, QString(), r.allowTempFile, Threshold);
        std::unique_ptr<QIODevice> owned(staging.device);
        EXPECT_EQ(kindOf(staging.device), r.expected);
        if (staging.device)
            expectFreshDevice(staging.device); // the file's bytes are not copied
    }
}

// Each temporary device has a file of its own in the temporary directory, which no name leads
// to: the directory stays empty, and deleting the device closes the file's last descriptor.
TEST(Staging, TempFilesAreDistinctNamelessAndGoWithTheirDevice)
{
    if (!testsupport::canListDescriptors())
        GTEST_SKIP() << "no /proc/self/fd on this system";
    testsupport::ScopedTmpDir tmp;
    auto first = std::make_unique<StagingDevice>(QStringLiteral("a"), Threshold + 1, QString(), true, Threshold);
    auto second = std::make_unique<StagingDevice>(QStringLiteral("b"), Threshold + 1, QString(), true, Threshold);
    ASSERT_EQ(kindOf(first->device), Kind::TempFile);
    ASSERT_EQ(kindOf(second->device), Kind::TempFile);
    ASSERT_EQ(first->device->write("data"), 4);
    ASSERT_EQ(second->device->write("other bytes"), 11);
    EXPECT_EQ(tmp.names(), QStringList());
    std::vector<testsupport::OpenTempFile> files = testsupport::openFilesIn(tmp.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size + files[1].size, 15);
    first->device->seek(0);
    EXPECT_EQ(first->device->readAll(), QByteArray("data"));
    delete first->device;
    EXPECT_EQ(testsupport::openFilesIn(tmp.path()).size(), 1u);
    delete second->device;
    EXPECT_TRUE(testsupport::openFilesIn(tmp.path()).empty());
}

TEST(Staging, TempFileFailureRaisesWithLabel)
{
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent-jovzip-tmp/none");
    bool raised = false;
    try {
        StagingDevice staging(QStringLiteral("_temp"), Threshold + 1, QStringLiteral("_temp_zip"), true, Threshold);
        delete staging.device;
    } catch (const JOVException& e) {
        raised = true;
        EXPECT_EQ(e.message, QStringLiteral("Internal Error: create file:_temp_temp_zipfailed!"));
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.kind, JOVZIP_ERROR_TEMP_FILE_FAILED);
        EXPECT_FALSE(e.reason.isEmpty()) << "why it failed travels beside the fixed text";
    }
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    EXPECT_TRUE(raised);
}

// A target that takes only a limited number of bytes.
class LimitedSink : public QIODevice {
public:
    explicit LimitedSink(qint64 capacity) : m_capacity(capacity) { open(QIODevice::WriteOnly); }
    QByteArray received;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 n = qMin(size, m_capacity - received.size());
        if (n <= 0)
            return -1;
        received.append(data, static_cast<int>(n));
        return n;
    }

private:
    qint64 m_capacity;
};

// A source whose reads fail.
class BrokenSource : public QIODevice {
public:
    BrokenSource() { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

TEST(BlockCopy, CopiesFromCurrentPositions)
{
    struct Row {
        const char* name;
        int blockSize;
        qint64 count;
        qint64 expectCopied;
    };
    const qint64 sourceSize = 10000;
    const qint64 sourceStart = 5;
    const Row rows[] = {
        {"whole blocks and a rest", 3800, 9000, 9000},
        {"exact multiple", 3800, 7600, 7600},
        {"source ends early", 3800, 20000, sourceSize - sourceStart},
        {"one big block", 65535, 9995, 9995},
        {"nothing", 32768, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray sourceBytes = testsupport::makeBytes(sourceSize, "random", 9);
        QBuffer source(&sourceBytes);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        ASSERT_TRUE(source.seek(sourceStart));
        KBlockMemoryStream target;
        target.write("head");
        ASSERT_TRUE(target.seek(3));

        const jovzip::BlockCopyResult result = jovzip::copyBlocks(&target, &source, r.blockSize, r.count);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(result.copied, r.expectCopied);
        EXPECT_EQ(source.pos(), sourceStart + r.expectCopied);
        EXPECT_EQ(target.toByteArray(),
                  QByteArray("hea") + sourceBytes.mid(sourceStart, static_cast<int>(r.expectCopied))
                      + (r.expectCopied == 0 ? QByteArray("d") : QByteArray()));
    }
}

TEST(BlockCopy, ReportsFailingTargetAndSource)
{
    QByteArray sourceBytes = testsupport::makeBytes(10000, "random", 2);
    QBuffer source(&sourceBytes);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));

    QByteArray readOnlyBytes;
    QBuffer readOnly(&readOnlyBytes);
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    jovzip::BlockCopyResult r = jovzip::copyBlocks(&readOnly, &source, 3800, 10000);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.writeError);
    EXPECT_EQ(r.copied, 0);

    source.seek(0);
    LimitedSink sink(5000);
    r = jovzip::copyBlocks(&sink, &source, 3800, 10000);
    EXPECT_TRUE(r.writeError);
    EXPECT_FALSE(r.readError);
    EXPECT_EQ(r.copied, 5000);
    EXPECT_EQ(sink.received, sourceBytes.left(5000));

    BrokenSource broken;
    KBlockMemoryStream target;
    r = jovzip::copyBlocks(&target, &broken, 3800, 10000);
    EXPECT_TRUE(r.readError);
    EXPECT_FALSE(r.writeError);
    EXPECT_EQ(r.copied, 0);

    EXPECT_FALSE(jovzip::copyBlocks(nullptr, &source, 3800, 1).ok());
    EXPECT_FALSE(jovzip::copyBlocks(&target, nullptr, 3800, 1).ok());
}

TEST(TruncateDevice, ShortensKnownDevices)
{
    QByteArray bufferBytes;
    auto buffer = std::make_unique<QBuffer>(&bufferBytes);
    auto memory = std::make_unique<KBlockMemoryStream>(QIODevice::ReadWrite);
    auto file = std::make_unique<QTemporaryFile>();
    ASSERT_TRUE(buffer->open(QIODevice::ReadWrite));
    ASSERT_TRUE(file->open());
    QIODevice* devices[] = {buffer.get(), memory.get(), file.get()};
    for (QIODevice* d : devices) {
        SCOPED_TRACE(d->metaObject()->className());
        ASSERT_EQ(d->write(QByteArray(100, 'x')), 100);
        ASSERT_TRUE(jovzip::truncateDevice(d, 10));
        EXPECT_EQ(d->size(), 10);
        EXPECT_EQ(d->pos(), 10);
        ASSERT_TRUE(jovzip::truncateDevice(d));
        EXPECT_EQ(d->size(), 0);
        EXPECT_EQ(d->pos(), 0);
        ASSERT_EQ(d->write("new", 3), 3);
        d->seek(0);
        EXPECT_EQ(d->readAll(), QByteArray("new"));
    }
    LimitedSink other(10);
    EXPECT_FALSE(jovzip::truncateDevice(&other));
    EXPECT_FALSE(jovzip::truncateDevice(nullptr));
}

} // namespace

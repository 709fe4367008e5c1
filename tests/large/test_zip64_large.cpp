// ZIP64 with real gigabytes: an entry of 4.5 GiB, stored and deflated, written by JOVZip and
// accepted by unzip, Python, 7-Zip and bsdtar with the same sizes, then read back exactly; and
// the jovzip tool's round trip of a 5 GiB file. These need minutes and about 12 GB of free
// space in the temporary folder: they run under the ctest label "large" with
// JOVZIP_LARGE_TESTS=1 (.ci/run does so where the space is there) and skip otherwise.
#include "crypto/crc32table.h"
#include "api/JOVZipInternal.h"
#include "../interop/interop_support.h"
#include "largesupport.h"
#include "zip64support.h"
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QStorageInfo>
#include <QtCore/QTemporaryDir>
#include <cstdio>
#include <memory>

using namespace interop;
using namespace zip64support;

namespace {

constexpr qint64 BigSize = 4.5 * 1024 * 1024 * 1024; // past 4 GiB, and past 2^32 by half a GiB
constexpr qint64 NeededSpace = 12'000'000'000;
constexpr int ToolTimeoutMs = 20 * 60 * 1000;

#define REQUIRE_LARGE() REQUIRE_LARGE_SPACE(NeededSpace)

// count bytes of zeros, read at any position (random access, so it can be rewound).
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

// Counts and checksums what is written to it, keeping nothing.
class CrcSink : public QIODevice {
public:
    CrcSink() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    qint64 count = 0;
    quint32 crc = 0;
    bool allZeros = true;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        static const QByteArray zeros(1 << 16, '\0');
        crc = jovzip::crc32Block(crc, data, size_t(length));
        for (qint64 at = 0; allZeros && at < length; at += zeros.size())
            allZeros = memcmp(data + at, zeros.constData(), size_t(qMin<qint64>(zeros.size(), length - at))) == 0;
        count += length;
        return length;
    }
};

quint32 crcOfZeros(qint64 n)
{
    const QByteArray block(1 << 20, '\0');
    quint32 crc = 0;
    for (qint64 left = n; left > 0; left -= block.size())
        crc = jovzip::crc32Block(crc, block.constData(), size_t(qMin<qint64>(left, block.size())));
    return crc;
}

// What each tool makes of the archive: its check passes, and it counts the entries and sizes
// it was given (name -> size).
void expectToolsAgree(const QString& zip, const QMap<QString, qint64>& sizes)
{
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (!unzip.isEmpty()) {
        const ToolResult t = runTool(unzip, {QStringLiteral("-tq"), zip}, QString(), QByteArray(), ToolTimeoutMs);
        EXPECT_EQ(t.exitCode, 0) << "unzip -t\n" << describe(t);
        const ToolResult l = runTool(unzip, {QStringLiteral("-l"), zip});
        ASSERT_EQ(l.exitCode, 0) << describe(l);
        for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\s*%1\\s.*\\s%2$")
                                               .arg(it.value())
                                               .arg(QRegularExpression::escape(it.key())),
                                           QRegularExpression::MultilineOption)
                            .match(QString::fromUtf8(l.out))
                            .hasMatch())
                << it.key().toStdString() << " of " << it.value() << " bytes in\n" << l.out.toStdString();
    }
    if (!pythonPath().isEmpty()) {
        const ToolResult t = runTool(pythonPath(), {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
for i in sorted(z.infolist(), key=lambda i: i.filename):
    print(i.filename, i.file_size)
print("bad:", bad)
)PY"), zip},
                                     QString(), QByteArray(), ToolTimeoutMs);
        ASSERT_EQ(t.exitCode, 0) << "testzip\n" << describe(t);
        QByteArray want;
        for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it)
            want += it.key().toUtf8() + ' ' + QByteArray::number(it.value()) + '\n';
        EXPECT_EQ(t.out, want + "bad: None\n");
    }
    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (!sevenZip.isEmpty()) {
        const ToolResult t = runTool(sevenZip, {QStringLiteral("t"), zip}, QString(), QByteArray(), ToolTimeoutMs);
        EXPECT_EQ(t.exitCode, 0) << "7zz t\n" << describe(t);
        EXPECT_FALSE(t.out.contains("Warning")) << describe(t);
        qint64 total = 0;
        for (qint64 s : sizes)
            total += s;
        if (sizes.size() > 1) // 7-Zip counts files only when there are several
            EXPECT_TRUE(t.out.contains("Files: " + QByteArray::number(sizes.size()))) << describe(t);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Size:\\s+%1\\b").arg(total)).match(QString::fromUtf8(t.out)).hasMatch())
            << describe(t);
    }
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    if (!bsdtar.isEmpty()) {
        const ToolResult t = runTool(bsdtar, {QStringLiteral("-tvf"), zip});
        ASSERT_EQ(t.exitCode, 0) << "bsdtar -tvf\n" << describe(t);
        const QStringList lines = QString::fromUtf8(t.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), sizes.size()) << describe(t);
        for (const QString& line : lines) {
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            ASSERT_GE(f.size(), 9) << line.toStdString();
            EXPECT_EQ(f.at(4).toLongLong(), sizes.value(f.last(), -1)) << line.toStdString();
        }
    }
}

void printElapsed(const char* what, const QElapsedTimer& timer)
{
    printf("    %s: %.1f s\n", what, timer.elapsed() / 1000.0);
    fflush(stdout);
}

// A stored entry of 4.5 GiB from a generated ZIP64 archive (nothing compressed), and a small
// entry behind it whose local header lies past 4 GiB: saved, both need the ZIP64 fields and
// the directory the ZIP64 end record.
TEST(LargeZip64, StoredEntryPast4GiB)
{
    REQUIRE_LARGE();
    QTemporaryDir dir;
    QElapsedTimer timer;
    timer.start();
    const QString source = dir.filePath(QStringLiteral("source.zip"));
    const quint32 bigCrc = crcOfZeros(BigSize);
    SparseEntry big{"big.bin", 0, 0, bigCrc, quint64(BigSize), quint64(BigSize), 0, {}};
    SparseEntry after{"after.txt", 0, 0, 0, 6, 6, 0, "after\n"};
    after.offset = quint64(localHeader(big).size()) + big.compressed;
    after.crc = quint32(zipCRC32(after.data));
    ASSERT_GT(writeSparseArchive(source, {big, after}), BigSize);

    const QString saved = dir.filePath(QStringLiteral("saved.zip"));
    INTEROP_NO_THROW({
        JOVZipFile archive = createZipFileSPtr(QString());
        jovzip::loadInPlace(archive, source);
        ASSERT_EQ(archive.count(), 2);
        archive.saveToFile(saved);
    });
    printElapsed("written", timer);
    const QMap<QString, qint64> sizes{{QStringLiteral("big.bin"), BigSize}, {QStringLiteral("after.txt"), 6}};
    expectToolsAgree(saved, sizes);
    printElapsed("checked by the tools", timer);

    // Read back by loading as any caller does: the stored bytes go to the archive's spill file.
    INTEROP_NO_THROW({
        JOVZipFile again = loadZipFileSPtr(saved, QString());
        ASSERT_EQ(again.count(), 2);
        EXPECT_EQ(again.items(0).compressedSize64(), BigSize);
        EXPECT_EQ(again.items(1).uncompressedSize64(), 6);
        CrcSink sink;
        again.extractToStream(QStringLiteral("big.bin"), &sink);
        EXPECT_EQ(sink.count, BigSize);
        EXPECT_EQ(sink.crc, bigCrc);
        EXPECT_TRUE(sink.allZeros);
        QByteArray tail;
        again.extractToString(QStringLiteral("after.txt"), &tail);
        EXPECT_EQ(tail, QByteArray("after\n"));
    });
    printElapsed("read back", timer);
}

// New content of 4.5 GiB, deflated: only the uncompressed size needs ZIP64 (in the central
// record; the local header has both sizes).
TEST(LargeZip64, DeflatedEntryPast4GiB)
{
    REQUIRE_LARGE();
    QTemporaryDir dir;
    QElapsedTimer timer;
    timer.start();
    const QString path = dir.filePath(QStringLiteral("deflated.zip"));
    INTEROP_NO_THROW({
        JOVZipFile archive = createZipFileSPtr(QString());
        ZeroDevice zeros(BigSize);
        JOVZipFileEntry entry = archive.addFromStream(QStringLiteral("zeros.bin"), &zeros);
        EXPECT_EQ(entry.uncompressedSize64(), BigSize);
        EXPECT_LT(entry.compressedSize64(), qint64(0xFFFFFFFF));
        archive.saveToFile(path);
    });
    printElapsed("compressed and written", timer);
    const QByteArray bytes = testsupport::readFile(path);
    EXPECT_EQ(leAt(bytes, 18, 4), Marker32) << "the local header's sizes are in its ZIP64 field";
    EXPECT_EQ(leAt(bytes, 22, 4), Marker32);
    expectToolsAgree(path, {{QStringLiteral("zeros.bin"), BigSize}});
    printElapsed("checked by the tools", timer);

    INTEROP_NO_THROW({
        JOVZipFile again = loadZipFileSPtr(path, QString());
        CrcSink sink;
        again.extractToStream(QStringLiteral("zeros.bin"), &sink);
        EXPECT_EQ(sink.count, BigSize);
        EXPECT_EQ(sink.crc, crcOfZeros(BigSize));
    });
    printElapsed("read back", timer);
}

// The tool's own round trip of a 5 GiB file (sparse: zeros), with the peak memory of each step
// where /usr/bin/time is there to tell it (printed, not judged: memory is the benchmark's).
TEST(LargeZip64, ToolRoundTripOfA5GiBFile)
{
    REQUIRE_LARGE();
    const QString tool = QStringLiteral(JOVZIP_TOOL_PATH);
    ASSERT_TRUE(QFileInfo(tool).isExecutable()) << tool.toStdString();
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    constexpr qint64 Size = qint64(5) << 30;
    {
        QFile f(tree + QStringLiteral("/five.img"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(Size));
    }
    const bool measure = QFileInfo(QStringLiteral("/usr/bin/time")).isExecutable();
    const auto run = [&](const QStringList& args) {
        const ToolResult r = measure ? runTool(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-v"), tool} + args,
                                               QString(), QByteArray(), ToolTimeoutMs)
                                     : runTool(tool, args, QString(), QByteArray(), ToolTimeoutMs);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(QString::fromUtf8(r.err));
        if (m.hasMatch())
            printf("    jovzip %s: peak RSS %.1f MiB\n", qPrintable(args.first()), m.captured(1).toDouble() / 1024);
        return r;
    };
    const QString zip = dir.filePath(QStringLiteral("five.zip"));
    const ToolResult created = run({QStringLiteral("create"), zip, QStringLiteral("-C"), tree, QStringLiteral(".")});
    ASSERT_EQ(created.exitCode, 0) << describe(created);
    const ToolResult listed = runTool(tool, {QStringLiteral("list"), zip});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_TRUE(listed.out.contains(QByteArray::number(Size))) << listed.out.toStdString();
    const QString out = dir.filePath(QStringLiteral("out"));
    const ToolResult extracted = run({QStringLiteral("extract"), zip, out});
    ASSERT_EQ(extracted.exitCode, 0) << describe(extracted);
    QFile back(out + QStringLiteral("/five.img"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.size(), Size);
    CrcSink sink;
    QByteArray block(1 << 20, '\0');
    qint64 n;
    while ((n = back.read(block.data(), block.size())) > 0)
        sink.write(block.constData(), n);
    EXPECT_EQ(sink.count, Size);
    EXPECT_TRUE(sink.allZeros);
}

} // namespace

// Entries deflated in pieces (content above the whole-entry size) read by the other tools: an
// archive of such entries at the default level (libdeflate's pieces), at levels 9 and 5 (zlib's,
// with their dictionary) and through the stream writer is the same file at 1, 2, 4 and 16
// threads, and unzip, 7-Zip, Python, bsdtar and Java's ZipInputStream extract every entry to its
// content (Java checks each entry's CRC-32 as it reads).
#include "interop_support.h"
#include "codec/DeflateChoice.h"
#include <QtCore/QTemporaryDir>
#include <memory>

using namespace interop;

namespace {

constexpr qint64 Piece = jovzip::DeflatePieceSize;

// Random bytes in which each piece starts with the 30,000 bytes before it (a match zlib's pieces
// find only in their dictionary).
QByteArray startsRepeatTheirPast(qint64 size)
{
    QByteArray bytes = testsupport::makeBytes(size, "random", 21);
    for (qint64 boundary = Piece; boundary < size; boundary += Piece)
        memcpy(bytes.data() + boundary, bytes.constData() + boundary - 30000,
               size_t(qMin<qint64>(30000, size - boundary)));
    return bytes;
}

struct Content {
    const char* name;
    QByteArray bytes;
    int level;       // -1: the archive's
    bool writer;     // through the stream writer, in writes of 100,003 bytes
};

QList<Content> contents()
{
    static const QList<Content> all = {
        {"text.log", testsupport::makeBytes(5 * Piece + 123, "text", 22), -1, false},
        {"mixed.bin", testsupport::makeBytes(3 * Piece, "mixed", 23), 9, false},
        {"repeats.bin", startsRepeatTheirPast(3 * Piece + 1), 5, true},
        {"streamed.log", testsupport::makeBytes(4 * Piece + 1, "mixed", 24), -1, true},
        {"small.txt", testsupport::makeBytes(5000, "text", 25), -1, false},
    };
    return all;
}

void makeArchive(const QString& path, int threads)
{
    const testsupport::EntryThreads count(threads);
    JOVZipFile zip = createZipFileSPtr(QString());
    for (const Content& c : contents()) {
        JOVZipFileEntry entry = zip.add(QString::fromLatin1(c.name));
        if (c.level > 0)
            entry.setCompression(8, c.level);
        if (!c.writer) {
            QByteArray bytes = c.bytes;
            entry.setData(bytes);
            continue;
        }
        std::unique_ptr<JOVZipEntryWriter> writer(entry.openWriteStream());
        for (qint64 at = 0; at < c.bytes.size(); at += 100003)
            writer->write(c.bytes.constData() + at, qMin<qint64>(100003, c.bytes.size() - at));
        ASSERT_TRUE(writer->commit()) << writer->errorString().toStdString();
    }
    zip.saveToFile(path);
}

Tree expectedTree()
{
    Tree t;
    for (const Content& c : contents())
        t.files.insert(QString::fromLatin1(c.name), c.bytes);
    return t;
}

// Reads every entry with java.util.zip.ZipInputStream (the local headers, front to back) and
// prints its name, size and CRC-32; ZipInputStream itself fails on a CRC-32 that does not match.
constexpr const char* JavaReader = R"JAVA(
import java.io.*;
import java.util.zip.*;
public class ReadZip {
    public static void main(String[] args) throws Exception {
        try (ZipInputStream in = new ZipInputStream(new BufferedInputStream(new FileInputStream(args[0])))) {
            byte[] buffer = new byte[65536];
            for (ZipEntry e; (e = in.getNextEntry()) != null;) {
                CRC32 crc = new CRC32();
                long size = 0;
                for (int n; (n = in.read(buffer)) > 0; size += n)
                    crc.update(buffer, 0, n);
                System.out.printf("%s %d %08x%n", e.getName(), size, crc.getValue());
            }
        }
    }
}
)JAVA";

QByteArray crcLine(const Content& c)
{
    QByteArray copy = c.bytes;
    return QByteArray(c.name) + ' ' + QByteArray::number(c.bytes.size()) + ' ' +
           QByteArray::number(qulonglong(zipCRC32(copy)), 16).rightJustified(8, '0') + '\n';
}

TEST(PiecesInterop, SameArchiveAtAnyThreadCountAndEveryToolReadsIt)
{
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("t1.zip"));
    INTEROP_NO_THROW(makeArchive(zip, 1));
    const QByteArray one = testsupport::readFile(zip);
    for (int threads : {2, 4, 16}) {
        const QString other = dir.filePath(QStringLiteral("t%1.zip").arg(threads));
        INTEROP_NO_THROW(makeArchive(other, threads));
        EXPECT_TRUE(testsupport::readFile(other) == one) << threads << " threads";
    }

    const Tree expected = expectedTree();
    for (Tool tool : {Tool::Unzip, Tool::SevenZip, Tool::Python}) {
        if (toolPath(tool).isEmpty()) {
            std::printf("    %s is not installed: skipped\n", toolName(tool));
            continue;
        }
        const QString out = dir.filePath(QStringLiteral("out-") + QString::fromLatin1(toolName(tool)));
        const ToolResult r = extractArchive(tool, zip, QString(), out);
        ASSERT_EQ(r.exitCode, 0) << toolName(tool) << "\n" << describe(r);
        EXPECT_TRUE(sameTree(expected, readTree(out))) << toolName(tool);
    }
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty()) {
        std::printf("    bsdtar is not installed: skipped\n");
    } else {
        const QString out = dir.filePath(QStringLiteral("out-bsdtar"));
        QDir().mkpath(out);
        const ToolResult r = runTool(bsdtar, {QStringLiteral("-xf"), zip, QStringLiteral("-C"), out});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_TRUE(sameTree(expected, readTree(out))) << "bsdtar";
    }
    const QString java = testsupport::findTool(QStringLiteral("java"));
    if (java.isEmpty()) {
        std::printf("    java is not installed: skipped\n");
    } else {
        const QString source = dir.filePath(QStringLiteral("ReadZip.java"));
        testsupport::writeFile(source, JavaReader);
        const ToolResult r = runTool(java, {source, zip}); // a single-file program, compiled as it starts
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        QByteArray want;
        for (const Content& c : contents())
            want += crcLine(c);
        EXPECT_EQ(r.out, want);
    }
}

} // namespace

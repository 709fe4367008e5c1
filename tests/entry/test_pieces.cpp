// Content above the whole-entry size deflated in pieces (PiecedDeflateEncoder): at the piece
// boundaries' edges (a whole number of pieces, one byte more, a piece that repeats the bytes
// before it, which zlib's pieces reach through their dictionary) the stored bytes are one raw
// deflate stream that zlib inflates to the content, the recorded CRC-32 is the content's, the
// entry's stream writer and the archive writer (a buffer and an entry stream) write the same
// stored bytes as setData, and so do one and four threads. A target that fails and a progress
// callback that stops end an entry in pieces with the failure's kind, with helpers at work.
#include "codec/DeflateChoice.h"
#include "codec/ZlibStream.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <jovzip/jovzipcrc32.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <zlib.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace jovzip;

namespace {

constexpr qint64 Piece = DeflatePieceSize;

// Random bytes in which each piece starts with a copy of the 30,000 bytes before it: zlib
// encodes them as one match into its dictionary, so a wrong dictionary gives wrong content.
QByteArray startsRepeatTheirPast()
{
    QByteArray bytes = testsupport::makeBytes(3 * Piece + 5000, "random", 11);
    for (qint64 boundary = Piece; boundary < bytes.size(); boundary += Piece)
        memcpy(bytes.data() + boundary, bytes.constData() + boundary - 30000,
               size_t(qMin<qint64>(30000, bytes.size() - boundary)));
    return bytes;
}

// A whole piece of one byte, continuing a run that began in the piece before.
QByteArray runPiece()
{
    QByteArray bytes = testsupport::makeBytes(Piece - 1000, "text", 12);
    bytes += QByteArray(int(Piece + 1000), 'a');
    bytes += testsupport::makeBytes(Piece + 7, "mixed", 13);
    return bytes;
}

QByteArray wholePieces() { return testsupport::makeBytes(3 * Piece, "text", 14); }
// The shortest content that goes in pieces: a last piece of one byte, and for the writers the
// write that ends their held part.
QByteArray smallestInPieces() { return testsupport::makeBytes(LibdeflateWholeEntryLimit + 1, "text", 17); }
QByteArray onePieceMore() { return testsupport::makeBytes(3 * Piece + 1, "text", 15); }

struct PieceRow {
    const char* name;
    QByteArray (*content)();
    int level; // 6: libdeflate's pieces, 5 and 9: zlib's, with the dictionary (DeflateChoice.h)
};

const PieceRow kRows[] = {
    {"whole_pieces", wholePieces, 6},
    {"smallest_in_pieces", smallestInPieces, 6},
    {"smallest_in_pieces_zlib", smallestInPieces, 5},
    {"one_byte_more", onePieceMore, 6},
    {"one_byte_more_zlib", onePieceMore, 9},
    {"starts_repeat_their_past_zlib5", startsRepeatTheirPast, 5},
    {"starts_repeat_their_past_zlib9", startsRepeatTheirPast, 9},
    {"run_piece", runPiece, 6},
    {"run_piece_zlib", runPiece, 8},
};

void PrintTo(const PieceRow& row, std::ostream* os) { *os << row.name; }

enum class Via {
    SetData,      // CJOVZipFile's setData of the whole content
    EntryWriter,  // the entry's stream writer, in writes of writeSize
    ArchiveBuffer, // JOVZipArchiveWriter::addFromBuffer into a buffer
    ArchiveStream, // JOVZipArchiveWriter::openEntry, in writes of writeSize
};

// The archive of entry "e" at level, made on threads.
QByteArray archiveOf(const QByteArray& content, int level, int threads, Via via, qint64 writeSize = 0)
{
    const testsupport::EntryThreads count(threads);
    if (via == Via::ArchiveBuffer || via == Via::ArchiveStream) {
        QBuffer target;
        target.open(QIODevice::ReadWrite);
        JOVZipArchiveWriter writer(&target);
        writer.settings().setCompressionLevel(level);
        if (via == Via::ArchiveBuffer) {
            writer.addFromBuffer(QStringLiteral("e"), content);
        } else {
            std::unique_ptr<JOVZipArchiveEntryStream> stream(writer.openEntry(QStringLiteral("e")));
            for (qint64 at = 0; at < content.size(); at += writeSize)
                EXPECT_EQ(stream->write(content.constData() + at, qMin<qint64>(writeSize, content.size() - at)),
                          qMin<qint64>(writeSize, content.size() - at));
            EXPECT_TRUE(stream->commit());
        }
        writer.finish();
        return target.data();
    }
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    entry.setCompression(8, level);
    if (via == Via::SetData) {
        QByteArray bytes = content;
        entry.setData(bytes);
    } else {
        std::unique_ptr<JOVZipEntryWriter> writer(entry.openWriteStream());
        for (qint64 at = 0; at < content.size(); at += writeSize)
            EXPECT_EQ(writer->write(content.constData() + at, qMin<qint64>(writeSize, content.size() - at)),
                      qMin<qint64>(writeSize, content.size() - at));
        EXPECT_TRUE(writer->commit()) << writer->errorString().toStdString();
    }
    KBlockMemoryStream out;
    zip.saveToStream(&out);
    return out.toByteArray();
}

QByteArray zlibInflate(const QByteArray& stream, qint64 expected)
{
    z_stream z{};
    inflateInit2(&z, -15);
    QByteArray out(int(expected + 1), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.truncate(int(out.size() - z.avail_out));
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : QByteArray("not one whole stream");
}

class PieceEdges : public testing::TestWithParam<PieceRow> {};

TEST_P(PieceEdges, OneStreamOfTheContentWhateverTheWriterAndThreads)
{
    const PieceRow& row = GetParam();
    const QByteArray content = row.content();
    const QByteArray byData = archiveOf(content, row.level, 1, Via::SetData);
    const codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(byData);
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.method, 8);
    EXPECT_LT(stored.stored.size(), content.size()); // compressed, not stored instead
    EXPECT_TRUE(zlibInflate(stored.stored, content.size()) == content);
    QByteArray copy = content;
    EXPECT_EQ(stored.crc, quint32(zipCRC32(copy)));

    // The stream writers (content of unknown size, in writes that cross the pieces), the archive
    // writer and four threads make the same stored bytes.
    struct Run {
        int threads;
        Via via;
        qint64 writeSize;
    };
    for (const Run& run : {Run{4, Via::SetData, 0}, Run{1, Via::EntryWriter, 100003},
                           Run{4, Via::EntryWriter, 65536 * 3 + 1}, Run{1, Via::ArchiveBuffer, 0},
                           Run{4, Via::ArchiveStream, 100003}}) {
        const codecsupport::StoredEntry again =
            codecsupport::firstStoredEntry(archiveOf(content, row.level, run.threads, run.via, run.writeSize));
        EXPECT_TRUE(again.stored == stored.stored)
            << run.threads << " threads, way " << int(run.via) << ", writes of " << run.writeSize;
        EXPECT_EQ(again.crc, stored.crc);
    }

    JOVZipFile loaded = testsupport::loadedFromBytes(byData, QString());
    QByteArray back;
    loaded.extractToString(QStringLiteral("e"), &back);
    EXPECT_TRUE(back == content);
}

INSTANTIATE_TEST_SUITE_P(Rows, PieceEdges, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<PieceRow>& info) { return std::string(info.param.name); });

// A piece that does not shrink leaves the entry stored, as a whole entry that does not shrink.
TEST(Pieces, IncompressibleContentIsStored)
{
    const QByteArray content = testsupport::makeBytes(3 * Piece + 17, "random", 16);
    const codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(archiveOf(content, 6, 4, Via::SetData));
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.method, 0);
    EXPECT_TRUE(stored.stored == content);
}

// Accepts limit bytes, then refuses every write.
class FailingTarget : public QBuffer {
public:
    explicit FailingTarget(qint64 limit) : m_limit(limit) { open(QIODevice::ReadWrite); }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (pos() + length > m_limit)
            return -1;
        return QBuffer::writeData(data, length);
    }

private:
    qint64 m_limit;
};

// A target that fails while pieces are in flight on helpers: the entry's failure is raised with
// its kind, and the writer and its pieces go without a thread left at them (ASan and TSan
// watch); the next entry in pieces is compressed as before.
TEST(Pieces, ATargetThatFailsMidEntryRaisesItsKind)
{
    const QByteArray content = testsupport::makeBytes(24 * Piece, "text", 18);
    for (bool stream : {false, true}) {
        const testsupport::EntryThreads four(4);
        FailingTarget target(3 * Piece);
        JOVZipArchiveWriter writer(&target);
        const int kind = testsupport::kindOf([&] {
            if (!stream) {
                writer.addFromBuffer(QStringLiteral("e"), content);
                writer.finish();
                return;
            }
            std::unique_ptr<JOVZipArchiveEntryStream> entry(writer.openEntry(QStringLiteral("e")));
            for (qint64 at = 0; at < content.size(); at += 65536)
                if (entry->write(content.constData() + at, 65536) < 0)
                    throw entry->failure();
            if (!entry->commit())
                throw entry->failure();
        });
        EXPECT_EQ(kind, JOVZIP_ERROR_ARCHIVE_WRITE_FAILED) << (stream ? "entry stream" : "buffer");
    }
    const QByteArray small = wholePieces();
    EXPECT_TRUE(codecsupport::firstStoredEntry(archiveOf(small, 6, 4, Via::SetData)).stored ==
                codecsupport::firstStoredEntry(archiveOf(small, 6, 1, Via::SetData)).stored);
}

// A progress callback that stops an entry in pieces on four threads: the operation is cancelled
// within the entry, no call comes after it, and the archive adds the same file again in full.
TEST(Pieces, AStopFromTheProgressCallbackEndsTheEntry)
{
    const testsupport::EntryThreads four(4);
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    const QByteArray content = testsupport::makeBytes(40 * Piece, "text", 19);
    testsupport::writeFile(tree + QStringLiteral("/large.log"), content);
    JOVZipFile zip = createZipFileSPtr(QString());
    std::atomic<int> calls{0};
    std::atomic<qint64> lastDone{0};
    zip.setProgressCallback([&](const JOVZipProgress& p) {
        ++calls;
        lastDone = p.bytesDone;
        return p.bytesDone < 4 * Piece;
    });
    EXPECT_EQ(testsupport::kindOf([&] { zip.addFiles(tree, QString(), true, QString(), 0); }), JOVZIP_ERROR_CANCELLED);
    EXPECT_LT(lastDone.load(), content.size()) << "stopped inside the entry";
    EXPECT_EQ(zip.count(), 0);
    const int atReturn = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(calls.load(), atReturn);

    zip.setProgressCallback([](const JOVZipProgress&) { return true; });
    zip.addFiles(tree, QString(), true, QString(), 0);
    QByteArray back;
    zip.extractToString(QStringLiteral("large.log"), &back);
    EXPECT_TRUE(back == content);
}

} // namespace

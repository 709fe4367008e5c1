// Content above the whole-entry size deflated in pieces (PiecedDeflateEncoder): at the piece
// boundaries' edges (a whole number of pieces, one byte more, a piece that repeats the bytes
// before it, which zlib's pieces reach through their dictionary) the stored bytes are one raw
// deflate stream that zlib inflates to the content, the recorded CRC-32 is the content's, the
// stream writer writes the same stored bytes as setData, and so do one and four threads.
#include "codec/DeflateChoice.h"
#include "codec/ZlibStream.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <jovzip/jovzipcrc32.h>
#include <zlib.h>
#include <memory>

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
QByteArray onePieceMore() { return testsupport::makeBytes(3 * Piece + 1, "text", 15); }

struct PieceRow {
    const char* name;
    QByteArray (*content)();
    int level; // 6: libdeflate's pieces, 5 and 9: zlib's, with the dictionary (DeflateChoice.h)
};

const PieceRow kRows[] = {
    {"whole_pieces", wholePieces, 6},
    {"one_byte_more", onePieceMore, 6},
    {"one_byte_more_zlib", onePieceMore, 9},
    {"starts_repeat_their_past_zlib5", startsRepeatTheirPast, 5},
    {"starts_repeat_their_past_zlib9", startsRepeatTheirPast, 9},
    {"run_piece", runPiece, 6},
    {"run_piece_zlib", runPiece, 8},
};

void PrintTo(const PieceRow& row, std::ostream* os) { *os << row.name; }

// The archive of entry "e" at level: by setData (writeSize 0) or through a stream writer.
QByteArray archiveOf(const QByteArray& content, int level, int threads, qint64 writeSize)
{
    const testsupport::EntryThreads count(threads);
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    entry.setCompression(8, level);
    if (writeSize == 0) {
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
    const QByteArray byData = archiveOf(content, row.level, 1, 0);
    const codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(byData);
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.method, 8);
    EXPECT_LT(stored.stored.size(), content.size()); // compressed, not stored instead
    EXPECT_TRUE(zlibInflate(stored.stored, content.size()) == content);
    QByteArray copy = content;
    EXPECT_EQ(stored.crc, quint32(zipCRC32(copy)));

    // The stream writer (content of unknown size, in writes that cross the pieces) and four
    // threads make the same stored bytes.
    for (const auto& run : {std::make_pair(4, qint64(0)), std::make_pair(1, qint64(100003)),
                            std::make_pair(4, qint64(65536 * 3 + 1))}) {
        const codecsupport::StoredEntry again =
            codecsupport::firstStoredEntry(archiveOf(content, row.level, run.first, run.second));
        EXPECT_TRUE(again.stored == stored.stored) << run.first << " threads, writes of " << run.second;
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
    const codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(archiveOf(content, 6, 4, 0));
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.method, 0);
    EXPECT_TRUE(stored.stored == content);
}

} // namespace

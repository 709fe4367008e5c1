// Pieces of one deflate stream compressed apart (PieceDeflater) and joined: zlib inflates the
// joined stream to the content at every level, whatever the pieces' content (text, one byte
// repeated across a piece boundary, which only the dictionary can match, bytes that do not
// shrink); cutting into pieces costs at most 0.5 % and, on log-like and mixed content, stays
// within 0.5 % of zlib's one stream; the walk that finds a libdeflate stream's final block
// agrees with zlib's own block boundaries and refuses what is not a whole stream.
#include "codec/DeflateBlockScan.h"
#include "codec/DeflateChoice.h"
#include "codec/LibdeflateCodec.h"
#include "codec/PieceDeflater.h"
#include "testsupport.h"
#include <QtCore/QByteArray>
#include <QtCore/QRandomGenerator>
#include <zlib.h>

using namespace jovzip;

namespace {

QByteArray textLike(int size, quint32 seed)
{
    static const char* const Words[] = {"entry", "archive", "deflate", "piece", "stream", "header", "the",
                                        "of", "central", "directory", "local", "record", "size", "crc"};
    QRandomGenerator random(seed);
    QByteArray text;
    while (text.size() < size) {
        text += Words[random.bounded(14)];
        text += random.bounded(9) == 0 ? '\n' : ' ';
        if (random.bounded(7) == 0)
            text += QByteArray::number(random.bounded(100000));
    }
    text.truncate(size);
    return text;
}

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random.bounded(256));
    return bytes;
}

// The content in pieces of pieceSize, each compressed apart with the 32 KiB before it, joined.
QByteArray deflateInPieces(const QByteArray& content, int level, int pieceSize)
{
    std::unique_ptr<PieceDeflater> deflater = makePieceDeflater(level);
    EXPECT_TRUE(deflater->isValid());
    QByteArray joined;
    for (int at = 0; at < content.size(); at += pieceSize) {
        const int length = qMin(pieceSize, content.size() - at);
        const int dictionary = deflater->usesDictionary() ? qMin<int>(at, PieceDeflater::DictionarySize) : 0;
        QByteArray out(static_cast<int>(deflater->bound(length)), '\0');
        const qint64 n = deflater->compress(content.constData() + at, length, dictionary, at + length == content.size(),
                                            out.data(), out.size());
        EXPECT_GT(n, 0) << "level " << level << ", piece at " << at;
        joined += out.left(static_cast<int>(qMax<qint64>(n, 0)));
    }
    return joined;
}

// zlib's inflate of a whole raw stream; empty (and a failure) unless it ends exactly at the end.
QByteArray zlibInflate(const QByteArray& stream, int expected)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    QByteArray out(expected + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const qint64 made = out.size() - z.avail_out;
    const uInt left = z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(left, 0u) << "bytes after the stream's end";
    out.truncate(static_cast<int>(made));
    return out;
}

struct PieceCase {
    const char* name;
    QByteArray (*content)();
    int pieceSize;
};

QByteArray textContent() { return textLike(700000, 1); }
// One byte over a piece boundary: the second piece's first 40 KiB match only in the first's tail.
QByteArray repeatedAcrossBoundary()
{
    return randomBytes(100000, 2) + QByteArray(80000, 'z') + randomBytes(20000, 3);
}
QByteArray randomContent() { return randomBytes(300000, 4); }
QByteArray tinyPieces() { return textLike(5000, 5); }

const PieceCase PieceCases[] = {
    {"text", textContent, 262144},
    {"repeatedAcrossBoundary", repeatedAcrossBoundary, 140000},
    {"incompressible", randomContent, 100000},
    {"piecesOfOneByteToFew", tinyPieces, 7},
};

class PieceJoin : public ::testing::TestWithParam<std::tuple<PieceCase, int>> {};

TEST_P(PieceJoin, JoinedPiecesInflateToTheContent)
{
    const PieceCase& row = std::get<0>(GetParam());
    const int level = std::get<1>(GetParam());
    const QByteArray content = row.content();
    const QByteArray joined = deflateInPieces(content, level, row.pieceSize);
    EXPECT_TRUE(zlibInflate(joined, content.size()) == content) << row.name << " at level " << level;
}

INSTANTIATE_TEST_SUITE_P(Levels, PieceJoin,
                         ::testing::Combine(::testing::ValuesIn(PieceCases), ::testing::Range(1, 10)),
                         [](const ::testing::TestParamInfo<PieceJoin::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// zlib's one stream of content at level: its size.
qint64 zlibStreamSize(const QByteArray& content, int level)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<int>(deflateBound(&z, static_cast<uLong>(content.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const qint64 made = static_cast<qint64>(z.total_out);
    deflateEnd(&z);
    return made;
}

// At every level the joined 1 MiB pieces cost at most 0.5 % over the same compressor's one
// stream of the content (the price of cutting), and on log-like and mixed content they stay
// within 0.5 % of zlib's one stream at the level, the bound the per-level choice is made by
// (DeflateChoice.h). A salad of ten words drawn uniformly is the exception kept in view:
// libdeflate 7's one stream of it is already 1.029 x zlib 6's, so only the first bound holds.
QByteArray logLike() { return textLike(int(4 * DeflatePieceSize + 4321), 31); }
QByteArray mixedContent() { return testsupport::makeBytes(4 * DeflatePieceSize + 4321, "mixed", 31); }
QByteArray wordSalad() { return testsupport::makeBytes(4 * DeflatePieceSize + 4321, "text", 31); }

struct SizeRow {
    const char* name;
    QByteArray (*content)();
    bool withinZlib; // the bound against zlib's one stream holds
};

const SizeRow SizeRows[] = {
    {"logLike", logLike, true},
    {"mixed", mixedContent, true},
    {"wordSalad", wordSalad, false},
};

class PieceSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(PieceSize, CuttingCostsAtMostHalfAPercent)
{
    const SizeRow& row = GetParam();
    const QByteArray content = row.content();
    for (int level = 1; level <= 9; ++level) {
        const double joined = double(deflateInPieces(content, level, static_cast<int>(DeflatePieceSize)).size());
        const double uncut = double(deflateInPieces(content, level, content.size()).size());
        EXPECT_LE(joined, 1.005 * uncut) << row.name << " at level " << level;
        if (row.withinZlib)
            EXPECT_LE(joined, 1.005 * double(zlibStreamSize(content, level))) << row.name << " at level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, PieceSize, ::testing::ValuesIn(SizeRows),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

// zlib's dictionary is what makes the second piece match the first's tail: without it the
// repeated run costs a second literal start.
TEST(PieceDeflater, ZlibPiecesUseTheContentBefore)
{
    const QByteArray content = QByteArray(40000, 'q') + QByteArray(40000, 'q');
    std::unique_ptr<PieceDeflater> deflater = makePieceDeflater(9); // zlib 9 (DeflateChoice.h)
    ASSERT_TRUE(deflater->usesDictionary());
    QByteArray out(static_cast<int>(deflater->bound(40000)), '\0');
    const qint64 with = deflater->compress(content.constData() + 40000, 40000, 32768, true, out.data(), out.size());
    const qint64 without = deflater->compress(content.constData() + 40000, 40000, 0, true, out.data(), out.size());
    EXPECT_GT(with, 0);
    EXPECT_LT(with, without);
}

// The final block libdeflate writes, found by the walk, starts where zlib's Z_BLOCK stops last.
TEST(DeflateBlockScan, FindsTheBlockZlibEndsWith)
{
    for (const QByteArray& content : {textLike(900000, 6), randomBytes(200000, 7), QByteArray("abc"),
                                      QByteArray(300000, 'x') + randomBytes(70000, 8)}) {
        for (int level : {1, 6, 12}) {
            LibdeflateCompressor compressor(level);
            QByteArray stream(static_cast<int>(compressor.bound(content.size())), '\0');
            stream.truncate(static_cast<int>(compressor.compress(content.constData(), content.size(), stream.data(),
                                                                 stream.size())));
            FinalBlock found;
            ASSERT_TRUE(findFinalBlock(reinterpret_cast<const unsigned char*>(stream.constData()), stream.size(), &found));
            // zlib: the bit position of every block boundary, the last one before the end.
            z_stream z{};
            inflateInit2(&z, -15);
            QByteArray out(content.size(), '\0');
            z.next_in = reinterpret_cast<Bytef*>(stream.data());
            z.avail_in = static_cast<uInt>(stream.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            quint64 lastStart = 0;
            int status = Z_OK;
            while (status == Z_OK) {
                status = inflate(&z, Z_BLOCK);
                const quint64 at = quint64(stream.size() - z.avail_in) * 8 - (z.data_type & 7);
                if (status == Z_OK && (z.data_type & 128) && !(z.data_type & 64))
                    lastStart = at; // a block just ended and the next is not under way yet
            }
            inflateEnd(&z);
            EXPECT_EQ(status, Z_STREAM_END);
            EXPECT_EQ((found.endBit + 7) / 8, quint64(stream.size())) << "level " << level; // zlib says bytes only
            EXPECT_EQ(found.headerBit, lastStart) << "level " << level << ", " << content.size() << " bytes";
        }
    }
}

// What is not one whole stream is refused, never read past its end.
TEST(DeflateBlockScan, RefusesCutAndDamagedStreams)
{
    const QByteArray content = textLike(100000, 9);
    LibdeflateCompressor compressor(6);
    QByteArray stream(static_cast<int>(compressor.bound(content.size())), '\0');
    stream.truncate(static_cast<int>(compressor.compress(content.constData(), content.size(), stream.data(), stream.size())));
    FinalBlock found;
    for (int cut : {1, 2, 10, int(stream.size() / 2), int(stream.size() - 3)}) {
        const QByteArray head = stream.left(cut);
        EXPECT_FALSE(findFinalBlock(reinterpret_cast<const unsigned char*>(head.constData()), head.size(), &found)) << cut;
    }
    QByteArray reserved = stream;
    reserved[0] = static_cast<char>(reserved[0] | 0x06); // block type 3
    EXPECT_FALSE(findFinalBlock(reinterpret_cast<const unsigned char*>(reserved.constData()), reserved.size(), &found));
    const QByteArray noFinal = QByteArray::fromHex("000000ffff"); // a stored block that is not the last
    EXPECT_FALSE(findFinalBlock(reinterpret_cast<const unsigned char*>(noFinal.constData()), noFinal.size(), &found));
}

} // namespace

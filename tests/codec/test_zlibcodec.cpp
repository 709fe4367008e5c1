// Whole-device zlib codec: chunking, headers on and off, trailer handling, failing targets.
#include "testsupport.h"
#include "staging/SpillArena.h"
#include <jovzip/CJOVZlib.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {

// A source that records the size of every read the codec asks for.
class RecordingBuffer : public QBuffer {
public:
    // setData keeps its own copy of the bytes, so a temporary may be passed in, as zlibStream's
    // callers and full.bytes.mid(2) do.
    explicit RecordingBuffer(const QByteArray& bytes)
    {
        setData(bytes);
        // Unbuffered hands each read straight to readData, so maxlen there is the size the codec
        // asked for and not that of a buffer fill by QIODevice.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    std::vector<qint64> reads;

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        // Records what was asked for, not what came back, so a request that reaches past the end
        // of the source shows up in the list.
        reads.push_back(maxlen);
        return QBuffer::readData(data, maxlen);
    }
};

// A target that takes `limit` bytes and then refuses every write.
class RefusingBuffer : public QBuffer {
public:
    explicit RefusingBuffer(qint64 limit)
        : m_limit(limit)
    {
        open(QIODevice::ReadWrite);
    }

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // A write that would cross the limit is refused whole: with limit 1000 and position 0, a
        // 4096-byte write stores nothing. The check goes by position, so rewinding the buffer
        // would make room again.
        if (pos() + len > m_limit)
            return -1;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 m_limit;
};

// bytes must be declared before device: members are built in that order, and device holds a
// pointer to bytes. QBuffer cannot be copied, so neither can a Sink, and the pointer cannot end up
// aimed at another object's array.
struct Sink {
    QByteArray bytes;
    QBuffer device{&bytes};
    Sink() { device.open(QIODevice::ReadWrite); }
};

// Without the header only the first two bytes are left out. The four-byte Adler-32 stays at the
// end, which the tests that chop or alter the tail count on.
QByteArray zlibStream(const QByteArray& plain, bool withHeader)
{
    RecordingBuffer source(plain);
    Sink sink;
    CJOVZlib::newCompress(&source, &sink.device, withHeader);
    return sink.bytes;
}

// zlib's own one-shot decoder.
bool zlibUncompress(const QByteArray& stream, qint64 expectedSize, QByteArray* out)
{
    // One spare byte lets a stream that decodes to one byte too many succeed with a longer result,
    // which the caller's comparison then catches.
    out->resize(static_cast<int>(expectedSize) + 1);
    uLongf length = static_cast<uLongf>(out->size());
    const int rc = uncompress(reinterpret_cast<Bytef*>(out->data()), &length,
                              reinterpret_cast<const Bytef*>(stream.constData()), static_cast<uLong>(stream.size()));
    out->resize(static_cast<int>(length));
    return rc == Z_OK;
}

// The read sizes expected for total bytes: first for the opening read, chunk for the later ones,
// the last cut to what is left. chunks(65537, 65536, 65536) gives {65536, 1}, and a total of 0
// gives an empty list. chunk must be above 0, or left stops shrinking and the loop does not end.
std::vector<qint64> chunks(qint64 total, qint64 chunk, qint64 first)
{
    std::vector<qint64> out;
    for (qint64 left = total, size = first; left > 0; size = chunk) {
        out.push_back(qMin(size, left));
        left -= out.back();
    }
    return out;
}

struct SizeRow {
    const char* name;
    // Size of the plain data. The compressor's reads follow from it directly; the decompressor's
    // follow from the packed size, which differs.
    qint64 size;
    const char* kind;
};

const SizeRow sizeRows[] = {
    {"OneByte", 1, "text"},
    {"InflateWindow", 61440, "random"},
    {"InflateWindowPlusOne", 61441, "random"},
    {"DeflateChunkMinusOne", 65535, "mixed"},
    {"DeflateChunk", 65536, "mixed"},
    {"DeflateChunkPlusOne", 65537, "mixed"},
    {"ThreeChunksAndABit", 3 * 65536 + 17, "random"},
    {"Zeros", 500000, "zeros"},
};

class ZlibCodecSizes : public ::testing::TestWithParam<SizeRow> {};

TEST_P(ZlibCodecSizes, CompressesInChunksAndRoundTrips)
{
    const SizeRow row = GetParam();
    const QByteArray plain = testsupport::makeBytes(row.size, row.kind, 5);

    RecordingBuffer source(plain);
    source.seek(source.size()); // left at its end: still read from 0
    Sink full;
    // Z_STREAM_END is the result for a source with content; an empty one gives Z_OK, as
    // EmptySources checks.
    EXPECT_EQ(CJOVZlib::newCompress(&source, &full.device, true), Z_STREAM_END);
    // 65,536-byte chunks, the last with the rest; exactly 65,536 bytes is one chunk.
    EXPECT_EQ(source.reads, chunks(row.size, 65536, 65536));
    // Two header bytes and four of Adler-32 are the least a zlib stream can carry, and the
    // indexing below needs the first two.
    ASSERT_GE(full.bytes.size(), 6);
    // 0x78 means deflate with a 32 KiB window. The pair must be a multiple of 31 when read as a
    // big-endian number: 0x789C is 30876, or 31 * 996.
    EXPECT_EQ(static_cast<unsigned char>(full.bytes[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(full.bytes[1]), 0x9C);
    QByteArray back;
    ASSERT_TRUE(zlibUncompress(full.bytes, row.size, &back));
    EXPECT_EQ(back, plain);

    // The headerless form must be the same stream minus two bytes, or putting a header back in
    // front could not restore it.
    EXPECT_EQ(zlibStream(plain, false), full.bytes.mid(2));

    // Full stream back: 61,440-byte input chunks.
    RecordingBuffer packed(full.bytes);
    Sink out;
    // An empty header argument says that the source brings its own.
    EXPECT_TRUE(CJOVZlib::unCompress(&packed, &out.device, QByteArray()));
    EXPECT_EQ(out.bytes, plain);
    const std::vector<qint64> expected = chunks(full.bytes.size(), 61440, 61440);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packed.reads.begin()) &&
                packed.reads.size() <= expected.size())
        << "reads beyond the 61,440-byte chunking";

    // Headerless: the first chunk is the two header bytes and 61,438 source bytes.
    RecordingBuffer bare(full.bytes.mid(2));
    Sink out2;
    EXPECT_TRUE(CJOVZlib::unCompress(&bare, &out2.device, QByteArray("\x78\x9c", 2)));
    EXPECT_EQ(out2.bytes, plain);
    ASSERT_FALSE(bare.reads.empty());
    // For a short stream the request is only for what is there, hence the qMin.
    EXPECT_EQ(bare.reads.front(), qMin<qint64>(61438, full.bytes.size() - 2));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, ZlibCodecSizes, ::testing::ValuesIn(sizeRows),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

TEST(ZlibCodec, EveryZlibHeaderPairRestoresHeaderlessData)
{
    const QByteArray plain = testsupport::makeBytes(150000, "mixed", 2);
    RecordingBuffer source(plain);
    Sink packed;
    packed.device.write("junk"); // compress writes at the target's position, then rewinds it
    ASSERT_TRUE(CJOVZlib::compress(&source, &packed.device));
    EXPECT_EQ(packed.device.pos(), 0);
    const QByteArray bare = packed.bytes.mid(4);
    EXPECT_EQ(bare, zlibStream(plain, false));

    // The second byte differs in its compression-level hint, which inflate does not need, so one
    // body decodes behind each pair. All four are multiples of 31; 0x7801, for one, is 30721, or
    // 31 * 991.
    const char* headers[] = {"\x78\x9c", "\x78\xda", "\x78\x5e", "\x78\x01"};
    for (const char* h : headers) {
        SCOPED_TRACE(QByteArray(h, 2).toHex().toStdString());
        QByteArray stored = bare;
        QBuffer in(&stored);
        in.open(QIODevice::ReadOnly);
        Sink out;
        out.device.write("pre");
        EXPECT_TRUE(CJOVZlib::unCompress(&in, &out.device, QByteArray(h, 2)));
        EXPECT_EQ(out.bytes.mid(3), plain);
        EXPECT_EQ(out.device.pos(), 3 + plain.size()) << "target left after the written bytes";
    }
}

TEST(ZlibCodec, PythonZlibAcceptsTheFullStream)
{
    const QString py = testsupport::findTool("python3");
    if (py.isEmpty())
        GTEST_SKIP() << "python3 not installed";
    const QByteArray plain = testsupport::makeBytes(140000, "mixed", 11);
    QTemporaryDir dir;
    const QString path = dir.filePath("z.bin");
    testsupport::writeFile(path, zlibStream(plain, true));
    // stdout.buffer passes the bytes through without text conversion. zlib.decompress checks
    // header and Adler-32 and raises on a mismatch, which shows as a nonzero exit code.
    const auto r = testsupport::runTool(
        py, {"-c", "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()))", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, plain);
}

// Raw deflate as other zip writers store it (no Adler-32), a damaged trailer, data cut short.
TEST(ZlibCodec, TrailerHandling)
{
    struct Row {
        const char* name;
        qint64 size;         // of the plain data; multiples of 61,440 fill the window exactly
        // 4 removes exactly the Adler-32, which is accepted because deflate data marks its own
        // end. 2 leaves half a checksum and 40 takes the checksum and 36 bytes of deflate data;
        // both must fail.
        int dropTail;        // bytes removed from the end of the headerless stream
        bool alterTrailer;
        bool expected;
    } rows[] = {
        {"complete", 100000, 0, false, true},
        {"noTrailer", 100000, 4, false, true},
        {"noTrailerExactWindow", 61440, 4, false, true},
        {"noTrailerTwoWindows", 2 * 61440, 4, false, true},
        {"exactWindowWithTrailer", 2 * 61440, 0, false, true},
        {"alteredTrailer", 100000, 0, true, false},
        {"deflateDataCutShort", 100000, 40, false, false},
        {"partOfTrailer", 100000, 2, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray plain = testsupport::makeBytes(row.size, "text", 8);
        QByteArray stored = zlibStream(plain, false);
        // Flips one bit in the checksum's last byte. It has to come before the chop, while the
        // stream still ends in the checksum.
        if (row.alterTrailer)
            stored[stored.size() - 1] = static_cast<char>(stored[stored.size() - 1] ^ 0x20);
        stored.chop(row.dropTail);
        QBuffer in(&stored);
        in.open(QIODevice::ReadOnly);
        Sink out;
        EXPECT_EQ(CJOVZlib::unCompress(&in, &out.device, QByteArray("\x78\x9c", 2)), row.expected);
        if (row.expected)
            EXPECT_EQ(out.bytes, plain);
    }
}

TEST(ZlibCodec, EmptySources)
{
    // The braces matter: with parentheses this line would declare a function.
    RecordingBuffer empty{QByteArray()};
    Sink t;
    EXPECT_EQ(CJOVZlib::newCompress(&empty, &t.device, true), Z_OK);
    EXPECT_TRUE(t.bytes.isEmpty()) << "not even a header";
    EXPECT_TRUE(CJOVZlib::compress(&empty, &t.device));
    EXPECT_TRUE(t.bytes.isEmpty());
    EXPECT_TRUE(CJOVZlib::unCompress(&empty, &t.device, QByteArray()));
    EXPECT_TRUE(CJOVZlib::unCompress(&empty, &t.device, QByteArray("\x78\x9c", 2)));
    EXPECT_TRUE(t.bytes.isEmpty());

    for (bool temp : {false, true}) {
        // An empty source still gives a device, since null stands for failure. The caller owns the
        // returned device.
        std::unique_ptr<QIODevice> packed(CJOVZlib::compress(&empty, temp));
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->size(), 0);
        std::unique_ptr<QIODevice> unpacked(CJOVZlib::unCompress(packed.get(), temp));
        ASSERT_TRUE(unpacked);
        EXPECT_EQ(unpacked->size(), 0);
    }
}

TEST(ZlibCodec, DeviceFormsReturnDevicesAtPositionZero)
{
    const QByteArray plain = testsupport::makeBytes(123457, "mixed", 4);
    RecordingBuffer source(plain);
    // A position in mid-source must not matter: the stream compared below covers the content from
    // byte 0.
    source.seek(1000);
    std::unique_ptr<QIODevice> packed(CJOVAutoCompress::compress(&source));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->pos(), 0);
    const QByteArray stream = packed->readAll();
    EXPECT_EQ(stream, zlibStream(plain, true));
    packed->seek(packed->size());
    std::unique_ptr<QIODevice> unpacked(CJOVAutoCompress::unCompress(packed.get()));
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->pos(), 0);
    EXPECT_EQ(unpacked->readAll(), plain);

    // Reads packed a second time, after the first unCompress has used it, so this also needs the
    // source to be read from its start.
    std::unique_ptr<QIODevice> inMemory(CJOVZlib::unCompress(packed.get(), false));
    ASSERT_TRUE(inMemory);
    EXPECT_EQ(inMemory->pos(), 0);
    EXPECT_EQ(inMemory->readAll(), plain);
}

TEST(ZlibCodec, LargeSourceIsStagedInATemporaryFileOnlyWhenAllowed)
{
    // One byte over 16 MiB. A run of one letter packs to roughly 16 KB, so the staging expected
    // here does not come from a large result.
    const QByteArray plain(16777216 + 1, 'z');
    RecordingBuffer source(plain);
    std::unique_ptr<QIODevice> onDisk(CJOVAutoCompress::compress(&source));
    ASSERT_TRUE(onDisk);
    EXPECT_NE(dynamic_cast<jovzip::SpillDevice*>(onDisk.get()), nullptr);
    std::unique_ptr<QIODevice> inMemory(CJOVZlib::compress(&source, false));
    ASSERT_TRUE(inMemory);
    EXPECT_EQ(dynamic_cast<jovzip::SpillDevice*>(inMemory.get()), nullptr);
    // Where the result is staged must not change its bytes.
    EXPECT_EQ(onDisk->readAll(), inMemory->readAll());
}

TEST(ZlibCodec, TargetRefusingWritesIsAFailure)
{
    const QByteArray plain = testsupport::makeBytes(300000, "random", 6);
    const QByteArray stream = zlibStream(plain, true);
    // The limits refuse the first write or a later one. Each must stay below both the packed and
    // the plain size, or nothing would be refused; decoding has 300,000 bytes to write against at
    // most 100,000.
    for (qint64 limit : {qint64(0), qint64(1000), qint64(100000)}) {
        SCOPED_TRACE(limit);
        RecordingBuffer source(plain);
        RefusingBuffer t1(limit);
        EXPECT_LT(CJOVZlib::newCompress(&source, &t1, true), 0);
        // Each call gets a fresh target, because the limit counts from the position the previous
        // call left.
        RefusingBuffer t2(limit);
        EXPECT_FALSE(CJOVZlib::compress(&source, &t2));

        RecordingBuffer packed(stream);
        RefusingBuffer t3(limit);
        EXPECT_FALSE(CJOVZlib::unCompress(&packed, &t3, QByteArray()));
    }
}

TEST(ZlibCodec, NullAndDamagedSources)
{
    Sink t;
    EXPECT_FALSE(CJOVZlib::compress(nullptr, &t.device));
    EXPECT_FALSE(CJOVZlib::unCompress(nullptr, &t.device, QByteArray()));
    // The forms that return a device report failure as null, those that write to a target as
    // false.
    EXPECT_EQ(CJOVZlib::compress(nullptr, false), nullptr);
    EXPECT_EQ(CJOVZlib::unCompress(nullptr, true), nullptr);
    EXPECT_EQ(CJOVAutoCompress::compress(nullptr), nullptr);
    EXPECT_EQ(CJOVAutoCompress::unCompress(nullptr), nullptr);
    EXPECT_TRUE(t.bytes.isEmpty());

    // A damaged stream gives no device rather than a partial one.
    QByteArray stream = zlibStream(testsupport::makeBytes(80000, "text", 3), true);
    // The second-last byte lies in the Adler-32, so the deflate data itself is intact and the
    // fault shows only once all of it has been decoded.
    stream[stream.size() - 2] = static_cast<char>(stream[stream.size() - 2] ^ 0x11);
    RecordingBuffer damaged(stream);
    EXPECT_EQ(CJOVAutoCompress::unCompress(&damaged), nullptr);
    // Fails at the header: "th" is 0x7468, or 29800, which leaves 9 when divided by 31.
    RecordingBuffer garbage(QByteArray("this is not zlib"));
    Sink g;
    EXPECT_FALSE(CJOVZlib::unCompress(&garbage, &g.device, QByteArray()));
}

} // namespace

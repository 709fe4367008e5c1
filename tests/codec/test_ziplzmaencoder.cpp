// The zip-LZMA encoder (method 14): its header, data that is the SDK's one-call encoding of the
// same content whatever pieces it comes in, the end marker, and the decoder reading it back.
#include "codec/ZipLzmaDecoder.h"
#include "codec/ZipLzmaEncoder.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <lzma/LzmaEnc.h>
#include <cstdlib>
#include <vector>

using namespace jovzip;
using codecsupport::decodeInChunks;

namespace {

void* sdkAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void sdkFree(void*, void* address) { std::free(address); }
ISzAlloc sdkAllocator = {sdkAlloc, sdkFree};

// The SDK's encoder given the whole content at once, with the encoder's properties: the
// reference the streamed form must equal byte for byte.
QByteArray oneCall(const QByteArray& content, int level, QByteArray* props)
{
    CLzmaEncProps p;
    LzmaEncProps_Init(&p);
    p.level = level;
    p.dictSize = zipLzmaDictionary(level);
    p.reduceSize = static_cast<UInt32>(content.size());
    p.numThreads = 1;
    std::vector<unsigned char> out(static_cast<size_t>(content.size()) + content.size() / 2 + 4096);
    SizeT outLength = out.size();
    unsigned char encoded[5];
    SizeT encodedSize = sizeof encoded;
    EXPECT_EQ(LzmaEncode(out.data(), &outLength, reinterpret_cast<const Byte*>(content.constData()),
                         static_cast<SizeT>(content.size()), &p, encoded, &encodedSize, 1, nullptr, &sdkAllocator,
                         &sdkAllocator),
              SZ_OK);
    *props = QByteArray(reinterpret_cast<const char*>(encoded), 5);
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(outLength));
}

QByteArray streamed(const QByteArray& content, int level, qint64 piece, qint64 sizeHint)
{
    ZipLzmaEncoder encoder(level, sizeHint);
    EXPECT_TRUE(encoder.isValid());
    QByteArray out;
    const ZlibSink sink = [&out](const char* d, qint64 n) {
        out.append(d, static_cast<int>(n));
        return true;
    };
    qint64 at = 0;
    do {
        const qint64 n = qMin(piece, content.size() - at);
        const bool last = at + n == content.size();
        EXPECT_EQ(encoder.feed(content.constData() + at, n, last, sink), last ? Z_STREAM_END : Z_OK);
        at += n;
    } while (at < content.size());
    return out;
}

struct Row {
    const char* name;
    const char* kind;
    qint64 size;
    int level;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row Rows[] = {
    {"empty", "text", 0, 6},
    {"one_byte", "random", 1, 6},
    {"text_level1", "text", 700000, 1}, // far larger than its 64 KiB dictionary: the window moves
    {"text_level6", "text", 1 << 20, 6},
    {"mixed_level9", "mixed", 1 << 20, 9},
    {"random", "random", 300000, 5},
};

class ZipLzmaEncoding : public testing::TestWithParam<Row> {};

// The data after the header is exactly the SDK's one-call encoding, for pieces of one byte to
// the whole content; the decoder gives the content back with the marker at its end.
TEST_P(ZipLzmaEncoding, IsTheSdksEncodingInAnyPiecesAndDecodes)
{
    const Row row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, row.kind, 41);
    QByteArray props;
    const QByteArray reference = oneCall(content, row.level, &props);
    for (const qint64 piece : {qint64(1), qint64(4093), qint64(65536), qint64(1) << 30}) {
        if (piece == 1 && row.size > 100000)
            continue;
        SCOPED_TRACE(piece);
        const QByteArray data = streamed(content, row.level, piece, row.size);
        ASSERT_GE(data.size(), ZipLzmaDecoder::HeaderSize);
        EXPECT_EQ(data.left(4), QByteArray("\x09\x16\x05\x00", 4)) << "SDK 9.22, 5 properties bytes";
        EXPECT_EQ(data.mid(4, 5), props);
        EXPECT_TRUE(data.mid(9) == reference) << data.size() - 9 << " bytes, one call made " << reference.size();

        ZipLzmaDecoder withMarker(true, row.size);
        const codecsupport::Decoded d = decodeInChunks(withMarker, data, 65536);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_TRUE(d.content == content);
        EXPECT_EQ(d.unused, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ZipLzmaEncoding, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Without a size ahead (a stream writer's content) the dictionary is the level's own; the data
// still decodes, to a size the decoder is not told.
TEST(ZipLzmaEncoder, UnknownSizeDecodesWithTheMarker)
{
    const QByteArray content = testsupport::makeBytes(5 << 20, "mixed", 3);
    const QByteArray data = streamed(content, 6, 100000, -1);
    EXPECT_EQ(lebytes::u32(data, 5), zipLzmaDictionary(6)); // not reduced to the content
    ZipLzmaDecoder decoder(true, -1);
    const codecsupport::Decoded d = decodeInChunks(decoder, data, 65536);
    EXPECT_EQ(d.status, Z_STREAM_END);
    EXPECT_TRUE(d.content == content);
}

// A sink that refuses stops the encoder for good.
TEST(ZipLzmaEncoder, RefusedOutputIsFinal)
{
    const QByteArray content = testsupport::makeBytes(2 << 20, "random", 9);
    ZipLzmaEncoder encoder(3, content.size());
    qint64 taken = 0;
    const ZlibSink sink = [&taken](const char*, qint64 n) {
        if (taken > 100000)
            return false;
        taken += n;
        return true;
    };
    int status = Z_OK;
    for (qint64 at = 0; at < content.size() && status == Z_OK; at += 65536)
        status = encoder.feed(content.constData() + at, qMin<qint64>(65536, content.size() - at), false, sink);
    EXPECT_EQ(status, Z_ERRNO);
    EXPECT_NE(encoder.feed(nullptr, 0, true, sink), Z_STREAM_END);
}

} // namespace

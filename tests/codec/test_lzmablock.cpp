// The LZMA block codec: one block of at most 65,536 content bytes, raw LZMA data without
// properties, size or end marker, always decoded with the fixed properties 5D 00 00 00 01.
#include "codec/LzmaBlockCodec.h"
#include "testsupport.h"
#include <JovLzmaLib.h>
#include <vector>

using namespace jovzip;

namespace {

constexpr std::size_t Guard = 64; // bytes past the offered room that must stay untouched
// A value other than zero, so that stray zero bytes written past the room are noticed too.
constexpr unsigned char GuardByte = 0xA5;

// The pointer is valid only while the array lives and is not changed.
const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// Compresses content as one block; fails the test if the codec reports an error.
std::vector<unsigned char> compressBlock(const QByteArray& content)
{
    std::vector<unsigned char> out(LzmaBlockOutputCapacity + Guard, GuardByte);
    std::size_t length = 0;
    EXPECT_EQ(lzmaCompressBlock(bytes(content), content.size(), out.data(), &length), 0);
    EXPECT_LE(length, static_cast<std::size_t>(LzmaBlockOutputCapacity));
    // The guard zone must be checked before the resize below cuts it off together with the unused
    // room.
    for (std::size_t i = LzmaBlockOutputCapacity; i < out.size(); ++i)
        EXPECT_EQ(out[i], GuardByte) << "compressor wrote past its room at " << i;
    out.resize(length);
    return out;
}

// The result is 0 on success. The produced count is kept as the codec reported it, so a test can
// still see a count above the room.
struct Decoded {
    int result;
    std::size_t produced;
    QByteArray content;
    bool guardIntact;
};

// Decodes into a buffer of exactly expected bytes followed by a guard zone.
Decoded decodeBlock(const unsigned char* data, std::size_t length, std::size_t expected)
{
    // The guard follows directly after the expected bytes: with 1000 expected, the bytes at 1000
    // to 1063 must keep their value. It also keeps the vector from being empty when nothing is
    // expected.
    std::vector<unsigned char> out(expected + Guard, GuardByte);
    Decoded d{};
    d.result = lzmaDecodeBlock(data, length, out.data(), expected, &d.produced);
    d.guardIntact = true;
    for (std::size_t i = expected; i < out.size(); ++i)
        d.guardIntact = d.guardIntact && out[i] == GuardByte;
    // Limited to the expected size, so that a wrong count cannot bring guard bytes into the
    // content or read past the buffer.
    d.content = QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<int>(qMin(d.produced, expected)));
    return d;
}

} // namespace

// Uses the standard LzmaLib calls on both sides, with the block codec left out, to show that the
// encoder settings and the fixed properties belong together.
TEST(LzmaWrapper, RoundTripWithFixedPropertiesThroughLzmaLibSignatures)
{
    const QByteArray content = testsupport::makeBytes(50000, "text", 7);
    std::vector<unsigned char> packed(LzmaBlockOutputCapacity);
    // In and out: the room before the call, the packed length after it.
    std::size_t destLen = packed.size();
    unsigned char props[5] = {};
    std::size_t propsSize = sizeof props;
    ASSERT_EQ(LzmaCompress(packed.data(), &destLen, bytes(content), content.size(), props, &propsSize, 9, 16777216,
                           3, 0, 2, 32, 2),
              0);
    ASSERT_EQ(propsSize, 5u);
    const std::vector<unsigned char> fixed(LzmaFixedProps, LzmaFixedProps + 5);
    // The first byte is (pb * 5 + lp) * 9 + lc, so (2 * 5 + 0) * 9 + 3 = 93 = 0x5D. The other four
    // are the dictionary size in little-endian order: 16777216 is 0x01000000, stored as 00 00 00
    // 01. Changing lc, lp, pb or the dictionary in the call above would break the match.
    EXPECT_EQ(std::vector<unsigned char>(props, props + 5), (std::vector<unsigned char>{0x5D, 0, 0, 0, 1}));
    EXPECT_EQ(fixed, (std::vector<unsigned char>{0x5D, 0, 0, 0, 1}));

    QByteArray back(content.size(), '\0');
    std::size_t backLen = back.size();
    std::size_t srcLen = destLen;
    // Decodes with the fixed properties and not with those the encoder returned, as a block does
    // not carry its own.
    ASSERT_EQ(LzmaUncompress(reinterpret_cast<unsigned char*>(back.data()), &backLen, packed.data(), &srcLen,
                             LzmaFixedProps, 5),
              0);
    EXPECT_EQ(backLen, static_cast<std::size_t>(content.size()));
    EXPECT_EQ(srcLen, destLen) << "the decoder must consume the whole block";
    EXPECT_EQ(back, content);
}

// The block entry point shrinks the encoder's dictionary to the block; its data must still decode
// with the fixed 16 MiB properties, exactly as the standard call's data does.
TEST(LzmaWrapper, BlockEntryPointDecodesWithFixedProperties)
{
    const QByteArray content = testsupport::makeBytes(LzmaBlockSize, "mixed", 3);
    std::vector<unsigned char> packed(LzmaBlockOutputCapacity);
    std::size_t destLen = packed.size();
    unsigned char props[5] = {};
    std::size_t propsSize = sizeof props;
    ASSERT_EQ(JovLzmaCompressBlock(packed.data(), &destLen, bytes(content), content.size(), props, &propsSize, 9,
                                   16777216, 3, 0, 2, 32, 2),
              0);
    // Only the first byte is compared, as the other four describe the dictionary, which may differ
    // here. A decoder with a larger dictionary than the encoder's can still reach every match
    // distance, but other lc, lp or pb values would decode to wrong data.
    EXPECT_EQ(props[0], 0x5D) << "lc/lp/pb must not change with the dictionary";
    const Decoded d = decodeBlock(packed.data(), destLen, content.size());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.content, content);
}

// The name is used as the test name, so it must be unique and without spaces or dashes.
struct BlockRow {
    const char* name;
    int size;
    const char* kind;
};

class LzmaBlockRoundTrip : public ::testing::TestWithParam<BlockRow> {};

// Compresses and decodes through the two helpers, so each size is also checked for writes past the
// room on both sides.
TEST_P(LzmaBlockRoundTrip, DecodesToTheSameBytes)
{
    const BlockRow& row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, row.kind, 11);
    const std::vector<unsigned char> packed = compressBlock(content);
    ASSERT_FALSE(packed.empty());
    const Decoded d = decodeBlock(packed.data(), packed.size(), content.size());
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.produced, static_cast<std::size_t>(content.size()));
    EXPECT_TRUE(d.guardIntact);
    EXPECT_EQ(d.content, content);
}

// A block never holds 0 bytes: an empty content has no block at all.
INSTANTIATE_TEST_SUITE_P(Sizes, LzmaBlockRoundTrip,
                         ::testing::Values(BlockRow{"one_byte", 1, "text"}, BlockRow{"three_bytes", 3, "random"},
                                           BlockRow{"full_text", LzmaBlockSize, "text"},
                                           BlockRow{"full_mixed", LzmaBlockSize, "mixed"},
                                           BlockRow{"full_zeros", LzmaBlockSize, "zeros"},
                                           BlockRow{"full_incompressible", LzmaBlockSize, "random"},
                                           BlockRow{"odd_size", 40961, "mixed"}),
                         [](const ::testing::TestParamInfo<BlockRow>& info) { return std::string(info.param.name); });

// Raw LZMA has no way to store data uncompressed, so random bytes come out larger than they went
// in. A full block of them is the hard case for the output room; four seeds keep the result from
// resting on one sample.
TEST(LzmaBlock, IncompressibleBlockFitsTheOutputRoom)
{
    for (quint32 seed = 1; seed <= 4; ++seed) {
        const QByteArray content = testsupport::makeBytes(LzmaBlockSize, "random", seed);
        const std::vector<unsigned char> packed = compressBlock(content);
        EXPECT_GT(packed.size(), static_cast<std::size_t>(LzmaBlockSize)) << "random data should grow slightly";
        EXPECT_LE(packed.size(), static_cast<std::size_t>(LzmaBlockOutputCapacity));
    }
}

TEST(LzmaBlock, RefusesMoreThanOneBlockOfContent)
{
    // One byte over the limit: 65,537.
    const QByteArray content(LzmaBlockSize + 1, 'x');
    std::vector<unsigned char> out(LzmaBlockOutputCapacity);
    // Starts at a value other than 0, so the check below proves that the codec itself sets the
    // length to 0 when it refuses.
    std::size_t length = 12345;
    EXPECT_NE(lzmaCompressBlock(bytes(content), content.size(), out.data(), &length), 0);
    EXPECT_EQ(length, 0u);
}

// The block is built by a function and not stored in the row, so the compression and its checks
// run inside the test and not while the cases are being registered.
struct BadBlockRow {
    const char* name;
    // Builds the bytes to decode and the content size the caller expects from them.
    std::function<void(QByteArray& block, std::size_t& expected)> make;
};

class LzmaBlockDamage : public ::testing::TestWithParam<BadBlockRow> {};

// The content is not compared, since a damaged block may decode in part before the failure shows.
// What must hold is a nonzero result, a count within the room and an untouched guard.
TEST_P(LzmaBlockDamage, ReportsFailureWithoutOverrun)
{
    QByteArray block;
    std::size_t expected = 0;
    GetParam().make(block, expected);
    const Decoded d = decodeBlock(bytes(block), block.size(), expected);
    EXPECT_NE(d.result, 0);
    EXPECT_LE(d.produced, expected);
    EXPECT_TRUE(d.guardIntact) << "decoder wrote past the offered room";
}

namespace {
// An intact block as compressBlock() makes it, for the cases to cut or to pair with a wrong size.
QByteArray packedBlock(int size, const char* kind)
{
    const std::vector<unsigned char> p = compressBlock(testsupport::makeBytes(size, kind, 5));
    return QByteArray(reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()));
}
} // namespace

// The first five cases damage or replace the data; the last three keep an intact block but expect
// more than it holds. With no size and no end marker in the data, the decoder can notice this only
// by failing to fill the expected room: a block of 1000 bytes is asked for 5096. The three-byte
// case is shorter than the five bytes the range coder reads to start.
INSTANTIATE_TEST_SUITE_P(
    Cases, LzmaBlockDamage,
    ::testing::Values(
        BadBlockRow{"empty_input", [](QByteArray& b, std::size_t& e) { b.clear(), e = 100; }},
        BadBlockRow{"shorter_than_range_coder_init", [](QByteArray& b, std::size_t& e) { b = QByteArray(3, '\0'), e = 100; }},
        BadBlockRow{"random_garbage", [](QByteArray& b, std::size_t& e) { b = testsupport::makeBytes(512, "random", 9), e = LzmaBlockSize; }},
        BadBlockRow{"truncated_to_half",
                    [](QByteArray& b, std::size_t& e) { b = packedBlock(LzmaBlockSize, "mixed"), b.truncate(b.size() / 2), e = LzmaBlockSize; }},
        BadBlockRow{"truncated_by_one_byte",
                    [](QByteArray& b, std::size_t& e) { b = packedBlock(LzmaBlockSize, "text"), b.chop(1), e = LzmaBlockSize; }},
        BadBlockRow{"expected_twice_the_content",
                    [](QByteArray& b, std::size_t& e) { b = packedBlock(20000, "text"), e = 40000; }},
        BadBlockRow{"expected_one_block_more",
                    [](QByteArray& b, std::size_t& e) { b = packedBlock(1000, "mixed"), e = 1000 + 4096; }},
        BadBlockRow{"room_of_the_output_buffer",
                    [](QByteArray& b, std::size_t& e) { b = packedBlock(LzmaBlockSize, "random"), e = LzmaBlockOutputCapacity; }}),
    [](const ::testing::TestParamInfo<BadBlockRow>& info) { return std::string(info.param.name); });

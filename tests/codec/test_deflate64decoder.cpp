// The Deflate64 decoder (zip method 9): hand-made streams at the edge of every code Deflate64
// gives another meaning (length code 285, distance codes 30 and 31, 32 distance codes) and of its
// faults, in every chunking; deflate streams that use none of them decode as zlib decodes them;
// streams 7-Zip writes (text, random, runs that need the 64 KiB window, sizes around it).
#include "codec/Deflate64Decoder.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <vector>

using namespace jovzip;
using codecsupport::decodeInChunks;

namespace {

// Indexed by length code minus 257. The last entry is code 285: deflate reads it as exactly 258
// with no extra bits, but here it has base 3.
const quint16 LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Extra bits that follow each length code. Code 284 reaches 227 + 31 = 258 with its 5 bits, and
// code 285 covers 3 to 3 + 65535 = 65538 with its 16.
const quint8 LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The smallest distance of each code. Deflate stops at code 29, whose reach is 24577 + 8191 =
// 32768; codes 30 and 31 carry on from 32769.
const quint32 DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Codes 30 and 31 have 14 extra bits each, so the longest distance is 49153 + 16383 = 65536, one
// full window.
const quint8 DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Canonical codes of a set of lengths, as a block header gives them.
std::vector<quint32> canonicalCodes(const std::vector<int>& lengths)
{
    // Lengths must lie between 0 and 15, the range of this table. For lengths {2, 1, 3, 3} the
    // counts are one 1, one 2 and two 3s; the first codes are then 0, 10 and 110 in binary, and
    // the symbols get 10, 0, 110 and 111.
    int count[16] = {};
    for (int l : lengths)
        ++count[l];
    // Length 0 marks an unused symbol. Counting those would shift the first code of every length.
    count[0] = 0;
    quint32 next[16] = {};
    quint32 code = 0;
    for (int len = 1; len < 16; ++len) {
        code = (code + quint32(count[len - 1])) << 1;
        next[len] = code;
    }
    std::vector<quint32> codes(lengths.size());
    // Symbols of equal length take consecutive codes in symbol order, which is what lets a decoder
    // rebuild the codes from the lengths alone. An unused symbol keeps code 0, which must not be
    // written.
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A Deflate64 stream written bit by bit, its content kept beside it.
struct Stream {
    QByteArray bytes;
    QByteArray content;
    // Bits not yet written to bytes, the oldest in the lowest position. Between calls n is below
    // 8, so bytes holds whole bytes only and finish() or stored() has to flush the rest.
    quint64 acc = 0;
    int n = 0;
    // Tables of the block being written, indexed by symbol. Opening a fixed or dynamic block
    // replaces them, and symbol() and match() read them, so a block must be opened before either
    // is called.
    std::vector<int> literalLengths, distanceLengths;
    std::vector<quint32> literalCodes, distanceCodes;

    void bits(quint32 value, int count)
    {
        // The value is not masked: one wider than count would spill into the bits of the next
        // field. Up to 7 bits may be waiting here, so the accumulator is wider than the value.
        acc |= quint64(value) << n;
        n += count;
        while (n >= 8) {
            bytes += char(acc & 0xFF);
            acc >>= 8;
            n -= 8;
        }
    }
    void huffman(quint32 code, int length) // most significant bit first
    {
        // Plain fields go out lowest bit first, Huffman codes the other way round, so the code is
        // passed on one bit at a time. Code 6 of length 3 goes out as 1, 1, 0.
        for (int i = length - 1; i >= 0; --i)
            bits((code >> i) & 1, 1);
    }
    void useFixedCodes()
    {
        // All 288 symbols take part, although 286 and 287 stand for no length, because the
        // canonical codes come out right only with the full set. It also lets a row write symbol
        // 286 on purpose.
        literalLengths.assign(288, 8);
        std::fill(literalLengths.begin() + 144, literalLengths.begin() + 256, 9);
        std::fill(literalLengths.begin() + 256, literalLengths.begin() + 280, 7);
        // 32 codes of 5 bits, so codes 30 and 31 can be written in a fixed block too.
        distanceLengths.assign(32, 5);
        literalCodes = canonicalCodes(literalLengths);
        distanceCodes = canonicalCodes(distanceLengths);
    }
    Stream& fixedBlock(bool final)
    {
        bits(final ? 1 : 0, 1);
        bits(1, 2);
        useFixedCodes();
        return *this;
    }
    // A dynamic block: literals 9 bits, 256-257 5 bits, the other lengths 6, and distanceCount
    // (17 to 32) distance codes of 4 and 5 bits that make a complete code; every length written
    // with a 4/5-bit code.
    Stream& dynamicBlock(bool final, int distanceCount, int literalCount = 286)
    {
        // With 286 symbols the code is complete: 256/512 + 2/32 + 28/64 = 1. With 287 there is one
        // 6-bit code too many, and the set is oversubscribed.
        literalLengths.assign(size_t(literalCount), 9);
        for (int s = 256; s < literalCount; ++s)
            literalLengths[size_t(s)] = s < 258 ? 5 : 6;
        distanceLengths.assign(size_t(distanceCount), 5);
        // Shortening 32 - distanceCount codes to 4 bits fills the code space whatever the count.
        // For 30 codes: 2/16 + 28/32 = 1. For 32 none is shortened, and 32/32 = 1.
        std::fill(distanceLengths.begin(), distanceLengths.begin() + (32 - distanceCount), 4);
        bits(final ? 1 : 0, 1);
        bits(2, 2);
        bits(quint32(literalCount - 257), 5);
        // The field holds the count less one, so 32 distance codes are written as 31, the largest
        // value of 5 bits.
        bits(quint32(distanceCount - 1), 5);
        bits(19 - 4, 4);
        // The code for the lengths is complete as well: 13 symbols of 4 bits and 6 of 5 bits give
        // 13/16 + 6/32 = 1. All 19 lengths are sent, hence 19 - 4 in the field above.
        std::vector<int> clLengths(19, 4);
        for (int s = 13; s < 19; ++s)
            clLengths[size_t(s)] = 5;
        // The format sends these lengths in this fixed order, not by symbol; in any other order
        // the decoder would give them to the wrong symbols.
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int i = 0; i < 19; ++i)
            bits(quint32(clLengths[size_t(order[i])]), 3);
        const std::vector<quint32> clCodes = canonicalCodes(clLengths);
        // Literal and distance lengths form one sequence in the header. Each is written out by
        // itself; the repeat symbols 16, 17 and 18 have codes but are not used.
        std::vector<int> all = literalLengths;
        all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
        for (int l : all)
            huffman(clCodes[size_t(l)], clLengths[size_t(l)]);
        literalCodes = canonicalCodes(literalLengths);
        distanceCodes = canonicalCodes(distanceLengths);
        return *this;
    }
    void symbol(int s) { huffman(literalCodes[size_t(s)], literalLengths[size_t(s)]); }
    Stream& literal(const QByteArray& text)
    {
        // The cast keeps bytes from 128 up from becoming negative indexes where char is signed.
        for (char c : text)
            symbol(static_cast<unsigned char>(c));
        content += text;
        return *this;
    }
    Stream& endOfBlock()
    {
        symbol(256);
        return *this;
    }
    // A match through the given length code (the one deflate would choose where -1) and distance.
    Stream& match(int length, int distance, int lengthCode = -1)
    {
        // The search starts at 284, so length 258 is written as 227 plus 31, not through code 285,
        // which would mean something else in deflate. Length 300 takes code 285 with 300 - 3 = 297
        // in 16 bits.
        if (lengthCode < 0) {
            lengthCode = 284;
            while (lengthCode > 257 && LengthBase[lengthCode - 257] > length)
                --lengthCode;
            if (length > 258)
                lengthCode = 285;
        }
        symbol(lengthCode);
        bits(quint32(length - LengthBase[lengthCode - 257]), LengthExtra[lengthCode - 257]);
        // The largest base not above the distance wins: 65000 gives code 31 and 65000 - 49153 =
        // 15847 in the extra bits. The distance must be at least 1, or the search runs below code
        // 0, and the block must have a code for the result.
        int d = 31;
        while (DistanceBase[d] > quint32(distance))
            --d;
        huffman(distanceCodes[size_t(d)], distanceLengths[size_t(d)]);
        bits(quint32(distance) - DistanceBase[d], DistanceExtra[d]);
        // Copied byte by byte because source and target may overlap: with distance 1 each step
        // reads the byte the step before appended. If the distance is too far, content does not
        // grow, so every step is skipped.
        for (int i = 0; i < length; ++i) // a reference copy; a distance too far copies nothing
            if (distance <= content.size())
                content += content.at(content.size() - distance);
        return *this;
    }
    Stream& stored(const QByteArray& data, bool final)
    {
        bits(final ? 1 : 0, 1);
        bits(0, 2);
        // A stored block's lengths start on a byte boundary. Once padded, n is 0 and the two
        // 16-bit fields leave it at 0, so the data can be appended to bytes directly.
        if (n > 0)
            bits(0, 8 - n);
        // The length field has 16 bits, so data may hold at most 65535 bytes. Its one's complement
        // follows as a check.
        bits(quint32(data.size()), 16);
        bits(~quint32(data.size()) & 0xFFFF, 16);
        bytes += data;
        content += data;
        return *this;
    }
    QByteArray finish()
    {
        // Pads the last byte with zero bits. A second call finds n at 0 and returns the same
        // bytes.
        if (n > 0)
            bits(0, 8 - n);
        return bytes;
    }
};

// 65,536 bytes of history no shorter distance reproduces, in two stored blocks.
Stream withHistory(int size = 65536)
{
    const QByteArray history = testsupport::makeBytes(size, "random", 9);
    Stream s;
    // A stored block holds at most 65535 bytes, so a full window needs a second block for its last
    // byte. Both are marked not final: the caller has to add the block that ends the stream.
    s.stored(history.left(65535), false);
    if (size > 65535)
        s.stored(history.mid(65535), false);
    return s;
}

// One hand-made stream with the outcome it must have. The content to compare with is not listed
// here; it comes from the Stream that make() returns.
struct Row {
    const char* name;
    std::function<Stream()> make;
    int expected;                     // Z_STREAM_END, or Z_DATA_ERROR with the fault
    // Compared in every row, so a stream that decodes must also leave the fault at None.
    Deflate64Decoder::Fault fault;
    // Compared only where the stream ends well; in rows that expect a fault the value has no
    // effect.
    bool deflate64Codes;              // uses a code deflate reads otherwise
};

// GoogleTest finds this overload by argument type and prints the row's name instead of the bytes
// of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

using F = Deflate64Decoder::Fault;

// The builder methods return a reference to a temporary Stream, so the lambdas move it out before
// it dies instead of copying it. Rows come in pairs around the limits: 32768 is the last distance
// of code 29 and 32769 the first of code 30, 49152 and 49153 part codes 30 and 31, and 65536 needs
// a full window, so 65535 bytes of history make it a fault.
const Row Rows[] = {
    {"empty_fixed_block", [] { return std::move(Stream().fixedBlock(true).endOfBlock()); }, Z_STREAM_END, F::None,
     false},
    {"length_284_longest_258", [] { return std::move(Stream().fixedBlock(true).literal("a").match(258, 1).endOfBlock()); },
     Z_STREAM_END, F::None, false},
    {"length_285_shortest_3",
     [] { return std::move(Stream().fixedBlock(true).literal("a").match(3, 1, 285).endOfBlock()); }, Z_STREAM_END,
     F::None, true},
    {"length_285_longest_65538_across_windows",
     [] { return std::move(Stream().fixedBlock(true).literal("ab").match(65538, 2).match(65538, 7).endOfBlock()); },
     Z_STREAM_END, F::None, true},
    {"distance_code_29_longest_32768",
     [] { return std::move(withHistory().fixedBlock(true).match(10, 32768).endOfBlock()); }, Z_STREAM_END, F::None,
     false},
    {"distance_code_30_shortest_32769",
     [] { return std::move(withHistory().fixedBlock(true).match(10, 32769).endOfBlock()); }, Z_STREAM_END, F::None,
     true},
    {"distance_code_30_longest_49152",
     [] { return std::move(withHistory().fixedBlock(true).match(300, 49152).endOfBlock()); }, Z_STREAM_END, F::None,
     true},
    {"distance_code_31_shortest_49153",
     [] { return std::move(withHistory().fixedBlock(true).match(3, 49153).endOfBlock()); }, Z_STREAM_END, F::None,
     true},
    {"distance_code_31_longest_65536",
     [] { return std::move(withHistory().fixedBlock(true).match(65538, 65536).endOfBlock()); }, Z_STREAM_END,
     F::None, true},
    {"dynamic_block_of_32_distance_codes",
     [] { return std::move(withHistory().dynamicBlock(true, 32).literal("xyz").match(40, 65000).endOfBlock()); },
     Z_STREAM_END, F::None, true},
    {"dynamic_block_of_30_distance_codes_then_fixed",
     [] {
         // 40000 bytes of history are enough for distance 32768, which uses code 29, the last of
         // the 30 in this block. The fixed block then replaces the tables, and its match at
         // distance 100 copies from what the dynamic block put out.
         Stream s = withHistory(40000);
         s.dynamicBlock(false, 30).literal("xyz").match(258, 3).match(20, 32768).endOfBlock();
         return std::move(s.fixedBlock(true).match(5, 100).endOfBlock());
     },
     Z_STREAM_END, F::None, false},
    {"distance_65536_after_65535_bytes",
     [] { return std::move(withHistory(65535).fixedBlock(true).match(3, 65536).endOfBlock()); }, Z_DATA_ERROR,
     F::DistanceTooFar, true},
    {"distance_back_before_the_start",
     [] { return std::move(Stream().fixedBlock(true).literal("0123456789").match(3, 11).endOfBlock()); },
     Z_DATA_ERROR, F::DistanceTooFar, false},
    {"reserved_block_type", [] { Stream s; s.bits(1, 1); s.bits(3, 2); return s; }, Z_DATA_ERROR, F::BlockType, false},
    {"stored_length_complement_wrong",
     [] {
         Stream s;
         // Written by hand because stored() always writes a matching complement: final bit 1 and
         // type 0 in three bits, then five bits of padding.
         s.bits(1, 3);
         s.bits(0, 5);
         s.bits(5, 16);
         // The complement of 5 would be 65530; repeating 5 must be refused before any of the data
         // is read as content.
         s.bits(5, 16);
         s.bytes += "hello";
         return s;
     },
     Z_DATA_ERROR, F::StoredLength, false},
    {"literal_length_code_286", [] { Stream s; s.fixedBlock(true).literal("a").symbol(286); return s; }, Z_DATA_ERROR,
     F::InvalidCode, false},
    {"287_literal_length_codes", [] { return std::move(Stream().dynamicBlock(true, 30, 287)); }, Z_DATA_ERROR,
     F::CodeLengths, false},
};

class Deflate64Rows : public ::testing::TestWithParam<std::tuple<Row, qint64>> {};

TEST_P(Deflate64Rows, DecodeToTheirContentOrFault)
{
    const Row& row = std::get<0>(GetParam());
    Stream s = row.make();
    // The eight added bytes show that the decoder stops at the final block and reports the rest as
    // unused, even when they arrive in the same chunk as the end.
    const QByteArray input = s.finish() + "trailing";
    Deflate64Decoder decoder;
    ASSERT_EQ(decoder.initStatus(), Z_OK);
    const codecsupport::Decoded d = decodeInChunks(decoder, input, std::get<1>(GetParam()));
    EXPECT_EQ(d.status, row.expected);
    EXPECT_EQ(decoder.fault(), row.fault);
    if (row.expected == Z_STREAM_END) {
        // The size is compared first because the next check, on as many as 131,078 bytes, reports
        // only true or false.
        EXPECT_EQ(d.content.size(), s.content.size());
        EXPECT_TRUE(d.content == s.content);
        EXPECT_EQ(d.unused, 8) << "the bytes after the final block are not the stream's";
        EXPECT_EQ(decoder.usedDeflate64Codes(), row.deflate64Codes);
    }
    // The same decoder again, after reset, gives the same.
    ASSERT_TRUE(decoder.reset());
    // This runs after faults too, so reset has to clear a failed state as well as a finished one.
    // The chunk is larger than any row's input, so the stream goes in whole.
    EXPECT_EQ(decodeInChunks(decoder, input, 1 << 20).status, row.expected);
}

INSTANTIATE_TEST_SUITE_P(HandMade, Deflate64Rows,
                         ::testing::Combine(::testing::ValuesIn(Rows), ::testing::Values(1, 3, 1 << 20)),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants each one unique, which binds the names in Rows.
                             return std::string(std::get<0>(info.param).name) + "_chunk" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A deflate stream that uses none of Deflate64's codes is a Deflate64 stream of the same
// content: zlib's streams of every level and strategy over text, random bytes and runs.
TEST(Deflate64AsDeflate, ZlibStreamsWithoutItsCodesDecodeTheSame)
{
    int compared = 0;
    for (const char* kind : {"text", "random", "mixed", "zeros"}) {
        for (int level : {0, 1, 6, 9}) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
                SCOPED_TRACE(std::string(kind) + " level " + std::to_string(level) + " strategy " +
                             std::to_string(strategy));
                const QByteArray content = testsupport::makeBytes(200000, kind, 3);
                z_stream z{};
                // Window bits of -15 give raw deflate, without zlib's header and checksum, and a
                // 32 KiB window.
                ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
                // The bound is taken after the initialisation because it depends on the level and
                // the other settings. With that much room a single call with Z_FINISH completes
                // the stream.
                QByteArray packed(int(deflateBound(&z, uLong(content.size()))), '\0');
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
                z.avail_in = uInt(content.size());
                z.next_out = reinterpret_cast<Bytef*>(packed.data());
                z.avail_out = uInt(packed.size());
                ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
                packed.resize(int(z.total_out));
                deflateEnd(&z);
                Deflate64Decoder decoder;
                const codecsupport::Decoded d = decodeInChunks(decoder, packed, 4099);
                // Checked before the status and the content: once code 285 is read with 16 extra
                // bits, the rest of a deflate stream is misread and neither result means anything.
                if (decoder.usedDeflate64Codes())
                    continue; // a run of 258 through code 285: another length in Deflate64
                ++compared;
                EXPECT_EQ(d.status, Z_STREAM_END);
                EXPECT_TRUE(d.content == content);
            }
        }
    }
    // Keeps the skip above from emptying the test. Of the 48 combinations, 24 hold no matches at
    // all (level 0 or Z_HUFFMAN_ONLY), so at least six must come from the runs that look for
    // matches.
    EXPECT_GE(compared, 30);
}

// Streams 7-Zip writes: each content in every chunking, each piece at most one window.
struct SevenZipContent {
    const char* name;
    std::function<QByteArray()> make;
};

QByteArray needsTheWholeWindow()
{
    // Random bytes seen again 60,000 bytes later: only a 64 KiB window finds them.
    const QByteArray random = testsupport::makeBytes(20000, "random", 4);
    // The second random part starts at 60000, within 64 KiB of the first but beyond deflate's 32
    // KiB. The third starts at 180000, 120000 after the second, so no window reaches its earlier
    // copy.
    return random + testsupport::makeBytes(40000, "text", 5) + random + QByteArray(100000, 'r') + random;
}

// The repeated block is 70000 bytes long, so a larger size would be cut to that without notice.
QByteArray aroundTheWindow(int size) { return testsupport::makeBytes(1000, "random", 6).repeated(70).left(size); }

const SevenZipContent SevenZipContents[] = {
    {"text", [] { return testsupport::makeBytes(300000, "text", 2); }},
    {"random_among_text", [] { return testsupport::makeBytes(30000, "text", 3) + testsupport::makeBytes(70000, "random", 3); }},
    {"runs_needing_the_64k_window", needsTheWholeWindow},
    {"size_65535", [] { return aroundTheWindow(65535); }},
    {"size_65536", [] { return aroundTheWindow(65536); }},
    {"size_65537", [] { return aroundTheWindow(65537); }},
    {"size_65538", [] { return aroundTheWindow(65538); }},
};

void PrintTo(const SevenZipContent& c, std::ostream* os) { *os << c.name; }

class Deflate64SevenZip : public ::testing::TestWithParam<SevenZipContent> {};

TEST_P(Deflate64SevenZip, DecodesWhat7ZipWrote)
{
    REQUIRE_TOOL(sevenZip, "7zz");
    const QByteArray content = GetParam().make();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::writeFile(dir.filePath(QStringLiteral("content")), content);
    const QString zip = dir.filePath(QStringLiteral("out.zip"));
    const testsupport::ToolResult r = testsupport::runTool(
        sevenZip, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=Deflate64"), zip, QStringLiteral("content")},
        dir.path());
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    const codecsupport::StoredEntry entry = codecsupport::firstStoredEntry(testsupport::readFile(zip));
    ASSERT_TRUE(entry.found);
    ASSERT_EQ(entry.method, 9) << "7-Zip stored it instead";
    for (qint64 chunk : {qint64(1), qint64(4096), qint64(1) << 24}) {
        // Byte by byte only for the smaller contents: the 300,000 and 200,000 byte ones are
        // skipped, while the one of exactly 100,000 still runs.
        if (chunk == 1 && content.size() > 100000)
            continue;
        SCOPED_TRACE(chunk);
        Deflate64Decoder decoder;
        qint64 largestPiece = 0;
        QByteArray out;
        int status = Z_OK;
        // The loop feeds the decoder itself, not through decodeInChunks, because it has to see the
        // size of each piece the sink gets. It stops as soon as the status is no longer Z_OK.
        for (qint64 at = 0; status == Z_OK && at < entry.stored.size(); at += chunk) {
            status = decoder.feed(entry.stored.constData() + at, qMin(chunk, entry.stored.size() - at),
                                  [&](const char* data, qint64 length) {
                                      largestPiece = qMax(largestPiece, length);
                                      out.append(data, int(length));
                                      return true;
                                  });
        }
        EXPECT_EQ(status, Z_STREAM_END);
        EXPECT_EQ(out.size(), content.size());
        EXPECT_TRUE(out == content);
        EXPECT_LE(largestPiece, Deflate64Decoder::WindowSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, Deflate64SevenZip, ::testing::ValuesIn(SevenZipContents),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink that refuses ends the decoding for good, and the decoder is whole again after reset.
TEST(Deflate64Sink, RefusalIsFinalUntilReset)
{
    Stream s;
    // The content is 3 + 65538 + 9000 = 74541 bytes, more than one window, so a complete decode
    // has to call the sink more than once.
    s.fixedBlock(true).literal("abc").match(65538, 3).match(9000, 2).endOfBlock();
    const QByteArray input = s.finish();
    Deflate64Decoder decoder;
    EXPECT_EQ(decodeInChunks(decoder, input, input.size(), 100).status, Z_ERRNO);
    // The sink accepts everything this time, so Z_ERRNO can only come from the refusal the decoder
    // remembers.
    EXPECT_EQ(decoder.feed(input.constData(), input.size(), [](const char*, qint64) { return true; }), Z_ERRNO);
    ASSERT_TRUE(decoder.reset());
    const codecsupport::Decoded d = decodeInChunks(decoder, input, input.size());
    EXPECT_EQ(d.status, Z_STREAM_END);
    EXPECT_TRUE(d.content == s.content);
}

} // namespace

// The zip-LZMA decoder (method 14): the 4-byte header and properties, data with and without the
// end marker, data that ends early or runs past the size, other tools' entries, reuse.
#include "codec/ZipLzmaDecoder.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <JovLzmaLib.h>
#include <QtCore/QTemporaryDir>
#include <vector>

using namespace jovzip;
using codecsupport::decodeInChunks;
using Fault = ZipLzmaDecoder::Fault;

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

QByteArray sampleContent()
{
    QByteArray content;
    for (int i = 0; i < 300; ++i)
        content += "line " + QByteArray::number(i) + " of the sample\n";
    return content;
}

QByteArray sample(const char* name) { return testsupport::readFile(testsupport::dataPath(QStringLiteral("codec/") + name)); }

// The SDK's encoder without an end marker, behind the zip header: what a writer that records
// the size and clears flag bit 1 stores.
QByteArray zipLzmaWithoutMarker(const QByteArray& content, unsigned dictionary = 1 << 20)
{
    std::vector<unsigned char> packed(content.size() + content.size() / 3 + 1024);
    size_t packedLength = packed.size();
    unsigned char props[5];
    size_t propsSize = sizeof props;
    EXPECT_EQ(LzmaCompress(packed.data(), &packedLength, reinterpret_cast<const unsigned char*>(content.constData()),
                           content.size(), props, &propsSize, 5, dictionary, 3, 0, 2, 32, 1),
              0);
    QByteArray out("\x10\x02\x05\x00", 4);
    out.append(reinterpret_cast<const char*>(props), 5);
    out.append(reinterpret_cast<const char*>(packed.data()), static_cast<int>(packedLength));
    return out;
}

struct Row {
    const char* name;
    const char* fixture; // a sample in tests/data/codec; empty: the SDK's stream of sampleContent()
    bool endMarker;      // flag bit 1 as the decoder is told
    qint64 sizeDelta;    // the recorded size: the content's plus this
    int expected;        // status at the end of the input
    Fault fault;
    qint64 unused;       // -1: some, more than 0; -2: not checked
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row Rows[] = {
    {"python_with_marker", "lzma14_python_eos.bin", true, 0, Z_STREAM_END, Fault::None, 0},
    {"python_empty_with_marker", "lzma14_python_empty_eos.bin", true, 0, Z_STREAM_END, Fault::None, 0},
    {"python_size_unknown", "lzma14_python_eos.bin", true, -1000000, Z_STREAM_END, Fault::None, 0},
    // Flag bit 1 clear but the marker written anyway: the size ends the content, the marker is left.
    {"marker_not_announced", "lzma14_python_eos.bin", false, 0, Z_STREAM_END, Fault::None, -1},
    {"marker_before_size", "lzma14_python_eos.bin", true, 10, Z_DATA_ERROR, Fault::EndsEarly, 0},
    {"marker_not_at_size", "lzma14_python_eos.bin", true, -10, Z_DATA_ERROR, Fault::RunsPast, 0},
    {"sdk_without_marker", "", false, 0, Z_STREAM_END, Fault::None, 0},
    {"sdk_without_marker_size_short", "", false, -10, Z_STREAM_END, Fault::None, -2},
    // Flag bit 1 set, no marker written: at the size the range coder stands at a clean end.
    {"marker_announced_not_written", "", true, 0, Z_STREAM_END, Fault::None, 0},
    // Data that ends before the recorded size: all input taken, the stream not done.
    {"sdk_without_marker_size_long", "", false, 10, Z_OK, Fault::None, 0},
};

class ZipLzmaRows : public ::testing::TestWithParam<std::tuple<Row, qint64>> {};

TEST_P(ZipLzmaRows, DecodesAsRecorded)
{
    const Row& row = std::get<0>(GetParam());
    const qint64 chunk = std::get<1>(GetParam());
    const bool empty = QByteArray(row.name).contains("empty");
    const QByteArray content = empty ? QByteArray() : sampleContent();
    const QByteArray input = *row.fixture ? sample(row.fixture) : zipLzmaWithoutMarker(content);
    ASSERT_FALSE(input.isEmpty());
    const qint64 size = row.sizeDelta < -content.size() ? -1 : content.size() + row.sizeDelta;
    ZipLzmaDecoder decoder(row.endMarker, size);
    ASSERT_EQ(decoder.initStatus(), Z_OK);
    const auto d = decodeInChunks(decoder, input, chunk);
    EXPECT_EQ(d.status, row.expected);
    EXPECT_EQ(decoder.fault(), row.fault);
    if (row.expected == Z_STREAM_END) {
        EXPECT_EQ(d.content, content.left(static_cast<int>(size < 0 ? content.size() : size)));
        if (row.unused == -1)
            EXPECT_GT(d.unused, 0);
        else if (row.unused >= 0)
            EXPECT_EQ(d.unused, row.unused);
    }
    if (row.expected == Z_OK)
        EXPECT_EQ(d.content, content) << "all the data there is comes out";
    if (size >= 0)
        EXPECT_LE(d.content.size(), size) << "never more than the recorded size";
}

INSTANTIATE_TEST_SUITE_P(Streams, ZipLzmaRows,
                         ::testing::Combine(::testing::ValuesIn(Rows), ::testing::Values(1, 5, 9, 10, 4096, 1 << 20)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_chunk" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The header: its properties size must be 5, the properties in range, and it may be cut
// anywhere (then more input is wanted).
TEST(ZipLzmaDecoder, HeaderVariants)
{
    const QByteArray good = sample("lzma14_python_eos.bin");
    ASSERT_GE(good.size(), 9);
    const qint64 size = sampleContent().size();
    struct Case {
        const char* name;
        QByteArray input;
        int expected;
        Fault fault;
    };
    QByteArray sizeFour = good;
    sizeFour[2] = 4;
    QByteArray sizeSix = good;
    sizeSix.insert(9, '\0');
    sizeSix[2] = 6;
    QByteArray sizeHigh = good;
    sizeHigh[3] = 1; // 261
    QByteArray badProps = good;
    badProps[4] = char(225); // lc/lp/pb byte past 9 * 5 * 5
    QByteArray firstByteNotZero = good;
    firstByteNotZero[9] = 1; // the range coder's first byte is always 0
    const Case cases[] = {
        {"properties_size_4", sizeFour, Z_DATA_ERROR, Fault::PropertiesSize},
        {"properties_size_6", sizeSix, Z_DATA_ERROR, Fault::PropertiesSize},
        {"properties_size_261", sizeHigh, Z_DATA_ERROR, Fault::PropertiesSize},
        {"properties_out_of_range", badProps, Z_DATA_ERROR, Fault::Properties},
        {"range_coder_first_byte", firstByteNotZero, Z_DATA_ERROR, Fault::Data},
        {"cut_in_version", good.left(1), Z_OK, Fault::None},
        {"cut_in_properties", good.left(7), Z_OK, Fault::None},
        {"header_only", good.left(9), Z_OK, Fault::None},
        {"nothing", QByteArray(), Z_OK, Fault::None},
    };
    for (const Case& c : cases) {
        for (const qint64 chunk : {qint64(1), qint64(4), qint64(1) << 20}) {
            ZipLzmaDecoder decoder(true, size);
            const auto d = decodeInChunks(decoder, c.input, chunk);
            EXPECT_EQ(d.status, c.expected) << c.name << " chunk " << chunk;
            EXPECT_EQ(decoder.fault(), c.fault) << c.name << " chunk " << chunk;
            EXPECT_FALSE(decoder.finished()) << c.name;
            EXPECT_TRUE(d.content.isEmpty()) << c.name;
        }
    }
    ZipLzmaDecoder decoder(true, size);
    decodeInChunks(decoder, good.left(3), 3);
    EXPECT_EQ(decoder.writerVersion(), 0x0904) << "Python's zipfile writes SDK version 9.4";
    // A size is needed to end data without a marker.
    ZipLzmaDecoder sizeless(false, -1);
    EXPECT_EQ(sizeless.initStatus(), Z_STREAM_ERROR);
}

// Damage in the data of either mode: cut anywhere, never more than the size, never a hang; a
// byte changed makes a data error or other content (which the entry's CRC-32 catches), never
// more than the size.
TEST(ZipLzmaDecoder, DamagedAndCutData)
{
    const QByteArray content = testsupport::makeBytes(200000, "mixed", 4);
    const QByteArray stream = zipLzmaWithoutMarker(content);
    for (int cut = 9; cut < stream.size(); cut += stream.size() / 7) {
        ZipLzmaDecoder decoder(false, content.size());
        const auto d = decodeInChunks(decoder, stream.left(cut), 4096);
        EXPECT_EQ(d.status, Z_OK) << "cut at " << cut;
        EXPECT_EQ(d.content, content.left(d.content.size())) << "cut at " << cut;
    }
    for (int at = 20; at < stream.size(); at += stream.size() / 11) {
        QByteArray damaged = stream;
        damaged[at] = char(damaged[at] ^ 0x5A);
        ZipLzmaDecoder decoder(false, content.size());
        const auto d = decodeInChunks(decoder, damaged, 65536);
        EXPECT_LE(d.content.size(), content.size());
        if (d.status == Z_STREAM_END)
            EXPECT_NE(d.content, content) << "damage at " << at << " went unnoticed and unchanged";
        else
            EXPECT_TRUE(d.status == Z_DATA_ERROR || d.status == Z_OK) << d.status;
    }
}

// The sink bounds the output; a dictionary property far larger than the entry costs nothing.
TEST(ZipLzmaDecoder, RefusingSinkAndOversizedDictionary)
{
    const QByteArray content = testsupport::makeBytes(300000, "text", 8);
    {
        ZipLzmaDecoder decoder(false, content.size());
        const auto d = decodeInChunks(decoder, zipLzmaWithoutMarker(content), 1 << 20, 100000);
        EXPECT_EQ(d.status, Z_ERRNO);
        EXPECT_EQ(d.content, content.left(d.content.size()));
    }
    {
        // 4 GiB - 1 in the properties: decoding with it as the dictionary would reserve 4 GiB.
        QByteArray stream = zipLzmaWithoutMarker(content);
        stream[5] = stream[6] = stream[7] = stream[8] = char(0xFF);
        ZipLzmaDecoder decoder(false, content.size());
        const auto d = decodeInChunks(decoder, stream, 1 << 20);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_EQ(d.content, content);
    }
}

#ifdef Q_OS_UNIX
// A header that claims gigabytes of content and a 4 GiB dictionary: the dictionary grows with
// what really decodes, so a child limited to 256 MiB of address space still sees the stream end
// early (its real fault), not a failed allocation.
TEST(ZipLzmaDecoder, ClaimedSizeReservesNothingAhead)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    const QByteArray content = testsupport::makeBytes(300000, "text", 9);
    QByteArray stream = zipLzmaWithoutMarker(content);
    stream[5] = stream[6] = stream[7] = stream[8] = char(0xFF);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        ZipLzmaDecoder decoder(false, qint64(3) << 30);
        const auto d = decodeInChunks(decoder, stream, 1 << 20);
        const bool ok = d.status == Z_OK && decoder.fault() == Fault::None && d.content == content;
        _exit(ok ? 0 : (decoder.fault() == Fault::Memory ? 2 : 1));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the dictionary was allocated from the claimed size";
}
#endif

// One decoder for entry after entry of other properties, modes and states.
TEST(ZipLzmaDecoder, ResetServesTheNextEntry)
{
    const QByteArray a = testsupport::makeBytes(150000, "mixed", 31);
    const QByteArray b = sampleContent();
    ZipLzmaDecoder decoder(false, a.size());
    auto d = decodeInChunks(decoder, zipLzmaWithoutMarker(a).left(5000), 4096);
    EXPECT_EQ(d.status, Z_OK);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(decoder.reset(true, b.size()));
        d = decodeInChunks(decoder, sample("lzma14_python_eos.bin"), 100);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_EQ(d.content, b);
        ASSERT_TRUE(decoder.reset(false, a.size()));
        d = decodeInChunks(decoder, zipLzmaWithoutMarker(a, 1u << (16 + round * 4)), 65536);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_EQ(d.content, a);
        EXPECT_EQ(decoder.produced(), a.size());
    }
}

// Entries of 7-Zip and Python's zipfile, taken out of their archives with their flags.
TEST(ZipLzmaDecoder, ReadsTheEntriesOfOtherTools)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray content = testsupport::makeBytes(500000, "mixed", 41);
    testsupport::writeFile(dir.filePath("data.bin"), content);
    struct Tool {
        QString program;
        QStringList arguments;
        QString archive;
    };
    std::vector<Tool> tools;
    if (!testsupport::findTool("7zz").isEmpty()) {
        tools.push_back({testsupport::findTool("7zz"), {"a", "-tzip", "-mm=LZMA", "-bso0", "7zz.zip", "data.bin"}, "7zz.zip"});
        tools.push_back({testsupport::findTool("7zz"),
                         {"a", "-tzip", "-mm=LZMA", "-mx=9", "-bso0", "7zz9.zip", "data.bin"}, "7zz9.zip"});
    }
    if (!testsupport::python().isEmpty())
        tools.push_back({testsupport::python(),
                         {"-c", "import zipfile; z = zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_LZMA); "
                                "z.write('data.bin'); z.close()"},
                         "py.zip"});
    if (tools.empty())
        GTEST_SKIP() << "neither 7zz nor python3 is installed";
    for (const Tool& tool : tools) {
        const auto r = testsupport::runTool(tool.program, tool.arguments, dir.path());
        ASSERT_EQ(r.exitCode, 0) << tool.program.toStdString() << ": " << r.err.toStdString();
        const auto entry = codecsupport::firstStoredEntry(testsupport::readFile(dir.filePath(tool.archive)));
        ASSERT_TRUE(entry.found) << tool.archive.toStdString();
        ASSERT_EQ(entry.method, 14);
        ZipLzmaDecoder decoder((entry.flags & 2) != 0, entry.uncompressedSize);
        const auto d = decodeInChunks(decoder, entry.stored, 65536);
        EXPECT_EQ(d.status, Z_STREAM_END) << tool.archive.toStdString();
        EXPECT_EQ(d.content, content) << tool.archive.toStdString();
        EXPECT_EQ(d.unused, 0) << tool.archive.toStdString();
    }
}

} // namespace

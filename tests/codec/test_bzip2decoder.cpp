// The streaming bzip2 decoder (zip method 12): streams from Python, Info-ZIP zip and 7-Zip in
// every chunking, damaged and foreign data, the end of the stream, a refusing sink, reuse.
#include "codec/Bzip2Decoder.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <bzlib.h>

using namespace jovzip;
using codecsupport::decodeInChunks;

namespace {

QByteArray sampleContent()
{
    QByteArray content;
    for (int i = 0; i < 300; ++i)
        content += "line " + QByteArray::number(i) + " of the sample\n";
    return content;
}

QByteArray sample(const char* name) { return testsupport::readFile(testsupport::dataPath(QStringLiteral("codec/") + name)); }

// libbz2's own encoder, the reference every tool's stream is measured against.
QByteArray bzip2(const QByteArray& content, int blockSize100k = 9)
{
    QByteArray out(content.size() + content.size() / 100 + 700, '\0');
    unsigned int length = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.constData()),
                                       static_cast<unsigned int>(content.size()), blockSize100k, 0, 0),
              BZ_OK);
    out.resize(static_cast<int>(length));
    return out;
}

struct Row {
    const char* name;
    const char* fixture;   // a sample in tests/data/codec
    int expected;          // status at the end of the input
    qint64 unused;         // bytes after the stream end (Z_STREAM_END only)
    bool sampleContent;    // the content is sampleContent(); otherwise empty
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row Rows[] = {
    {"python_stream", "bzip2_sample.bz2", Z_STREAM_END, 0, true},
    {"empty_content", "bzip2_empty.bz2", Z_STREAM_END, 0, false},
    {"second_stream_left_over", "bzip2_two_streams.bz2", Z_STREAM_END, 53, true},
    {"block_crc_damaged", "bzip2_block_crc_damaged.bz2", Z_DATA_ERROR, 0, false},
};

class Bzip2Fixtures : public ::testing::TestWithParam<std::tuple<Row, qint64>> {};

TEST_P(Bzip2Fixtures, DecodesAsRecorded)
{
    const Row& row = std::get<0>(GetParam());
    const qint64 chunk = std::get<1>(GetParam());
    const QByteArray input = sample(row.fixture);
    ASSERT_FALSE(input.isEmpty()) << row.fixture;
    Bzip2Decoder decoder;
    ASSERT_EQ(decoder.initStatus(), Z_OK);
    const codecsupport::Decoded d = decodeInChunks(decoder, input, chunk);
    EXPECT_EQ(d.status, row.expected);
    if (row.expected == Z_STREAM_END) {
        EXPECT_EQ(d.content, row.sampleContent ? sampleContent() : QByteArray());
        EXPECT_EQ(d.unused, row.unused);
        EXPECT_TRUE(decoder.finished());
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, Bzip2Fixtures,
                         ::testing::Combine(::testing::ValuesIn(Rows), ::testing::Values(1, 7, 4096, 1 << 20)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_chunk" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Damage that libbz2 must see, whatever the chunking: foreign data, a cut stream, a stream
// that stops at a block boundary.
TEST(Bzip2Decoder, RefusesForeignAndCutStreams)
{
    const QByteArray content = testsupport::makeBytes(300000, "mixed", 3);
    const QByteArray stream = bzip2(content, 1); // three 100k blocks
    for (const qint64 chunk : {qint64(1000), qint64(1) << 20}) {
        {
            Bzip2Decoder decoder;
            const auto d = decodeInChunks(decoder, QByteArray("PK\x03\x04 not bzip2 at all"), chunk);
            EXPECT_EQ(d.status, Z_DATA_ERROR);
            EXPECT_EQ(decoder.libraryCode(), BZ_DATA_ERROR_MAGIC);
        }
        // Cut in the middle, or only the stream's trailer (its CRC) missing, when every block
        // has come out: every byte taken, no end; the caller sees Z_OK with no input left.
        for (const int cut : {int(stream.size() / 2), 5}) {
            Bzip2Decoder decoder;
            const auto d = decodeInChunks(decoder, stream.left(stream.size() - cut), chunk);
            EXPECT_EQ(d.status, Z_OK);
            EXPECT_FALSE(decoder.finished());
            EXPECT_EQ(d.content, content.left(d.content.size())) << "what came out is a prefix of the content";
        }
        {
            QByteArray damaged = stream;
            damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x40);
            Bzip2Decoder decoder;
            const auto d = decodeInChunks(decoder, damaged, chunk);
            EXPECT_EQ(d.status, Z_DATA_ERROR);
            // The failure sticks: more input does not restart the stream.
            EXPECT_EQ(decoder.feed(stream.constData(), stream.size(), [](const char*, qint64) { return true; }),
                      Z_DATA_ERROR);
        }
    }
}

// The sink bounds the output: the decoder stops at once when it refuses, and says so.
TEST(Bzip2Decoder, StopsWhenTheSinkRefuses)
{
    const QByteArray content = testsupport::makeBytes(1 << 20, "text", 5);
    const QByteArray stream = bzip2(content);
    Bzip2Decoder decoder;
    const auto d = decodeInChunks(decoder, stream, 1 << 16, 100000);
    EXPECT_EQ(d.status, Z_ERRNO);
    EXPECT_LE(d.content.size(), 100000);
    EXPECT_EQ(d.content, content.left(d.content.size()));
}

// One decoder, entry after entry: each stream decodes alone, whatever came before it (an
// unfinished stream, a failed one, one of another block size).
TEST(Bzip2Decoder, ResetServesTheNextEntry)
{
    const QByteArray a = testsupport::makeBytes(250000, "mixed", 11);
    const QByteArray b = testsupport::makeBytes(70000, "text", 12);
    Bzip2Decoder decoder;
    auto d = decodeInChunks(decoder, bzip2(a, 9).left(1000), 4096);
    EXPECT_EQ(d.status, Z_OK);
    ASSERT_TRUE(decoder.reset());
    d = decodeInChunks(decoder, QByteArray("garbage"), 4096);
    EXPECT_EQ(d.status, Z_DATA_ERROR);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(decoder.reset());
        d = decodeInChunks(decoder, bzip2(a, 1 + round * 4), 65536);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_EQ(d.content, a);
        ASSERT_TRUE(decoder.reset());
        d = decodeInChunks(decoder, bzip2(b, 9), 3);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_EQ(d.content, b);
    }
}

// Streams from the tools that write method 12, taken out of their archives: zip -Z bzip2,
// 7zz -mm=BZip2 and Python's zipfile.
TEST(Bzip2Decoder, ReadsTheStreamsOfOtherTools)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray content = testsupport::makeBytes(400000, "mixed", 21);
    testsupport::writeFile(dir.filePath("data.bin"), content);
    struct Tool {
        QString program;
        QStringList arguments;
        QString archive;
    };
    std::vector<Tool> tools;
    if (!testsupport::findTool("zip").isEmpty())
        tools.push_back({testsupport::findTool("zip"), {"-q", "-Z", "bzip2", "zip.zip", "data.bin"}, "zip.zip"});
    if (!testsupport::findTool("7zz").isEmpty())
        tools.push_back({testsupport::findTool("7zz"), {"a", "-tzip", "-mm=BZip2", "-bso0", "7zz.zip", "data.bin"}, "7zz.zip"});
    if (!testsupport::python().isEmpty())
        tools.push_back({testsupport::python(),
                         {"-c", "import zipfile; z = zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_BZIP2); "
                                "z.write('data.bin'); z.close()"},
                         "py.zip"});
    if (tools.empty())
        GTEST_SKIP() << "none of zip, 7zz, python3 is installed";
    for (const Tool& tool : tools) {
        const QString archive = dir.filePath(tool.archive);
        const auto r = testsupport::runTool(tool.program, tool.arguments, dir.path());
        ASSERT_EQ(r.exitCode, 0) << tool.program.toStdString() << ": " << r.err.toStdString();
        const auto entry = codecsupport::firstStoredEntry(testsupport::readFile(archive));
        ASSERT_TRUE(entry.found) << archive.toStdString();
        ASSERT_EQ(entry.method, 12);
        Bzip2Decoder decoder;
        const auto d = decodeInChunks(decoder, entry.stored, 65536);
        EXPECT_EQ(d.status, Z_STREAM_END) << archive.toStdString();
        EXPECT_EQ(d.content, content) << archive.toStdString();
        EXPECT_EQ(d.unused, 0);
    }
}

} // namespace

// libdeflate's whole-buffer deflate and inflate, ISA-L's streaming inflate and both CRC-32s:
// every pairing with zlib gives the same content, libdeflate's bytes are the same every run, the
// failures are named, and other tools read libdeflate's raw deflate inside a zip.
#include "codec/IsalDeflater.h"
#include "codec/IsalInflater.h"
#include "codec/LibdeflateCodec.h"
#include "codec/ZlibStream.h"
#include "codecsupport.h"
#include "rawzip.h"
#include "testsupport.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <zlib.h>

using namespace jovzip;
using codecsupport::decodeInChunks;
using Status = LibdeflateDecompressor::Status;

namespace {

// The buffer is sized by the compressor's own bound, so the one-shot call has room for any content
// of that size, and is then cut to the returned length. The length must be above 0 even for empty
// content, since a deflate stream has at least one block; 0 and -1 are the compressor's failure
// returns.
QByteArray libdeflate(const QByteArray& content, int level)
{
    LibdeflateCompressor compressor(level);
    EXPECT_TRUE(compressor.isValid()) << level;
    QByteArray out(static_cast<int>(compressor.bound(content.size())), '\0');
    const qint64 n = compressor.compress(content.constData(), content.size(), out.data(), out.size());
    EXPECT_GT(n, 0);
    out.resize(static_cast<int>(n));
    return out;
}

QByteArray isal(const QByteArray& content, int level)
{
    IsalDeflater compressor(level);
    EXPECT_TRUE(compressor.isValid()) << level;
    QByteArray out(static_cast<int>(compressor.bound(content.size())), '\0');
    const qint64 n = compressor.compress(content.constData(), content.size(), out.data(), out.size());
    EXPECT_GT(n, 0);
    out.resize(static_cast<int>(qMax<qint64>(n, 0)));
    return out;
}

// Window bits of -15 select raw deflate with a 32 KiB window and no zlib header or checksum, the
// same format libdeflate() returns, so both streams can go to the same inflaters. The whole
// content goes in with the finish flag set, hence Z_STREAM_END after a single feed.
QByteArray zlibRaw(const QByteArray& content, int level)
{
    ZlibDeflater deflater(level, -15);
    QByteArray out;
    const int status = deflater.feed(content.constData(), content.size(), true, [&out](const char* d, qint64 n) {
        out.append(d, static_cast<int>(n));
        return true;
    });
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

struct WholeInflate {
    LibdeflateDecompressor::Result result;
    QByteArray content;
};

// expectedSize is both the room offered and the size the decompressor is told to expect, so a
// wrong value provokes TooShort or TooLong.
WholeInflate inflateWhole(const QByteArray& stream, qint64 expectedSize)
{
    WholeInflate w;
    w.content = QByteArray(static_cast<int>(expectedSize), '\0');
    LibdeflateDecompressor decompressor;
    w.result = decompressor.inflate(stream.constData(), stream.size(), w.content.data(), expectedSize);
    // Cutting to the produced count removes the zero fill. With one byte too much expected, the
    // content would otherwise end in a stray zero and not compare equal.
    w.content.resize(static_cast<int>(w.result.produced));
    return w;
}

// The name becomes part of the GoogleTest case name, so it must be unique and hold only letters,
// digits and underscores. The kind is passed on to makeBytes().
struct Content {
    const char* name;
    const char* kind;
    qint64 size;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Content;
// without it a failure would print the row as raw bytes.
void PrintTo(const Content& c, std::ostream* os) { *os << c.name; }

const Content Contents[] = {
    {"empty", "text", 0},       {"one_byte", "random", 1},      {"text_3k", "text", 3000},
    {"random_70k", "random", 70000}, {"zeros_1m", "zeros", 1 << 20}, {"mixed_3m", "mixed", 3 << 20},
};

// Each case pairs a content with a libdeflate level: six contents at four levels make 24 cases.
class FastDeflatePairs : public ::testing::TestWithParam<std::tuple<Content, int>> {};

// Each compressor's stream read by every inflater: the same content everywhere.
TEST_P(FastDeflatePairs, EveryInflaterReadsEveryCompressor)
{
    const Content& c = std::get<0>(GetParam());
    const int level = std::get<1>(GetParam());
    const QByteArray content = testsupport::makeBytes(c.size, c.kind, 17);
    const QByteArray streams[] = {libdeflate(content, level), zlibRaw(content, qBound(1, level, 9)),
                                  isal(content, qBound(0, level, 3))};
    for (const QByteArray& stream : streams) {
        const char* const from[] = {"libdeflate stream", "zlib stream", "ISA-L stream"};
        SCOPED_TRACE(from[&stream - streams]);
        ZlibInflater zlib(-15);
        auto d = decodeInChunks(zlib, stream, 65536);
        EXPECT_EQ(d.status, Z_STREAM_END);
        EXPECT_EQ(d.content, content);

        const WholeInflate w = inflateWhole(stream, content.size());
        EXPECT_EQ(w.result.status, Status::Ok);
        EXPECT_EQ(w.result.consumed, stream.size());
        EXPECT_EQ(w.content, content);

        for (const qint64 chunk : {qint64(7), qint64(65536), qint64(1) << 24}) {
            if (chunk == 7 && stream.size() > 200000)
                continue;
            IsalInflater isal;
            d = decodeInChunks(isal, stream, chunk);
            EXPECT_EQ(d.status, Z_STREAM_END) << "chunk " << chunk;
            EXPECT_EQ(d.content, content) << "chunk " << chunk;
            EXPECT_EQ(d.unused, 0);
            EXPECT_EQ(isal.produced(), content.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, FastDeflatePairs,
                         ::testing::Combine(::testing::ValuesIn(Contents), ::testing::Values(1, 6, 9, 12)),
                         [](const auto& info) {
                             // Gives names such as text_3k_level12.
                             return std::string(std::get<0>(info.param).name) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// An archive must be byte-identical run to run: the same input gives the same stream, from a
// fresh compressor or a used one.
TEST(Libdeflate, OutputIsDeterministic)
{
    const QByteArray content = testsupport::makeBytes(2 << 20, "mixed", 5);
    const QByteArray other = testsupport::makeBytes(100000, "text", 6);
    for (const int level : {1, 6, 9, 12}) {
        // The reference comes from a fresh compressor inside the helper. The one below first
        // compresses unrelated text, so any state left over from that call would show as a
        // difference in the second stream.
        const QByteArray first = libdeflate(content, level);
        LibdeflateCompressor used(level);
        QByteArray scratch(static_cast<int>(used.bound(other.size())), '\0');
        ASSERT_GT(used.compress(other.constData(), other.size(), scratch.data(), scratch.size()), 0);
        QByteArray again(static_cast<int>(used.bound(content.size())), '\0');
        // The compress call is evaluated before resize() runs, so it still sees the full bound as
        // its room. A failed call returning 0 would leave an empty array, which differs from the
        // reference.
        again.resize(static_cast<int>(used.compress(content.constData(), content.size(), again.data(), again.size())));
        EXPECT_EQ(first, again) << "level " << level;
    }
}

// ISA-L too, given the whole content at once (fed in pieces, its output depends on them).
TEST(IsalDeflater, OutputIsDeterministic)
{
    const QByteArray content = testsupport::makeBytes(2 << 20, "mixed", 5);
    const QByteArray other = testsupport::makeBytes(100000, "text", 6);
    for (const int level : {0, 1, 2, 3}) {
        const QByteArray first = isal(content, level);
        IsalDeflater used(level);
        QByteArray scratch(static_cast<int>(used.bound(other.size())), '\0');
        ASSERT_GT(used.compress(other.constData(), other.size(), scratch.data(), scratch.size()), 0);
        QByteArray again(static_cast<int>(used.bound(content.size())), '\0');
        again.resize(static_cast<int>(used.compress(content.constData(), content.size(), again.data(), again.size())));
        EXPECT_EQ(first, again) << "level " << level;
        // Room for less than the output: "did not fit", never a cut stream.
        QByteArray tight(static_cast<int>(first.size() - 1), '\0');
        EXPECT_EQ(used.compress(content.constData(), content.size(), tight.data(), tight.size()), 0) << level;
    }
}

// The whole-buffer inflate names what is wrong: a size of the records that does not match,
// data cut or damaged; bytes after the stream are not the stream's.
TEST(Libdeflate, WholeInflateFailures)
{
    const QByteArray content = testsupport::makeBytes(300000, "text", 9);
    const QByteArray stream = libdeflate(content, 6);
    // The stream is complete but ends after 300000 of the 300001 bytes expected. That is TooShort,
    // and the next check shows that the content produced is still handed over.
    EXPECT_EQ(inflateWhole(stream, content.size() + 1).result.status, Status::TooShort);
    EXPECT_EQ(inflateWhole(stream, content.size() + 1).content, content);
    // Here the stream holds more than the room takes, by one byte and then, with no room at all,
    // by everything.
    EXPECT_EQ(inflateWhole(stream, content.size() - 1).result.status, Status::TooLong);
    EXPECT_EQ(inflateWhole(stream, 0).result.status, Status::TooLong);
    // Input that runs out before the last block has ended is DataError and not TooShort, which is
    // kept for a complete stream with less content than expected. Even one missing byte is enough,
    // as it carries bits of the stream's end.
    EXPECT_EQ(inflateWhole(stream.left(stream.size() / 2), content.size()).result.status, Status::DataError);
    EXPECT_EQ(inflateWhole(stream.left(stream.size() - 1), content.size()).result.status, Status::DataError);
    // In deflate the low three bits of the first byte give the final flag and the block type. 0xFF
    // sets the type to 3, which is reserved, so the data is refused at its first block.
    EXPECT_EQ(inflateWhole(QByteArray("\xff\xff\xff\xff garbage", 12), content.size()).result.status,
              Status::DataError);
    // Four bytes after the stream do no harm: the status is Ok, and the consumed count stops at
    // the stream's end, which lets a caller find what follows.
    const WholeInflate trailing = inflateWhole(stream + QByteArray("\x01\x02\x03\x04", 4), content.size());
    EXPECT_EQ(trailing.result.status, Status::Ok);
    EXPECT_EQ(trailing.result.consumed, stream.size());
    EXPECT_EQ(trailing.content, content);
    // Level 13 is one above libdeflate's highest. An invalid compressor answers -1, which keeps it
    // apart from the 0 that a valid one returns when the room, here 16 bytes, is too small.
    LibdeflateCompressor invalid(13);
    EXPECT_FALSE(invalid.isValid());
    char room[16];
    EXPECT_EQ(invalid.compress("x", 1, room, sizeof room), -1);
    LibdeflateCompressor small(6);
    EXPECT_EQ(small.compress(content.constData(), content.size(), room, sizeof room), 0) << "too little room";
}

// ISA-L behaves as ZlibInflater does at the edges: cut data wants more, damage is an error, the
// bytes after the stream are counted alike, a refusing sink stops it, reset() starts over.
TEST(IsalInflater, EdgesAsZlibHasThem)
{
    const QByteArray content = testsupport::makeBytes(500000, "mixed", 10);
    const QByteArray stream = zlibRaw(content, 6);
    // Stands for whatever follows a stream in the input. In chunks of 3 these four bytes cannot
    // arrive in one feed, yet the unused count must still be 4.
    const QByteArray trailer("ADLR", 4);
    for (const qint64 chunk : {qint64(3), qint64(4096), qint64(1) << 20}) {
        SCOPED_TRACE(chunk);
        IsalInflater isal;
        ZlibInflater zlib(-15);
        auto a = decodeInChunks(isal, stream + trailer, chunk);
        auto b = decodeInChunks(zlib, stream + trailer, chunk);
        EXPECT_EQ(a.status, Z_STREAM_END);
        EXPECT_EQ(a.unused, b.unused);
        EXPECT_EQ(a.unused, 4);
        EXPECT_EQ(a.content, content);

        // The same decoder goes on after a finished stream, and further down after an unfinished
        // one, so reset() is tried from both states.
        ASSERT_TRUE(isal.reset());
        a = decodeInChunks(isal, stream.left(stream.size() - 3), chunk);
        // Missing input is not an error for a streaming decoder, as more could still come. The
        // caller has to check finished() once the input is used up, or a cut stream would pass for
        // a whole one.
        EXPECT_EQ(a.status, Z_OK);
        EXPECT_FALSE(isal.finished());
        EXPECT_EQ(a.content, content.left(a.content.size()));

        ASSERT_TRUE(isal.reset());
        // The last argument limits what the sink accepts. Z_ERRNO reports the refusal, so it
        // cannot be confused with Z_DATA_ERROR for bad data.
        a = decodeInChunks(isal, stream, chunk, 100000);
        EXPECT_EQ(a.status, Z_ERRNO);
        EXPECT_LE(a.content.size(), 100000);
    }
    IsalInflater isal;
    EXPECT_EQ(decodeInChunks(isal, QByteArray("\xff\xff\xff\xff garbage", 12), 4096).status, Z_DATA_ERROR);
    // The input is a valid stream this time, so only the remembered failure can cause the error.
    EXPECT_EQ(isal.feed(stream.constData(), stream.size(), [](const char*, qint64) { return true; }), Z_DATA_ERROR)
        << "a failure sticks until reset()";
}

// The fallback when ISA-L gives up part way: zlib decodes the entry again from its first byte
// and the sink sees every byte once, in order.
TEST(IsalInflater, ZlibTakesOverWithoutRepeatingBytes)
{
    const QByteArray content = testsupport::makeBytes(400000, "text", 12);
    const QByteArray stream = libdeflate(content, 6);
    QByteArray seen;
    // Both decoders write through this sink into one array, so a repeated or a lost byte shows up
    // in the final comparison.
    const ZlibSink sink = [&seen](const char* d, qint64 n) {
        seen.append(d, static_cast<int>(n));
        return true;
    };
    IsalInflater isal;
    // Half of the stream stands for the point where ISA-L gives up; by then part of the content
    // has already reached the sink and cannot be taken back.
    ASSERT_EQ(isal.feed(stream.constData(), stream.size() / 2, sink), Z_OK);
    ASSERT_GT(isal.produced(), 0);
    ZlibInflater zlib(-15);
    // zlib starts again at the first byte, so its output repeats what the sink already has. The
    // wrapper drops the first produced() bytes and passes on the rest.
    const ZlibSink rest = skippingFirst(isal.produced(), sink);
    // Both feeds share one wrapper, so its count of bytes still to skip carries over from the
    // first to the second; a new wrapper for each feed would start skipping again.
    EXPECT_EQ(zlib.feed(stream.constData(), 1000, rest), Z_OK);
    EXPECT_EQ(zlib.feed(stream.constData() + 1000, stream.size() - 1000, rest), Z_STREAM_END);
    EXPECT_EQ(seen, content);
}

// Each CRC-32 gives zlib's value, block by block, at any split and alignment.
TEST(FastCrc32, MatchesZlib)
{
    const QByteArray data = testsupport::makeBytes(3 << 20, "random", 14);
    for (const int offset : {0, 1, 3, 7}) {
        for (const int length : {0, 1, 15, 16, 63, 64, 65, 1000, 4096, 3 << 20}) {
            // The longest length fits only at offset 0; at 1, 3 and 7 it would read past the end
            // of the data.
            if (offset + length > data.size())
                continue;
            const char* p = data.constData() + offset;
            const quint32 expected = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(p), length));
            EXPECT_EQ(libdeflateCrc32(0, p, length), expected) << offset << "+" << length;
            EXPECT_EQ(isalCrc32(0, p, length), expected) << offset << "+" << length;
            // A third of the length, so the two parts differ: 65 splits into 21 and 44, and 1 into
            // 0 and 1, which also covers an empty first part. The first part's CRC is the start
            // value for the second.
            const int half = length / 3;
            EXPECT_EQ(libdeflateCrc32(libdeflateCrc32(0, p, half), p + half, length - half), expected);
            EXPECT_EQ(isalCrc32(isalCrc32(0, p, half), p + half, length - half), expected);
        }
    }
    // The published check value of CRC-32, which does not depend on zlib being right.
    EXPECT_EQ(isalCrc32(0, "123456789", 9), 0xCBF43926u);
}

// A one-entry archive around raw deflate data, with the sizes and CRC in the local header.
QByteArray zipAround(const QByteArray& name, const QByteArray& stream, const QByteArray& content)
{
    rawzip::Entry e = rawzip::describing(name, content, stream);
    e.dosTime = 0x00210000; // 1980-01-01 00:00
    return rawzip::archive({e});
}

// Other tools read libdeflate's raw deflate as a zip entry, at a fast, the default and the
// slowest level.
TEST(Libdeflate, OtherToolsReadItsEntries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray content = testsupport::makeBytes(1500000, "mixed", 15);
    const QString unzip = testsupport::findTool("unzip"), sevenZip = testsupport::findTool("7zz");
    const QString py = testsupport::python();
    // The test is skipped only when all three tools are missing; otherwise those present are tried
    // one by one.
    if (unzip.isEmpty() && sevenZip.isEmpty() && py.isEmpty())
        GTEST_SKIP() << "none of unzip, 7zz, python3 is installed";
    for (const int level : {1, 6, 12}) {
        SCOPED_TRACE(level);
        const QString archive = dir.filePath(QStringLiteral("level%1.zip").arg(level));
        testsupport::writeFile(archive, zipAround("data.bin", libdeflate(content, level), content));
        if (!unzip.isEmpty()) {
            const auto r = testsupport::runTool(unzip, {"-p", archive});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            // Compared inside EXPECT_TRUE so that a mismatch does not print 1.5 MB of bytes.
            EXPECT_TRUE(r.out == content) << "unzip -p gives other bytes";
        }
        if (!sevenZip.isEmpty()) {
            // The t command only checks the entry against its CRC and gives no content back, so
            // the exit code is the whole result.
            const auto r = testsupport::runTool(sevenZip, {"t", archive});
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        }
        if (!py.isEmpty()) {
            // Writing to sys.stdout.buffer keeps Python from encoding the bytes or changing line
            // ends.
            const auto r = testsupport::runTool(
                py, {"-c", "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('data.bin'))",
                     archive});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.out == content) << "Python's zipfile gives other bytes";
        }
    }
}

} // namespace

#include "codec/DeflateChoice.h"
#include "codec/WholeDeflater.h"

namespace {

// The level mapping holds on real text and on mixed data: at every zlib level, libdeflate at
// the mapped level stays within 2 % of zlib's size. The text is C++ source that does not change
// with this project, whose own sources drift as they grow: the headers g++ installs, or this
// project's sources where they are missing. (The default level's stand-in, libdeflate 6, is
// 1.011 x zlib 6 on those headers and was 0.997 to 1.005 x on this project's sources: within
// the 2 %, not always within the 1 % the mapping was chosen by on its two corpora.)
QByteArray projectSources()
{
    QByteArray all;
    const QDir headers(QStringLiteral("/usr/include/c++/12/bits"));
    for (const QFileInfo& f : headers.entryInfoList({"*.h"}, QDir::Files, QDir::Name)) {
        all += testsupport::readFile(f.filePath());
        if (all.size() > (4 << 20))
            return all;
    }
    const QDir src(testsupport::dataPath(QStringLiteral("../../src")));
    for (const QString& sub : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& f : QDir(src.filePath(sub)).entryInfoList({"*.cpp", "*.h"}, QDir::Files, QDir::Name))
            all += testsupport::readFile(f.filePath());
    return all;
}

TEST(DeflateChoice, MappedLevelsKeepZlibsSizes)
{
    const QByteArray sources = projectSources();
    ASSERT_GT(sources.size(), 200000) << "the project's sources were not found";
    const QByteArray samples[] = {sources, testsupport::makeBytes(2 << 20, "mixed", 51)};
    for (const QByteArray& content : samples) {
        const bool text = &content == &samples[0];
        qint64 previous = -1;
        for (int level = 1; level <= 9; ++level) {
            const double zlibSize = zlibRaw(content, level).size();
            const WholeDeflate choice = wholeDeflateFor(level);
            std::unique_ptr<WholeDeflater> compressor = makeWholeDeflater(level);
            QByteArray out(static_cast<int>(compressor->bound(content.size())), '\0');
            const qint64 ours = compressor->compress(content.constData(), content.size(), out.data(), out.size());
            ASSERT_GT(ours, 0) << "level " << level;
            EXPECT_LE(ours, 1.02 * zlibSize) << "level " << level << " -> "
                                             << (choice.library == WholeLibrary::Isal ? "ISA-L " : "libdeflate ")
                                             << choice.level;
            // On text a higher level never makes more (on synthetic mixed data libdeflate 5 makes
            // 0.006 % more than libdeflate 4).
            if (previous >= 0 && text)
                EXPECT_LE(ours, previous) << "level " << level;
            previous = ours;
        }
        // The maximum level makes less than zlib 9.
        EXPECT_LT(previous, zlibRaw(content, 9).size());
    }
    // The default level keeps libdeflate 6, and the archive levels are 1, 6 and 9.
    EXPECT_EQ(wholeDeflateFor(Z_DEFAULT_COMPRESSION).library, WholeLibrary::Libdeflate);
    EXPECT_EQ(wholeDeflateFor(Z_DEFAULT_COMPRESSION).level, 6);
    EXPECT_EQ(levelForArchiveLevel(2), DefaultLevel);
    EXPECT_EQ(levelForArchiveLevel(1), 1);
    EXPECT_EQ(levelForArchiveLevel(3), 9);
    EXPECT_LE(libdeflate(sources, 6).size(), 1.02 * zlibRaw(sources, 6).size());
}

} // namespace

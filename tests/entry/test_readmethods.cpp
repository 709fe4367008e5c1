// Entries of Deflate64 (method 9), Zstandard (93) and xz (95), plain and under AES (0x9901 naming
// the method): one table over method x content x encryption. Deflate64 streams come from 7-Zip
// (`7zz a -tzip -mm=Deflate64`), Zstandard and xz streams from libzstd and liblzma here, since no
// tool installed writes Zstandard into a zip; the archives are put together by rawzip.h and
// encrypted by the library's own AES encryptor. Every row is read through the library and the
// jovzip tool, checked against 7-Zip, unzip and bsdtar where they read the method, and saved again with
// its stored bytes unchanged. Then damaged streams of each method, windows beyond the limits, and
// 7-Zip's own archives of these methods, AES ones included.
#include "codec/ZlibStream.h"
#include "codecsupport.h"
#include "rawzip.h"
#include "testsupport.h"
#include "crypto/AesZipEncryptor.h"
#include "format/AesExtraField.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <lzma.h>
#include <zstd.h>
#include <map>

using namespace jovzip;

namespace {

const QString Password = QStringLiteral("secret");

QByteArray zstdOf(const QByteArray& content)
{
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    QByteArray out(int(ZSTD_compressBound(size_t(content.size()))), '\0');
    const size_t n = ZSTD_compress2(c, out.data(), size_t(out.size()), content.constData(), size_t(content.size()));
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(int(n));
    return out;
}

QByteArray xzOf(const QByteArray& content, quint32 preset = 6)
{
    QByteArray out(int(lzma_stream_buffer_bound(size_t(content.size()))), '\0');
    size_t at = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr,
                                      reinterpret_cast<const uint8_t*>(content.constData()), size_t(content.size()),
                                      reinterpret_cast<uint8_t*>(out.data()), &at, size_t(out.size())),
              LZMA_OK);
    out.resize(int(at));
    return out;
}

// 7-Zip's Deflate64 stream of content; empty when 7zz is missing. It stores empty files, so the
// empty content gets the shortest Deflate64 stream there is: one fixed block holding its end.
QByteArray deflate64Of(const QByteArray& content)
{
    if (content.isEmpty())
        return QByteArray("\x03\x00", 2);
    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        return QByteArray();
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath(QStringLiteral("content")), content);
    const QString zip = dir.filePath(QStringLiteral("out.zip"));
    const testsupport::ToolResult r = testsupport::runTool(
        sevenZip, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=Deflate64"), zip, QStringLiteral("content")},
        dir.path());
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    const codecsupport::StoredEntry e = codecsupport::firstStoredEntry(testsupport::readFile(zip));
    EXPECT_EQ(e.method, 9);
    return e.stored;
}

// A zip of one entry "entry.bin" holding stream as method's data, under AES-256 (AE-2) or not.
QByteArray archiveOf(int method, const QByteArray& content, const QByteArray& stream, bool aes)
{
    rawzip::Entry e = rawzip::describing("entry.bin", content, stream);
    e.method = quint16(method);
    if (aes) {
        AesZipEncryptor enc;
        EXPECT_EQ(enc.begin(Password, AesStrength::Aes256), AesZipStatus::Ok);
        QByteArray cipher = stream;
        EXPECT_TRUE(enc.encrypt(cipher.data(), cipher.size()));
        QByteArray code(AesAuthenticationCodeLength, '\0');
        EXPECT_EQ(enc.finish(code.data()), AesZipStatus::Ok);
        e.stored = enc.header() + cipher + code;
        e.method = 99;
        e.flags = 0x0001;
        e.crc = 0; // AE-2
        e.extra = aesExtraFieldRecord(AesExtraField{AesVendorAE2, 3, quint16(method)});
    }
    return rawzip::archive({e});
}

struct Content {
    const char* name;
    QByteArray (*make)();
};

QByteArray longRun()
{
    // A run far longer than 32 KiB, and random bytes seen again 56 KiB later.
    const QByteArray random = testsupport::makeBytes(16384, "random", 8);
    return random + QByteArray(40000, '\0') + random + QByteArray(70000, 'x');
}

const Content Contents[] = {
    {"empty", [] { return QByteArray(); }},
    {"small", [] { return testsupport::makeBytes(1000, "text", 1); }},
    {"3MiB", [] { return testsupport::makeBytes(3 << 20, "mixed", 2); }},
    {"run_past_32KiB", longRun},
};

struct MethodRow {
    const char* name;
    int method;
};
const MethodRow Methods[] = {{"deflate64", 9}, {"zstd", 93}, {"xz", 95}};

// Made once per method and content: 7-Zip takes a while over 3 MiB.
QByteArray streamFor(int method, const Content& content)
{
    static std::map<std::pair<int, std::string>, QByteArray> made;
    const auto key = std::make_pair(method, std::string(content.name));
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const QByteArray c = content.make();
    const QByteArray stream = method == 9 ? deflate64Of(c) : method == 93 ? zstdOf(c) : xzOf(c);
    made[key] = stream;
    return stream;
}

QString jovzipTool() { return QStringLiteral(JOVZIP_TOOL_PATH); }

class ReadMethods : public ::testing::TestWithParam<std::tuple<MethodRow, Content, bool>> {};

TEST_P(ReadMethods, ReadByTheLibraryTheToolAndThePeersAlike)
{
    const MethodRow& method = std::get<0>(GetParam());
    const Content& contentRow = std::get<1>(GetParam());
    const bool aes = std::get<2>(GetParam());
    const QByteArray content = contentRow.make();
    const QByteArray stream = streamFor(method.method, contentRow);
    if (stream.isEmpty())
        GTEST_SKIP() << "tool not installed: 7zz (it writes the Deflate64 streams)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("methods.zip"));
    testsupport::writeFile(path, archiveOf(method.method, content, stream, aes));
    const QString password = aes ? Password : QString();

    // The library, from the file and from memory.
    {
        JOVZipFile zip = loadZipFileSPtr(path, password);
        QByteArray out("left over");
        zip.extractToString(QStringLiteral("entry.bin"), &out);
        EXPECT_EQ(out.size(), content.size());
        EXPECT_TRUE(out == content);
        JOVZipFile fromMemory = testsupport::loadedFromBytes(testsupport::readFile(path), password);
        EXPECT_TRUE(testsupport::extractedBytes(fromMemory, QStringLiteral("entry.bin")) == content);

        // Saved again: the same stored bytes under the same method.
        const QString saved = dir.filePath(QStringLiteral("saved.zip"));
        zip.saveToFile(saved);
        const codecsupport::StoredEntry before = codecsupport::firstStoredEntry(testsupport::readFile(path));
        const codecsupport::StoredEntry after = codecsupport::firstStoredEntry(testsupport::readFile(saved));
        EXPECT_EQ(after.method, before.method);
        EXPECT_TRUE(after.stored == before.stored);
    }

    // The tool: test and extract.
    QStringList passwordArgs;
    if (aes) {
        const QString file = dir.filePath(QStringLiteral("password"));
        testsupport::writeFile(file, Password.toUtf8() + "\n");
        passwordArgs << QStringLiteral("--password-file") << file;
    }
    testsupport::ToolResult r = testsupport::runTool(jovzipTool(), QStringList{QStringLiteral("test"), path} + passwordArgs);
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    const QString out = dir.filePath(QStringLiteral("out"));
    r = testsupport::runTool(jovzipTool(), QStringList{QStringLiteral("extract"), path, out} + passwordArgs);
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    EXPECT_TRUE(testsupport::readFile(out + QStringLiteral("/entry.bin")) == content);

    // The peers that read the method give the same content from the same archive: 7-Zip reads all
    // three. Known faults of the installed peers are left out: 7-Zip 26 calls liblzma's stream of
    // empty content (32 bytes, which xz -t passes) "data after the end of the payload data";
    // bsdtar 3.6.2 reads Zstandard and xz, not Deflate64, fails AES over either ("xz unknown
    // error 7", "Unknown frame descriptor"), and after writing the whole content of a larger
    // Zstandard entry reports "Truncated zstd file body" (the zstd tool's own streams too).
    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (!sevenZip.isEmpty() && !(method.method == 95 && content.isEmpty())) {
        QStringList args{QStringLiteral("x"), QStringLiteral("-so")};
        if (aes)
            args << QStringLiteral("-p") + Password;
        r = testsupport::runTool(sevenZip, args << path);
        EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
        EXPECT_TRUE(r.out == content) << "7-Zip reads " << r.out.size() << " bytes";
    }
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (!unzip.isEmpty() && method.method == 9 && !aes) { // unzip 6.0 reads Deflate64, no AES
        r = testsupport::runTool(unzip, {QStringLiteral("-p"), path});
        EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
        EXPECT_TRUE(r.out == content) << "unzip reads " << r.out.size() << " bytes";
    }
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    if (!bsdtar.isEmpty() && method.method != 9 && !aes) {
        r = testsupport::runTool(bsdtar, {QStringLiteral("-xOf"), path});
        if (method.method == 95)
            EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
        EXPECT_TRUE(r.out == content) << "bsdtar reads " << r.out.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReadMethods,
                         ::testing::Combine(::testing::ValuesIn(Methods), ::testing::ValuesIn(Contents),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    (std::get<2>(info.param) ? "_aes" : "_plain");
                         });

// ---------------------------------------------------------------------------------------------
// Damaged streams, and streams asking for more memory than the decoders allow.

QByteArray text() { return testsupport::makeBytes(100000, "text", 7); }

// A deflate stream of literals only (zlib's Huffman-only strategy) is a Deflate64 stream too.
QByteArray literalsOnly(const QByteArray& content)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY), Z_OK);
    QByteArray out(int(deflateBound(&z, uLong(content.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray flipped(QByteArray bytes, int at)
{
    bytes[at] = char(bytes[at] ^ 0x5A);
    return bytes;
}

// A frame of "hello" as one raw block, with a window of 2^28 bytes (no content size).
QByteArray zstdFrameWithWindow28() { return QByteArray("\x28\xB5\x2F\xFD\x00\x90\x29\x00\x00hello", 14); }

// liblzma's stream of content with its block header's dictionary size made 256 MiB (and its
// CRC-32 made again to match).
QByteArray xzWithDictionary256MiB(const QByteArray& content)
{
    QByteArray s = xzOf(content, 0);
    const int header = 12;
    const int length = (static_cast<unsigned char>(s[header]) + 1) * 4;
    const unsigned char flags = static_cast<unsigned char>(s[header + 1]);
    int at = header + 2;
    for (int field : {0x40, 0x80}) {
        if (flags & field) {
            while (static_cast<unsigned char>(s[at]) & 0x80)
                ++at;
            ++at;
        }
    }
    EXPECT_EQ(static_cast<unsigned char>(s[at]), 0x21) << "the LZMA2 filter";
    EXPECT_EQ(s[at + 1], char(1));
    s[at + 2] = char(32); // 2^(32 / 2 + 12)
    const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef*>(s.constData() + header), uInt(length - 4)));
    for (int i = 0; i < 4; ++i)
        s[header + length - 4 + i] = char(crc >> (8 * i));
    return s;
}

// A fixed block: the literal "a", then 3 bytes from 2 back.
QByteArray deflate64BeforeTheStart()
{
    // BFINAL 1, BTYPE 01; 'a' = 0x91 (8 bits); length 3 = code 257 (0000001); distance 2 =
    // code 1 (00001); end of block (0000000). Huffman codes go most significant bit first.
    quint64 acc = 0;
    int n = 0;
    auto put = [&](quint32 v, int count, bool msbFirst) {
        for (int i = 0; i < count; ++i) {
            const quint32 bit = msbFirst ? (v >> (count - 1 - i)) & 1 : (v >> i) & 1;
            acc |= quint64(bit) << n++;
        }
    };
    put(1, 1, false);
    put(1, 2, false);
    put(0x91, 8, true);
    put(1, 7, true);
    put(1, 5, true);
    put(0, 7, true);
    QByteArray out;
    for (int i = 0; i < (n + 7) / 8; ++i)
        out += char(acc >> (8 * i));
    return out;
}

struct DamageRow {
    const char* name;
    int method;
    QByteArray (*content)();
    QByteArray (*stream)(const QByteArray& content);
    int kind;
    const char* words;
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

const DamageRow DamageRows[] = {
    {"deflate64_cut_short", 9, text, [](const QByteArray& c) { const QByteArray s = literalsOnly(c); return s.left(s.size() / 2); },
     JOVZIP_ERROR_DATA_DAMAGED, "the stored data ends before its stream does"},
    {"deflate64_reserved_block_type", 9, text, [](const QByteArray& c) { QByteArray s = literalsOnly(c); s[0] = char(s[0] | 6); return s; },
     JOVZIP_ERROR_DATA_DAMAGED, "a block of the reserved type 3"},
    {"deflate64_distance_before_the_start", 9, [] { return QByteArray("aaaa"); },
     [](const QByteArray&) { return deflate64BeforeTheStart(); }, JOVZIP_ERROR_DATA_DAMAGED,
     "refers back before the start of the content"},
    {"zstd_byte_flipped", 93, text, [](const QByteArray& c) { const QByteArray s = zstdOf(c); return flipped(s, s.size() / 2); },
     JOVZIP_ERROR_DATA_DAMAGED, "Zstandard data"},
    {"zstd_checksum_wrong", 93, text, [](const QByteArray& c) { const QByteArray s = zstdOf(c); return flipped(s, s.size() - 1); },
     JOVZIP_ERROR_DATA_DAMAGED, "the checksum of the Zstandard data does not match"},
    {"zstd_not_zstd", 93, text, [](const QByteArray& c) { return flipped(zstdOf(c), 0); }, JOVZIP_ERROR_DATA_DAMAGED,
     "it is not Zstandard data"},
    {"zstd_cut_short", 93, text, [](const QByteArray& c) { const QByteArray s = zstdOf(c); return s.left(s.size() / 2); },
     JOVZIP_ERROR_DATA_DAMAGED, "the stored data ends before its stream does"},
    {"zstd_window_beyond_128MiB", 93, [] { return QByteArray("hello"); },
     [](const QByteArray&) { return zstdFrameWithWindow28(); }, JOVZIP_ERROR_OUT_OF_MEMORY, "268435456 bytes"},
    {"xz_byte_flipped", 95, text, [](const QByteArray& c) { const QByteArray s = xzOf(c); return flipped(s, s.size() / 2); },
     JOVZIP_ERROR_DATA_DAMAGED, "the xz data is damaged"},
    {"xz_not_xz", 95, text, [](const QByteArray& c) { return flipped(xzOf(c), 1); }, JOVZIP_ERROR_DATA_DAMAGED,
     "it is not xz data"},
    {"xz_cut_short", 95, text, [](const QByteArray& c) { const QByteArray s = xzOf(c); return s.left(s.size() / 2); },
     JOVZIP_ERROR_DATA_DAMAGED, "the stored data ends before its stream does"},
    {"xz_dictionary_beyond_128MiB", 95, text, xzWithDictionary256MiB, JOVZIP_ERROR_OUT_OF_MEMORY, "bytes could not be had"},
};

class DamagedMethods : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamagedMethods, FailWithTheirCause)
{
    const DamageRow& row = GetParam();
    const QByteArray content = row.content();
    const QByteArray zip = archiveOf(row.method, content, row.stream(content), false);
    JOVZipFile archive = testsupport::loadedFromBytes(zip);
    QByteArray out;
    const testsupport::Outcome o = testsupport::outcomeOf([&] { archive.extractToString(QStringLiteral("entry.bin"), &out); });
    EXPECT_EQ(o.kind, row.kind) << o.message.toStdString();
    EXPECT_TRUE(o.message.contains(QLatin1String(row.words))) << o.message.toStdString();
    EXPECT_TRUE(o.message.contains(QLatin1String("entry.bin"))) << o.message.toStdString();
    if (row.kind == JOVZIP_ERROR_OUT_OF_MEMORY) {
        // The amount named is what the stream asks for: beyond the 128 MiB limit.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+) bytes")).match(o.message);
        ASSERT_TRUE(m.hasMatch()) << o.message.toStdString();
        EXPECT_GE(m.captured(1).toLongLong(), qint64(256) << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedMethods, ::testing::ValuesIn(DamageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool reports a damaged entry of these methods, extracts the others, and exits 1.
TEST(DamagedMethodsTool, TestAndExtractNameTheDamagedEntry)
{
    const QByteArray content = text();
    rawzip::Entry damaged = rawzip::describing("damaged.txt", content, flipped(xzOf(content), 200));
    damaged.method = 95;
    rawzip::Entry sound = rawzip::describing("sound.txt", content, zstdOf(content));
    sound.method = 93;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.zip"));
    testsupport::writeFile(path, rawzip::archive({damaged, sound}));
    testsupport::ToolResult r = testsupport::runTool(jovzipTool(), {QStringLiteral("test"), path});
    EXPECT_EQ(r.exitCode, 1) << testsupport::describe(r);
    EXPECT_TRUE((r.out + r.err).contains("damaged.txt")) << testsupport::describe(r);
    const QString out = dir.filePath(QStringLiteral("out"));
    r = testsupport::runTool(jovzipTool(), {QStringLiteral("extract"), path, out});
    EXPECT_EQ(r.exitCode, 1) << testsupport::describe(r);
    EXPECT_TRUE((r.out + r.err).contains("the xz data is damaged")) << testsupport::describe(r);
    EXPECT_TRUE(testsupport::readFile(out + QStringLiteral("/sound.txt")) == content);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/damaged.txt")));
}

// Zstandard content split over several frames, with a skippable frame among them, as a
// multi-threaded writer may leave it.
TEST(ZstdFrames, ContentOverSeveralFramesReadsWhole)
{
    const QByteArray content = testsupport::makeBytes(300000, "mixed", 4);
    const QByteArray skippable = QByteArray("\x50\x2A\x4D\x18\x03\x00\x00\x00" "abc", 11);
    const QByteArray stream = zstdOf(content.left(100000)) + skippable + zstdOf(content.mid(100000, 150000)) +
                              zstdOf(content.mid(250000));
    rawzip::Entry e = rawzip::describing("entry.bin", content, stream);
    e.method = 93;
    JOVZipFile archive = testsupport::loadedFromBytes(rawzip::archive({e}));
    EXPECT_TRUE(testsupport::extractedBytes(archive, QStringLiteral("entry.bin")) == content);
}

// 7-Zip's own archives of Deflate64 and xz, plain and AES-256: the library reads what 7-Zip wrote.
class SevenZipArchives : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(SevenZipArchives, ReadAsWritten)
{
    REQUIRE_TOOL(sevenZip, "7zz");
    const QString method = QLatin1String(std::get<0>(GetParam()));
    const bool aes = std::get<1>(GetParam());
    QTemporaryDir dir;
    const QByteArray big = testsupport::makeBytes(500000, "mixed", 5);
    const QByteArray small = testsupport::makeBytes(3000, "text", 6);
    testsupport::writeFile(dir.filePath(QStringLiteral("big.bin")), big);
    testsupport::writeFile(dir.filePath(QStringLiteral("small.txt")), small);
    const QString zip = dir.filePath(QStringLiteral("7zz.zip"));
    QStringList args{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=") + method};
    if (aes)
        args << QStringLiteral("-mem=AES256") << QStringLiteral("-p") + Password;
    const testsupport::ToolResult r =
        testsupport::runTool(sevenZip, args << zip << QStringLiteral("big.bin") << QStringLiteral("small.txt"), dir.path());
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    const codecsupport::StoredEntry first = codecsupport::firstStoredEntry(testsupport::readFile(zip));
    EXPECT_EQ(first.method, aes ? 99 : (method == QLatin1String("xz") ? 95 : 9));
    JOVZipFile archive = loadZipFileSPtr(zip, aes ? Password : QString());
    EXPECT_TRUE(testsupport::extractedBytes(archive, QStringLiteral("big.bin")) == big);
    EXPECT_TRUE(testsupport::extractedBytes(archive, QStringLiteral("small.txt")) == small);
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipArchives,
                         ::testing::Combine(::testing::Values("Deflate64", "xz"), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_aes" : "_plain");
                         });

} // namespace

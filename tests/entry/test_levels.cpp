// How new content is written under the caller's control: the method and level of the archive or
// of an entry, content stored when compressing it does not pay (or by its name's suffix), the
// stream writer's choice, and a stored first entry without extra field (EPUB, OpenDocument).
#include "lebytes.h"
#include "testsupport.h"
#include "codec/DeflateChoice.h"
#include "codec/WholeDeflater.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <memory>

using lebytes::u16;
using lebytes::u32;
using testsupport::kindOf;

namespace {

// What a saved archive's first local header says.
struct Header {
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
};

Header firstHeader(const QByteArray& zip)
{
    Header h;
    h.versionNeeded = u16(zip, 4);
    h.flags = u16(zip, 6);
    h.method = u16(zip, 8);
    h.compressedSize = u32(zip, 18);
    h.size = u32(zip, 22);
    return h;
}

QByteArray contentOf(const char* kind, qint64 size) { return testsupport::makeBytes(size, kind, quint32(size) + 7); }

// Real text of size bytes: the C++ headers g++ installs (synthetic text of words drawn at random
// is no guide to levels: there libdeflate 5 makes 1 % more than libdeflate 4). Empty without them.
QByteArray realText(qint64 size)
{
    QByteArray all;
    const QDir headers(QStringLiteral("/usr/include/c++/12/bits"));
    for (const QFileInfo& f : headers.entryInfoList({QStringLiteral("*.h")}, QDir::Files, QDir::Name)) {
        all += testsupport::readFile(f.filePath());
        if (all.size() >= size)
            return all.left(static_cast<int>(size));
    }
    return QByteArray();
}

// ---------------------------------------------------------------------------------------------
// method x level x content kind

struct Kind {
    const char* name;
    const char* kind;
    qint64 size;
    bool shrinks; // every method makes it smaller
};

const Kind Kinds[] = {
    {"text", "text", 100000, true},
    {"random", "random", 100000, false},
    {"empty", "text", 0, false},
    {"one_byte", "text", 1, false},
    {"text_2MiB_less_1KiB", "text", (2 << 20) - 1024, true}, // compressed whole
    {"text_2MiB_and_1KiB", "text", (2 << 20) + 1024, true},  // streamed
    {"random_2MiB_and_1KiB", "random", (2 << 20) + 1024, false}, // streamed, then stored
};

struct Setting {
    int method;
    int level;
};

const Setting Settings[] = {{0, 6}, {8, 1}, {8, 6}, {8, 9}, {14, 1}, {14, 6}, {14, 9}, {15, 6}};

class MethodLevelKind : public testing::TestWithParam<std::tuple<Setting, Kind>> {};

TEST_P(MethodLevelKind, RecordsTheMethodThatPaysAndReadsBack)
{
    const Setting s = std::get<0>(GetParam());
    const Kind k = std::get<1>(GetParam());
    const QByteArray content = contentOf(k.kind, k.size);
    JOVZipFile zip = createZipFileSPtr(QString());
    zip.setCompressionMethod(s.method);
    zip.setCompressionLevel(s.level);
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    EXPECT_EQ(entry.compressionLevel(), s.level);
    QByteArray copy = content;
    entry.setData(copy);
    const QByteArray saved = testsupport::savedBytes(zip);
    const Header h = firstHeader(saved);

    const bool stored = s.method == 0 || !k.shrinks;
    EXPECT_EQ(h.method, stored ? 0 : s.method);
    EXPECT_EQ(entry.compressionMethod(), h.method);
    EXPECT_EQ(h.size, quint32(k.size));
    if (stored) {
        EXPECT_EQ(h.compressedSize, quint32(k.size)) << "stored is the content, no larger";
        EXPECT_EQ(h.flags & 6, 0);
    } else {
        EXPECT_LT(h.compressedSize, quint32(k.size));
    }
    if (h.method == 8)
        EXPECT_EQ(h.flags & 6, s.level == 1 ? 4 : s.level == 9 ? 2 : 0) << "Info-ZIP's level bits";
    if (h.method == 14) {
        EXPECT_EQ(h.flags & 2, 2) << "the end marker";
        EXPECT_EQ(h.versionNeeded, 63);
    } else {
        EXPECT_EQ(h.versionNeeded, 20);
    }

    JOVZipFile back = testsupport::loadedFromBytes(saved);
    QByteArray out;
    back.extractToString(QStringLiteral("e"), &out);
    EXPECT_TRUE(out == content);
}

INSTANTIATE_TEST_SUITE_P(Table, MethodLevelKind, testing::Combine(testing::ValuesIn(Settings), testing::ValuesIn(Kinds)),
                         [](const testing::TestParamInfo<std::tuple<Setting, Kind>>& info) {
                             const Setting s = std::get<0>(info.param);
                             return "m" + std::to_string(s.method) + "_level" + std::to_string(s.level) + "_" +
                                    std::get<1>(info.param).name;
                         });

qint64 compressedAt(int method, int level, const QByteArray& content)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    entry.setCompression(method, level);
    QByteArray copy = content;
    entry.setData(copy);
    EXPECT_EQ(entry.compressionMethod(), method);
    return entry.compressedSize64();
}

// On text a higher level never makes more, compressed whole or streamed.
TEST(Levels, HigherLevelsMakeNoMoreOnText)
{
    for (const qint64 size : {qint64(300000), qint64(3 << 20)}) {
        SCOPED_TRACE(size);
        const QByteArray text = realText(size);
        if (text.isEmpty())
            GTEST_SKIP() << "no /usr/include/c++/12/bits headers to read";
        qint64 previous = -1;
        for (int level = 1; level <= 9; ++level) {
            const qint64 n = compressedAt(8, level, text);
            if (previous >= 0)
                EXPECT_LE(n, previous) << "deflate level " << level;
            previous = n;
        }
        const qint64 lzma1 = compressedAt(14, 1, text), lzma5 = compressedAt(14, 5, text), lzma9 = compressedAt(14, 9, text);
        EXPECT_LE(lzma5, lzma1);
        EXPECT_LE(lzma9, lzma5);
        EXPECT_LT(lzma9, previous) << "LZMA makes less than deflate at its maximum";
    }
}

// ---------------------------------------------------------------------------------------------
// The archive's settings

TEST(ArchiveCompression, DefaultsAndTheirLimits)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    EXPECT_EQ(zip.compressionMethod(), 8);
    EXPECT_EQ(zip.compressionLevel(), 6);
    EXPECT_EQ(zip.level(), zclNormal);
    EXPECT_TRUE(zip.storesIncompressible());
    EXPECT_TRUE(zip.storedSuffixes().isEmpty());
    EXPECT_FALSE(zip.overwritesDuplicates());

    // setLevel takes effect: three of the nine levels.
    zip.setLevel(zclFast);
    EXPECT_EQ(zip.compressionLevel(), 1);
    EXPECT_EQ(zip.level(), zclFast);
    zip.setLevel(zclMaximum);
    EXPECT_EQ(zip.compressionLevel(), 9);
    EXPECT_EQ(zip.level(), zclMaximum);
    zip.setCompressionLevel(4);
    EXPECT_EQ(zip.level(), zclNormal);
    zip.setLevel(zclOther); // no level of its own: nothing changes
    EXPECT_EQ(zip.compressionLevel(), 4);
    zip.setCompressionMethod(14);
    EXPECT_EQ(zip.level(), zclOther);

    // What the library cannot write is refused before anything changes.
    for (const int method : {1, 9, 12, 93, 95, 98, 99, -1})
        EXPECT_EQ(kindOf([&] { zip.setCompressionMethod(method); }), JOVZIP_ERROR_UNKNOWN_METHOD) << method;
    EXPECT_EQ(zip.compressionMethod(), 14);
    for (const int level : {0, 10, -1})
        EXPECT_EQ(kindOf([&] { zip.setCompressionLevel(level); }), JOVZIP_ERROR_INVALID_ARGUMENT) << level;
    EXPECT_EQ(kindOf([&] { zip.setLevel(static_cast<JOVZipCompressionLevel>(7)); }), JOVZIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zip.compressionLevel(), 4);
}

// The same bytes the library wrote before levels took effect, at the default settings and at
// zclNormal: libdeflate 6 whole, zlib 6 streamed.
TEST(ArchiveCompression, TheDefaultLevelKeepsItsBytes)
{
    const QByteArray text = contentOf("text", 200000);
    qint64 sizes[3];
    for (int i = 0; i < 3; ++i) {
        JOVZipFile zip = createZipFileSPtr(QString());
        if (i == 1)
            zip.setLevel(zclNormal);
        if (i == 2)
            zip.setCompressionLevel(6);
        QByteArray copy = text;
        zip.add(QStringLiteral("e")).setData(copy);
        sizes[i] = zip.items(0).compressedSize64();
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_EQ(sizes[0], sizes[2]);
    std::unique_ptr<jovzip::WholeDeflater> libdeflate6 = jovzip::makeWholeDeflater(6);
    QByteArray out(static_cast<int>(libdeflate6->bound(text.size())), '\0');
    EXPECT_EQ(sizes[0], libdeflate6->compress(text.constData(), text.size(), out.data(), out.size()));
}

// An entry's own method and level win over the archive's; -1 gives the archive's back. A
// method or level it cannot have is refused and the entry keeps what it asked for.
TEST(EntryCompression, TheEntrysOwnWinsOverTheArchives)
{
    const QByteArray text = contentOf("text", 50000);
    JOVZipFile zip = createZipFileSPtr(QString());
    zip.setCompressionMethod(14);
    JOVZipFileEntry a = zip.add(QStringLiteral("a.txt"));
    a.setCompression(0, -1);
    EXPECT_EQ(kindOf([&] { a.setCompression(12, -1); }), JOVZIP_ERROR_UNKNOWN_METHOD);
    EXPECT_EQ(kindOf([&] { a.setCompression(8, 10); }), JOVZIP_ERROR_INVALID_ARGUMENT);
    QByteArray copy = text;
    a.setData(copy);
    EXPECT_EQ(a.compressionMethod(), 0);
    a.setCompression(8, 9);
    EXPECT_EQ(a.compressionLevel(), 9);
    EXPECT_EQ(a.compressionMethod(), 0) << "the content it has stays as it is";
    a.setData(copy);
    EXPECT_EQ(a.compressionMethod(), 8);
    a.setCompression(-1, -1);
    EXPECT_EQ(a.compressionLevel(), 6);
    a.setData(copy);
    EXPECT_EQ(a.compressionMethod(), 14);

    // A loaded entry keeps its own method; the archive's level applies to it.
    JOVZipFile again = testsupport::loadedFromBytes(testsupport::savedBytes(zip));
    again.setCompressionMethod(0);
    again.setCompressionLevel(1);
    JOVZipFileEntry loaded = again.items(0);
    loaded.setData(copy);
    EXPECT_EQ(loaded.compressionMethod(), 14);
    JOVZipFileEntry made = again.add(QStringLiteral("b.txt"));
    made.setData(copy);
    EXPECT_EQ(made.compressionMethod(), 0) << "an entry the archive made takes its method";
}

// Content that does not shrink is stored; with the setting off it keeps the method, larger.
TEST(StoringIncompressible, TheSettingTurnsItOff)
{
    const QByteArray random = contentOf("random", 300000);
    for (const bool storing : {true, false}) {
        JOVZipFile zip = createZipFileSPtr(QString());
        zip.setStoresIncompressible(storing);
        QByteArray copy = random;
        JOVZipFileEntry e = zip.add(QStringLiteral("r.bin"));
        e.setData(copy);
        EXPECT_EQ(e.compressionMethod(), storing ? 0 : 8);
        if (storing)
            EXPECT_EQ(e.compressedSize64(), random.size());
        else
            EXPECT_GT(e.compressedSize64(), random.size());
    }
}

// Names with a suffix of the list are stored without trying, case ignored; an entry that asks
// for a method of its own is compressed all the same.
TEST(StoringIncompressible, StoredSuffixesAreNotCompressed)
{
    const QByteArray text = contentOf("text", 50000);
    JOVZipFile zip = createZipFileSPtr(QString());
    zip.setStoredSuffixes({QStringLiteral(".gz"), QStringLiteral(".JPG")});
    EXPECT_EQ(zip.storedSuffixes(), QStringList({QStringLiteral(".gz"), QStringLiteral(".JPG")}));
    const struct {
        const char* name;
        int own;
        int method;
    } rows[] = {{"a.tar.GZ", -1, 0}, {"b.jpg", -1, 0}, {"c.txt", -1, 8}, {"gz", -1, 8}, {"d.gz", 8, 8}};
    for (const auto& row : rows) {
        JOVZipFileEntry e = zip.add(QString::fromLatin1(row.name));
        e.setCompression(row.own, -1);
        QByteArray copy = text;
        e.setData(copy);
        EXPECT_EQ(e.compressionMethod(), row.method) << row.name;
    }
}

// The stream writer: up to 2 MiB as setData; beyond, content whose first 2 MiB do not shrink is
// stored, and the rest of it cannot change that (nor make content that does shrink stored).
TEST(StoringIncompressible, TheStreamWriterDecidesByItsFirstPart)
{
    const qint64 part = 2 << 20;
    const struct {
        const char* name;
        QByteArray content;
        int method;
    } rows[] = {
        {"random", contentOf("random", 3 * part), 0},
        {"text", contentOf("text", 3 * part), 8},
        {"text_then_random", contentOf("text", part + 100) + contentOf("random", 2 * part), 8},
        {"random_then_text", contentOf("random", part + 100) + contentOf("text", 2 * part), 0},
        {"small_random", contentOf("random", 1000), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const int method : {8, 14}) {
            if (method == 14 && &row != &rows[0] && &row != &rows[2]) // LZMA takes its time
                continue;
            JOVZipFile zip = createZipFileSPtr(QString());
            zip.setCompressionMethod(method);
            JOVZipFileEntry e = zip.add(QStringLiteral("s"));
            {
                std::unique_ptr<JOVZipEntryWriter> writer(e.openWriteStream());
                for (qint64 at = 0; at < row.content.size(); at += 100000)
                    writer->write(row.content.constData() + at, qMin<qint64>(100000, row.content.size() - at));
                ASSERT_TRUE(writer->commit()) << writer->errorString().toStdString();
            }
            EXPECT_EQ(e.compressionMethod(), row.method == 0 ? 0 : method);
            QByteArray out;
            testsupport::loadedFromBytes(testsupport::savedBytes(zip)).extractToString(QStringLiteral("s"), &out);
            EXPECT_TRUE(out == row.content);
        }
    }
}

// An EPUB's or OpenDocument file's first entry: mimetype, stored, no extra field, so that its
// name stands at offset 30 and its content right after it.
TEST(EntryCompression, AStoredFirstEntryWithoutExtraField)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry mimetype = zip.add(QStringLiteral("mimetype"));
    mimetype.setCompression(0);
    QByteArray type("application/epub+zip");
    mimetype.setData(type);
    QByteArray chapter = contentOf("text", 20000);
    zip.add(QStringLiteral("OEBPS/chapter1.xhtml")).setData(chapter);
    const QByteArray epub = testsupport::savedBytes(zip);
    EXPECT_EQ(u32(epub, 0), 0x04034b50u);
    EXPECT_EQ(u16(epub, 8), 0) << "stored";
    EXPECT_EQ(u16(epub, 6) & 8, 0) << "no data descriptor";
    EXPECT_EQ(u16(epub, 26), 8);
    EXPECT_EQ(u16(epub, 28), 0) << "no extra field";
    EXPECT_EQ(epub.mid(30, 8), QByteArray("mimetype"));
    EXPECT_EQ(epub.mid(38, type.size()), type);
    EXPECT_EQ(u32(epub, 18), quint32(type.size()));
    EXPECT_EQ(u16(epub, 38 + type.size() + 8), 8) << "the chapter is deflated";
}

// Archives at every level are the same at any thread count: whole-entry compressors (ISA-L at
// level 1, libdeflate 12 at 9) see each entry whole, whatever thread takes it.
TEST(Levels, TheSameArchiveAtAnyThreadCount)
{
    QTemporaryDir dir;
    for (int i = 0; i < 24; ++i)
        testsupport::writeFile(dir.filePath(QStringLiteral("f%1.bin").arg(i)),
                               contentOf(i % 3 ? "text" : "random", 20000 + i * 20000));
    for (const int level : {1, 9}) {
        QByteArray first;
        for (const int threads : {1, 4}) {
            const testsupport::EntryThreads entryThreads(threads);
            JOVZipFile zip = createZipFileSPtr(QString());
            zip.setCompressionLevel(level);
            zip.addFiles(dir.path(), QString(), true, QString(), 0);
            const QByteArray bytes = testsupport::savedBytes(zip);
            if (first.isEmpty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << "level " << level << ", " << threads << " threads";
        }
    }
}

} // namespace

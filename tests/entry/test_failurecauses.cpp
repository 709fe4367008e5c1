// Failures named by their cause: content shorter or longer than recorded, stored data that cannot
// be decoded, memory that cannot be had, content too large for a byte array; each with its own
// kind, and the CRC-32 message kept for a CRC that does not match.
#include "codec/ZlibStream.h"
#include "codecsupport.h"
#include "lebytes.h"
#include "rawzip.h"
#include "testsupport.h"
#include "api/JOVZipInternal.h"
#include <JovLzmaLib.h>
#include <jovzip/jovzip.h>
#include <QtCore/QTemporaryDir>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <vector>

using testsupport::Outcome;
using testsupport::outcomeOf;

namespace {

const QByteArray Content = testsupport::makeBytes(200000, "text", 17);

// The stored bytes, flags and method of content compressed by method: this library's for 0, 8
// and 15; Python's fixtures (text.txt, whatever its content) for 12 and 14. *content receives
// the content.
rawzip::Entry entryOf(int method, QByteArray* content)
{
    if (method == 12 || method == 14) {
        const char* fixture = method == 12 ? "peers/python_bzip2.zip" : "peers/python_lzma.zip";
        JOVZipFile zip = loadZipFileSPtr(testsupport::dataPath(QString::fromLatin1(fixture)), QString());
        zip.extractToString(QStringLiteral("text.txt"), content);
        const codecsupport::StoredEntry stored =
            codecsupport::firstStoredEntry(testsupport::readFile(testsupport::dataPath(QString::fromLatin1(fixture))));
        rawzip::Entry e = rawzip::describing("e", *content, stored.stored);
        e.method = stored.method;
        e.flags = stored.flags;
        return e;
    }
    *content = Content;
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    jovzip::setEntryMethod(*entry, method);
    QByteArray copy = *content;
    entry.setData(copy);
    const codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(testsupport::savedBytes(zip));
    rawzip::Entry e = rawzip::describing("e", *content, stored.stored);
    e.method = stored.method;
    e.flags = stored.flags;
    return e;
}

enum class Defect {
    RecordsOneMore,  // the records give one byte more than the content has
    RecordsOneLess,  // one byte less
    CutInHalf,       // the stored bytes end half way (the records say so)
    CrcOff,          // the recorded CRC-32 is another
};

struct Row {
    const char* name;
    int method;
    Defect defect;
    int kind;
};

class FailureCause : public testing::TestWithParam<Row> {};

TEST_P(FailureCause, IsNamedByItsKind)
{
    const Row row = GetParam();
    QByteArray content;
    rawzip::Entry e = entryOf(row.method, &content);
    switch (row.defect) {
    case Defect::RecordsOneMore:
        e.uncompressedSize += 1;
        break;
    case Defect::RecordsOneLess:
        e.uncompressedSize -= 1;
        break;
    case Defect::CutInHalf:
        e.stored = e.stored.left(e.stored.size() / 2);
        break;
    case Defect::CrcOff:
        e.crc ^= 0x10;
        break;
    }
    const QByteArray zip = rawzip::archive({e});
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "read in place" : "loaded from a device");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a.zip"));
        testsupport::writeFile(file, zip);
        JOVZipFile archive = inPlace ? loadZipFileSPtr(file, QString()) : testsupport::loadedFromBytes(zip);
        QByteArray out("stale");
        const Outcome o = outcomeOf([&] { archive.extractToString(QStringLiteral("e"), &out); });
        EXPECT_EQ(o.kind, row.kind) << describe(o);
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(o.message.contains(QStringLiteral("e"))) << o.message.toStdString();
        if (row.kind == JOVZIP_ERROR_CONTENT_SIZE_MISMATCH) // both sizes named
            EXPECT_TRUE(o.message.contains(QString::number(e.uncompressedSize))) << o.message.toStdString();
        // The same through a file, a test run and the stream reader.
        EXPECT_EQ(testsupport::kindOf([&] { archive.items(0).saveToFile(dir.filePath(QStringLiteral("o"))); }),
                  row.kind);
        QList<JOVException> failures;
        EXPECT_EQ(archive.testEntries(&failures), 0);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.first().kind, row.kind);
        std::unique_ptr<JOVZipEntryReader> reader(archive.items(0).openReadStream());
        reader->readAll();
        EXPECT_EQ(reader->failure().kind, row.kind) << reader->failure().message.toStdString();
    }
}

constexpr int Size = JOVZIP_ERROR_CONTENT_SIZE_MISMATCH;
constexpr int Damaged = JOVZIP_ERROR_DATA_DAMAGED;
constexpr int Crc = JOVZIP_ERROR_CRC32_CHECK;

const Row Rows[] = {
    {"StoredShorter", 0, Defect::RecordsOneMore, Size},
    {"StoredLonger", 0, Defect::RecordsOneLess, Size},
    {"StoredCrc", 0, Defect::CrcOff, Crc},
    {"DeflateShorter", 8, Defect::RecordsOneMore, Size},
    {"DeflateLonger", 8, Defect::RecordsOneLess, Size},
    {"DeflateCut", 8, Defect::CutInHalf, Damaged},
    {"DeflateCrc", 8, Defect::CrcOff, Crc},
    {"Bzip2Shorter", 12, Defect::RecordsOneMore, Size},
    {"Bzip2Longer", 12, Defect::RecordsOneLess, Size},
    {"Bzip2Cut", 12, Defect::CutInHalf, Damaged},
    {"Bzip2Crc", 12, Defect::CrcOff, Crc},
    // Python writes the end marker: one byte more is a marker before the recorded size, one less
    // data past it where the marker belongs.
    {"ZipLzmaShorter", 14, Defect::RecordsOneMore, Size},
    {"ZipLzmaLonger", 14, Defect::RecordsOneLess, Size},
    {"ZipLzmaCut", 14, Defect::CutInHalf, Damaged},
    {"ZipLzmaCrc", 14, Defect::CrcOff, Crc},
    // Blocks of this library's LZMA: each block is offered exactly what the records say it
    // yields, so a last block asked for one byte more cannot be decoded, and the walk ends at the
    // recorded size, so a content one byte longer shows as a CRC-32 of other content.
    {"LzmaBlocksShorter", 15, Defect::RecordsOneMore, Damaged},
    {"LzmaBlocksLonger", 15, Defect::RecordsOneLess, Crc},
    {"LzmaBlocksCut", 15, Defect::CutInHalf, Damaged},
};

INSTANTIATE_TEST_SUITE_P(MethodsAndDefects, FailureCause, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// An AES entry too short to hold its salt, verifier and code is damaged data, not a password.
TEST(FailureCauseAes, TooShortForItsHeaderIsDamagedData)
{
    JOVZipFile zip = createZipFileSPtr(QStringLiteral("pw"));
    zip.setEncryption(zeAes256);
    QByteArray content("some content");
    zip.add(QStringLiteral("e")).setData(content);
    const QByteArray saved = testsupport::savedBytes(zip);
    codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(saved);
    rawzip::Entry e;
    e.name = "e";
    e.method = 99;
    e.flags = stored.flags;
    e.stored = stored.stored.left(20); // shorter than 16 + 2 + 10
    e.uncompressedSize = stored.uncompressedSize;
    const int extraLength = int(lebytes::u16(saved, 28));
    e.extra = saved.mid(30 + int(lebytes::u16(saved, 26)), extraLength);
    JOVZipFile archive = testsupport::loadedFromBytes(rawzip::archive({e}), QStringLiteral("pw"));
    QByteArray out;
    const Outcome o = outcomeOf([&] { archive.extractToString(QStringLiteral("e"), &out); });
    EXPECT_EQ(o.kind, JOVZIP_ERROR_DATA_DAMAGED) << describe(o);
}

// The records alone show that the content cannot fit a QByteArray: refused before anything is
// decoded (Qt 5; Qt 6's byte arrays hold it, and the lie is found as the size mismatch it is).
TEST(FailureCauseTooLarge, ContentBeyondAByteArrayIsRefusedUpFront)
{
    rawzip::Entry e = rawzip::describing("e", "abc", rawzip::rawDeflate("abc"));
    e.uncompressedSize = 0xC0000000u;
    JOVZipFile archive = testsupport::loadedFromBytes(rawzip::archive({e}));
    QByteArray out("stale");
    const Outcome o = outcomeOf([&] { archive.extractToString(QStringLiteral("e"), &out); });
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    EXPECT_EQ(o.kind, JOVZIP_ERROR_VALUE_TOO_LARGE) << describe(o);
    EXPECT_TRUE(o.message.contains(QStringLiteral("openReadStream"))) << o.message.toStdString();
#else
    EXPECT_EQ(o.kind, JOVZIP_ERROR_CONTENT_SIZE_MISMATCH) << describe(o);
#endif
    EXPECT_TRUE(out.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Memory that cannot be had, under an address-space limit in a forked child.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// The address space in use now, from /proc/self/statm.
qint64 addressSpace()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    if (!f || std::fscanf(f, "%ld", &pages) != 1)
        pages = 0;
    if (f)
        std::fclose(f);
    return qint64(pages) * sysconf(_SC_PAGESIZE);
}

// Runs body in a child whose address space may grow by room bytes; returns the kind and message
// body's failure had (or "none").
std::string kindUnderLimit(qint64 room, const std::function<void()>& body)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const rlim_t limit = rlim_t(addressSpace() + room);
        const struct rlimit r = {limit, limit};
        setrlimit(RLIMIT_AS, &r);
        std::string text = "none";
        try {
            body();
        } catch (const JOVException& e) {
            text = std::to_string(e.kind) + " " + e.message.toStdString();
        } catch (const std::bad_alloc&) {
            text = "std::bad_alloc escaped";
        }
        if (write(pipeEnds[1], text.data(), text.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "the child died";
    return text;
}

// A zip LZMA entry (no end marker) of 64 MiB of zeros whose properties ask for a 2 GiB
// dictionary: the decoder wants as much dictionary as the content, which is not there to have.
TEST(FailureCauseMemory, AnLzmaDictionaryThatCannotBeHad)
{
    const QByteArray content(64 << 20, '\0');
    std::vector<unsigned char> packed(1 << 20);
    size_t packedLength = packed.size();
    unsigned char props[5];
    size_t propsSize = sizeof props;
    ASSERT_EQ(LzmaCompress(packed.data(), &packedLength, reinterpret_cast<const unsigned char*>(content.constData()),
                           size_t(content.size()), props, &propsSize, 5, 1 << 20, 3, 0, 2, 32, 1),
              0);
    props[1] = props[2] = props[3] = 0;
    props[4] = 0x80; // 2 GiB
    QByteArray stored("\x10\x02\x05\x00", 4);
    stored.append(reinterpret_cast<const char*>(props), 5);
    stored.append(reinterpret_cast<const char*>(packed.data()), int(packedLength));
    rawzip::Entry e = rawzip::describing("zeros", content, stored);
    e.method = 14;
    const QByteArray zip = rawzip::archive({e});
    JOVZipFile archive = testsupport::loadedFromBytes(zip);
    const std::string result = kindUnderLimit(24 << 20, [&] {
        QList<JOVException> failures;
        archive.testEntries(&failures);
        if (!failures.isEmpty())
            throw failures.first();
    });
    EXPECT_EQ(result.substr(0, 3), std::to_string(JOVZIP_ERROR_OUT_OF_MEMORY) + " ") << result;
    EXPECT_NE(result.find("zeros"), std::string::npos) << result;
}

// extractToString of content the process cannot hold: the kind, not std::bad_alloc.
TEST(FailureCauseMemory, ContentTooLargeForTheMemoryLeft)
{
    const QByteArray content(256 << 20, 'z');
    rawzip::Entry e = rawzip::describing("big", content, rawzip::rawDeflate(content, 1));
    JOVZipFile archive = testsupport::loadedFromBytes(rawzip::archive({e}));
    const std::string result = kindUnderLimit(96 << 20, [&] {
        QByteArray out;
        archive.extractToString(QStringLiteral("big"), &out);
    });
    EXPECT_EQ(result.substr(0, 3), std::to_string(JOVZIP_ERROR_OUT_OF_MEMORY) + " ") << result;
    EXPECT_NE(result.find("big"), std::string::npos) << result;
}

#endif

} // namespace

// An entry read as a stream (openReadStream): the same content as data() for every method,
// cipher and size, whatever the read sizes; failures at the end with the kind extraction
// raises; the reader outliving the caller's handles and the entry's next content.
#include "lebytes.h"
#include "testsupport.h"
#include "api/JOVZipInternal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <memory>

using testsupport::kindOf;

namespace {

const QString Password = QStringLiteral("stream secret");

// An archive of one entry "e" of content, written with the method and cipher given.
QByteArray archiveOf(const QByteArray& content, int method, int cipher)
{
    JOVZipFile zip = createZipFileSPtr(cipher < 0 ? QString() : Password);
    if (cipher >= 0)
        zip.setEncryption(static_cast<JOVZipEncryption>(cipher));
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    jovzip::setEntryMethod(*entry, method);
    QByteArray copy = content;
    entry.setData(copy);
    return testsupport::savedBytes(zip);
}

JOVZipFile loaded(const QByteArray& zip, const QString& password = Password)
{
    return testsupport::loadedFromBytes(zip, password);
}

// Everything the reader gives, read piece bytes at a time; *failed: whether a read returned -1.
QByteArray readAllIn(QIODevice* reader, qint64 piece, bool* failed = nullptr)
{
    QByteArray out;
    QByteArray buffer(int(piece), Qt::Uninitialized);
    bool f = false;
    for (;;) {
        const qint64 n = reader->read(buffer.data(), piece);
        if (n < 0) {
            f = true;
            break;
        }
        if (n == 0 && reader->atEnd())
            break;
        out.append(buffer.constData(), int(n));
    }
    if (failed)
        *failed = f;
    return out;
}

// Where the first entry's stored bytes begin in an archive's bytes, and how many there are.
qint64 storedAt(const QByteArray& zip) { return 30 + lebytes::u16(zip, 26) + lebytes::u16(zip, 28); }
qint64 storedSize(const QByteArray& zip) { return lebytes::u32(zip, 18); }

// ---------------------------------------------------------------------------------------------
// Method x cipher x size, read in odd pieces, against data().

struct Row {
    int method;
    int cipher; // -1 none, else a JOVZipEncryption
    int size;
};

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    const char* ciphers[] = {"Plain", "ZipCrypto", "Aes128", "Aes192", "Aes256"};
    return std::string(ciphers[info.param.cipher + 1]) + "_m" + std::to_string(info.param.method) + "_" +
           std::to_string(info.param.size);
}

std::vector<Row> rows()
{
    std::vector<Row> out;
    for (int method : {0, 8, 15})
        for (int cipher : {-1, int(zeTraditional), int(zeAes256)})
            for (int size : {0, 1, 65536, 3 << 20})
                out.push_back({method, cipher, size});
    return out;
}

class EntryReaderRoundTrip : public testing::TestWithParam<Row> {};

TEST_P(EntryReaderRoundTrip, GivesWhatDataGivesInAnyPieces)
{
    const Row row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, "mixed", 11);
    const QByteArray zip = archiveOf(content, row.method, row.cipher);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.zip"));
    testsupport::writeFile(file, zip);

    // Loaded from a device (stored bytes copied) and by name (read in place).
    for (JOVZipFile archive : {loaded(zip), loadZipFileSPtr(file, Password)}) {
        JOVZipFileEntry entry = archive.items(0);
        std::unique_ptr<QIODevice> data(entry.data());
        const QByteArray expected = data->readAll();
        ASSERT_TRUE(expected == content);
        if (jovzip::isEntryDataDevice(*entry, data.get()))
            data.release();
        for (qint64 piece : {qint64(1), qint64(4095), qint64(65537)}) {
            if (piece == 1 && row.size > 65536)
                continue;
            std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
            EXPECT_TRUE(reader->isSequential());
            EXPECT_TRUE(reader->isReadable());
            EXPECT_FALSE(reader->isWritable());
            EXPECT_EQ(reader->contentSize(), qint64(row.size));
            bool failed = true;
            const QByteArray got = readAllIn(reader.get(), piece, &failed);
            EXPECT_FALSE(failed) << reader->errorString().toStdString();
            EXPECT_TRUE(got == expected) << "piece " << piece << ": " << got.size() << " of " << expected.size();
            EXPECT_TRUE(reader->atEnd());
            EXPECT_FALSE(reader->hasFailed());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MethodCipherSize, EntryReaderRoundTrip, testing::ValuesIn(rows()), rowName);

// The peers' methods (bzip2, zip LZMA with and without end marker, their AES) read as streams.
TEST(EntryReaderPeers, ReadsEveryEntryOfThePeersArchives)
{
    const struct {
        const char* name;
        const char* password;
    } archives[] = {{"peers/python_bzip2.zip", ""},        {"peers/7zz_bzip2.zip", ""},
                    {"peers/zip_bzip2.zip", ""},           {"peers/python_lzma.zip", ""},
                    {"peers/7zz_lzma.zip", ""},            {"peers/7zz_lzma_no_end_marker.zip", ""},
                    {"peers/7zz_aes256_deflate.zip", "secret"}, {"peers/bsdtar_aes128.zip", "secret"},
                    {"peers/bsdtar_zipcrypto.zip", "secret"},   {"aes/aes256_bzip2_7zz.zip", "jovzip-aes"},
                    {"aes/aes256_lzma_7zz.zip", "jovzip-aes"}};
    for (const auto& a : archives) {
        SCOPED_TRACE(a.name);
        try {
            JOVZipFile archive = loadZipFileSPtr(testsupport::dataPath(a.name), QString::fromLatin1(a.password));
            for (int i = 0; i < archive.count(); ++i) {
                JOVZipFileEntry entry = archive.items(i);
                if (entry.name().endsWith(QLatin1Char('/')))
                    continue;
                QByteArray expected;
                archive.extractToString(entry.name(), &expected);
                std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
                EXPECT_TRUE(readAllIn(reader.get(), 4095) == expected) << entry.name().toStdString();
                EXPECT_FALSE(reader->hasFailed()) << reader->errorString().toStdString();
            }
        } catch (const JOVException& e) {
            ADD_FAILURE() << e.message.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Failures: known before the first byte raised by openReadStream; found while reading, read()
// returns -1 at the end, with the kind extraction raises.

struct Damage {
    const char* name;
    int method;
    int cipher;
    int size;
    enum { MiddleOfData, LastStoredByte, CrcField } where;
    int kind;
};

class EntryReaderDamaged : public testing::TestWithParam<Damage> {};

// The traditional cipher spreads a flipped byte over what follows it, and its header is random:
// the decoder's verdict differs from run to run.
constexpr int AnyDamage = -1;

TEST_P(EntryReaderDamaged, FailsWithTheKindOfExtraction)
{
    const Damage d = GetParam();
    const QByteArray content = testsupport::makeBytes(d.size, "text", 5);
    QByteArray zip = archiveOf(content, d.method, d.cipher);
    const qint64 at = storedAt(zip);
    switch (d.where) {
    case Damage::MiddleOfData:
        zip[int(at + storedSize(zip) / 2)] = char(zip[int(at + storedSize(zip) / 2)] ^ 0x10);
        break;
    case Damage::LastStoredByte:
        zip[int(at + storedSize(zip) - 1)] = char(zip[int(at + storedSize(zip) - 1)] ^ 0x01);
        break;
    case Damage::CrcField: { // the CRC-32 of both records, as a writer that got it wrong
        for (qint64 record : {qint64(14), qint64(zip.lastIndexOf(QByteArray("PK\x01\x02", 4)) + 16)})
            zip[int(record)] = char(zip[int(record)] ^ 0x01);
        break;
    }
    }
    JOVZipFile archive = loaded(zip);
    JOVZipFileEntry entry = archive.items(0);
    const int extractionKind = kindOf([&] { delete entry.data(); });
    if (d.kind == AnyDamage)
        EXPECT_TRUE(extractionKind == JOVZIP_ERROR_DATA_DAMAGED || extractionKind == JOVZIP_ERROR_CRC32_CHECK ||
                    extractionKind == JOVZIP_ERROR_CONTENT_SIZE_MISMATCH)
            << extractionKind;
    else
        EXPECT_EQ(extractionKind, d.kind);

    std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
    bool failed = false;
    readAllIn(reader.get(), 4096, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(reader->hasFailed());
    EXPECT_TRUE(reader->atEnd());
    EXPECT_EQ(reader->failure().kind, extractionKind) << reader->failure().message.toStdString();
    EXPECT_EQ(reader->errorString(), reader->failure().message);
    char byte;
    EXPECT_EQ(reader->read(&byte, 1), -1) << "a failed read stays failed";
}

const Damage Damages[] = {
    {"DeflateData", 8, -1, 200000, Damage::MiddleOfData, JOVZIP_ERROR_CRC32_CHECK},
    {"DeflateCrc", 8, -1, 200000, Damage::CrcField, JOVZIP_ERROR_CRC32_CHECK},
    {"StoredCrc", 0, -1, 1000, Damage::CrcField, JOVZIP_ERROR_CRC32_CHECK},
    {"LzmaData", 15, -1, 100000, Damage::MiddleOfData, JOVZIP_ERROR_DATA_DAMAGED},
    {"ZipCryptoData", 8, int(zeTraditional), 200000, Damage::MiddleOfData, AnyDamage},
    {"AesData", 8, int(zeAes256), 200000, Damage::MiddleOfData, JOVZIP_ERROR_AUTHENTICATION_FAILED},
    {"AesCode", 8, int(zeAes256), 200000, Damage::LastStoredByte, JOVZIP_ERROR_AUTHENTICATION_FAILED},
    {"AesStoredCode", 0, int(zeAes128), 3000, Damage::LastStoredByte, JOVZIP_ERROR_AUTHENTICATION_FAILED},
};

INSTANTIATE_TEST_SUITE_P(Archives, EntryReaderDamaged, testing::ValuesIn(Damages),
                         [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// A caller that stops at the recorded size still learns that the content did not check out: the
// read that completes the content runs the check.
TEST(EntryReaderDamage, TheReadThatCompletesTheContentFails)
{
    const QByteArray content = testsupport::makeBytes(5000, "text", 2);
    QByteArray zip = archiveOf(content, 0, -1);
    zip[int(storedAt(zip) + 4999)] = char(zip[int(storedAt(zip) + 4999)] ^ 0x01);
    JOVZipFile archive = loaded(zip);
    std::unique_ptr<JOVZipEntryReader> reader(archive.items(0).openReadStream());
    QByteArray first(4999, Qt::Uninitialized);
    EXPECT_EQ(reader->read(first.data(), 4999), 4999);
    EXPECT_TRUE(first == content.left(4999));
    char last;
    EXPECT_EQ(reader->read(&last, 1), -1);
    EXPECT_EQ(reader->failure().kind, JOVZIP_ERROR_CRC32_CHECK);
}

// AES content comes out as it is decrypted: a tampered entry has handed out bytes before its
// code fails at the end (the header says so).
TEST(EntryReaderDamage, AesBytesComeBeforeTheCodeIsChecked)
{
    const QByteArray content = testsupport::makeBytes(300000, "random", 4);
    QByteArray zip = archiveOf(content, 0, int(zeAes256));
    const qint64 at = storedAt(zip) + storedSize(zip) - 1;
    zip[int(at)] = char(zip[int(at)] ^ 0x01);
    JOVZipFile archive = loaded(zip);
    std::unique_ptr<JOVZipEntryReader> reader(archive.items(0).openReadStream());
    QByteArray first(65536, Qt::Uninitialized);
    EXPECT_EQ(reader->read(first.data(), first.size()), 65536);
    EXPECT_TRUE(first == content.left(65536));
    bool failed = false;
    readAllIn(reader.get(), 65536, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(reader->failure().kind, JOVZIP_ERROR_AUTHENTICATION_FAILED);
}

TEST(EntryReaderPassword, WrongOrMissingPasswordIsRefusedWhenOpening)
{
    for (int cipher : {int(zeTraditional), int(zeAes128), int(zeAes256)}) {
        const QByteArray zip = archiveOf(testsupport::makeBytes(10000, "text", 9), 8, cipher);
        JOVZipFile wrong = loaded(zip, QStringLiteral("not it"));
        JOVZipFileEntry entry = wrong.items(0);
        const int kind = kindOf([&] { delete entry.openReadStream(); });
        // One wrong password in 256 (65,536 for AES) passes the header and fails at the end.
        EXPECT_TRUE(kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD) << cipher << ": " << kind;
        JOVZipFile none = loaded(zip, QString());
        EXPECT_EQ(kindOf([&] { delete none.items(0).openReadStream(); }), JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    }
}

// The callback is asked once per reader, as once per extraction.
TEST(EntryReaderPassword, TheCallbackAnswersForTheReader)
{
    const QByteArray content = testsupport::makeBytes(10000, "text", 9);
    const QByteArray zip = archiveOf(content, 8, int(zeAes256));
    JOVZipFile archive = loaded(zip, QString());
    testsupport::AnsweringCallback callback;
    callback.answer = Password;
    JOVZipGetPassWordEvent event(&callback);
    archive.setOnGetPassword(event);
    std::unique_ptr<JOVZipEntryReader> reader(archive.items(0).openReadStream());
    EXPECT_EQ(callback.calls, 1);
    EXPECT_TRUE(reader->readAll() == content);
}

TEST(EntryReaderOpen, RefusesWhatCannotBeReadBeforeTheFirstByte)
{
    JOVZipFile archive = loadZipFileSPtr(testsupport::dataPath(QStringLiteral("peers/7zz_ppmd.zip")), QString());
    EXPECT_EQ(kindOf([&] { delete archive.items(archive.indexOf(QStringLiteral("text.txt"))).openReadStream(); }),
              JOVZIP_ERROR_UNSUPPORTED_METHOD);
}

// ---------------------------------------------------------------------------------------------
// Lifetime.

TEST(EntryReaderLifetime, OutlivesTheHandlesOfItsEntryAndArchive)
{
    const QByteArray content = testsupport::makeBytes(1 << 20, "mixed", 3);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.zip"));
    testsupport::writeFile(file, archiveOf(content, 8, int(zeAes128)));
    std::unique_ptr<JOVZipEntryReader> reader;
    {
        JOVZipFile archive = loadZipFileSPtr(file, Password);
        reader.reset(archive.items(0).openReadStream());
    } // every handle released: the reader holds the entry and the archive
    EXPECT_TRUE(readAllIn(reader.get(), 10000) == content);
    EXPECT_FALSE(reader->hasFailed());
}

TEST(EntryReaderLifetime, KeepsReadingTheBytesItWasOpenedOn)
{
    const QByteArray first = testsupport::makeBytes(300000, "text", 1);
    QByteArray second = testsupport::makeBytes(1000, "random", 2);
    for (int method : {0, 8}) {
        JOVZipFile zip = createZipFileSPtr(QString());
        JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
        jovzip::setEntryMethod(*entry, method);
        QByteArray copy = first;
        entry.setData(copy);
        std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
        QByteArray head(1000, Qt::Uninitialized);
        ASSERT_EQ(reader->read(head.data(), head.size()), 1000);
        entry.setData(second); // new content meanwhile; and the archive saved, which reads the new bytes
        JOVZipFile again = loaded(testsupport::savedBytes(zip));
        QByteArray out;
        again.extractToString(QStringLiteral("e"), &out);
        EXPECT_TRUE(out == second);
        EXPECT_TRUE(head + reader->readAll() == first) << "method " << method;
        EXPECT_FALSE(reader->hasFailed()) << reader->errorString().toStdString();
    }
}

// Interleaved with the entry's other reads of the same stored bytes, each keeps its place.
TEST(EntryReaderLifetime, TwoReadersAndDataInterleave)
{
    const QByteArray content = testsupport::makeBytes(200000, "mixed", 8);
    JOVZipFile archive = loaded(archiveOf(content, 0, -1));
    JOVZipFileEntry entry = archive.items(0);
    std::unique_ptr<JOVZipEntryReader> a(entry.openReadStream());
    std::unique_ptr<JOVZipEntryReader> b(entry.openReadStream());
    QByteArray fromA, fromB;
    char buffer[7000];
    for (;;) {
        const qint64 na = a->read(buffer, sizeof buffer);
        fromA.append(buffer, int(qMax<qint64>(na, 0)));
        QIODevice* own = entry.data(); // the entry's own device, read from its start
        own->read(buffer, 100);
        const qint64 nb = b->read(buffer, 3000);
        fromB.append(buffer, int(qMax<qint64>(nb, 0)));
        if (na <= 0 && nb <= 0)
            break;
    }
    EXPECT_TRUE(fromA == content);
    EXPECT_TRUE(fromB == content);
}

} // namespace

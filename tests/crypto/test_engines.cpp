// Traditional PKWARE encryption engines: key schedule, header, block and byte forms.
#include "testsupport.h"
#include <jovzip/CJOVZlib.h>
#include <jovzip/JOVZipDecryptEngine.h>
#include <jovzip/JOVZipEncryptEngine.h>
#include "crypto/JOVZipDecryptEngine_p.h"
#include "crypto/JOVZipEncryptEngine_p.h"
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <array>
#include <cstring>

namespace {

using Keys = std::array<quint32, 3>;

// Opens the protected parts for inspection.
class EncryptProbe : public JOVZipEncryptEngine {
public:
    // Runs the password step alone, without a header, so the keys seen are those the password
    // leaves behind.
    Keys initKeys(const QString& password)
    {
        zeeInitState(password);
        return keys();
    }
    Keys keys() const { return {d_func()->key0, d_func()->key1, d_func()->key2}; }
    bool headerValid() const { return d_func()->headerValid; }
};

// The decrypting twin of EncryptProbe. It returns the keys in the same order, so the states of
// both sides can be compared directly.
class DecryptProbe : public JOVZipDecryptEngine {
public:
    Keys initKeys(const QString& password)
    {
        zdeInitState(password);
        return keys();
    }
    Keys keys() const { return {d_func()->key0, d_func()->key1, d_func()->key2}; }
    bool headerValid() const { return d_func()->headerValid; }
};

// Four different bytes, so a test can tell which one was used: 0x5A is in bits 24..31 and 0x3C in
// bits 16..23.
constexpr long Check = 0x5A3C9E17;

// Encrypts plain (header first) with writes of `split` bytes; 0 means byte by byte through encode().
QByteArray encrypt(const QByteArray& plain, const QString& password, long check, int split)
{
    // One engine does header and body, because the body continues from the keys the header leaves.
    // createheader must therefore come before any encoding.
    JOVZipEncryptEngine engine;
    unsigned char header[12];
    engine.createheader(header, password, check);
    QByteArray out(reinterpret_cast<const char*>(header), 12);
    QByteArray body = plain;
    for (int i = 0; i < body.size();) {
        if (split == 0) {
            body[i] = static_cast<char>(engine.encode(static_cast<unsigned char>(body[i])));
            ++i;
        } else {
            // The last piece may be shorter: 70001 bytes in pieces of 65536 end with one of 4465.
            const int n = qMin(split, body.size() - i);
            engine.encodeBuffer(body.data() + i, n);
            i += n;
        }
    }
    return out + body;
}

// Verifies the header and decrypts the rest with reads of `split` bytes (0: decode() per byte).
bool decrypt(const QByteArray& stored, const QString& password, long check, int split, QByteArray* plain)
{
    JOVZipDecryptEngine engine;
    // This sets the keys from the password and advances them over the twelve header bytes, so
    // decoding can go straight on at offset 12. On a mismatch *plain is left untouched.
    if (!engine.verifyHeader(reinterpret_cast<const unsigned char*>(stored.constData()), password, check))
        return false;
    QByteArray body = stored.mid(12);
    for (int i = 0; i < body.size();) {
        if (split == 0) {
            body[i] = static_cast<char>(engine.decode(static_cast<unsigned char>(body[i])));
            ++i;
        } else {
            const int n = qMin(split, body.size() - i);
            engine.decodeBuffer(body.data() + i, n);
            i += n;
        }
    }
    *plain = body;
    return true;
}

struct SplitRow {
    const char* name;
    int encryptSplit;
    int decryptSplit;
};

// A 0 selects the byte form on that side, and 1 << 20 exceeds the 70001 test bytes, so it makes a
// single buffer call. The sides use different splits, so a result that depended on call boundaries
// would not decrypt.
const SplitRow splitRows[] = {
    {"BytesThenOneBuffer", 0, 1 << 20},
    {"OneBufferThenBytes", 1 << 20, 0},
    {"OddSizes7And13", 7, 13},
    {"OneAndOddLarge", 1, 4097},
    {"Block255And65536", 255, 65536},
};

class EngineSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(EngineSplit, RoundTripAnySplit)
{
    const SplitRow row = GetParam();
    const QByteArray plain = testsupport::makeBytes(70001, "mixed", 7);
    const QString password = QStringLiteral("p\u00e4ss w0rd");
    const QByteArray stored = encrypt(plain, password, Check, row.encryptSplit);
    ASSERT_EQ(stored.size(), plain.size() + 12);
    // Two engines that changed nothing would also pass the round trip, so the ciphertext must
    // differ from the plain text.
    EXPECT_NE(stored.mid(12, 64), plain.left(64));
    QByteArray back;
    ASSERT_TRUE(decrypt(stored, password, Check, row.decryptSplit, &back));
    EXPECT_EQ(back, plain);
}

INSTANTIATE_TEST_SUITE_P(Splits, EngineSplit, ::testing::ValuesIn(splitRows),
                         [](const ::testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

TEST(Engines, EmptyPasswordLeavesInitialKeys)
{
    EncryptProbe e;
    DecryptProbe d;
    // The fixed starting values of the PKWARE key schedule. Each password character updates them,
    // so an empty password leaves them as they are.
    const Keys initial = {0x12345678u, 0x23456789u, 0x34567890u};
    EXPECT_EQ(e.initKeys(QString()), initial);
    EXPECT_EQ(d.initKeys(QString()), initial);
}

TEST(Engines, OnlyTheLowByteOfEachCharacterCounts)
{
    EncryptProbe e;
    DecryptProbe d;
    // U+4E2D has the low byte 0x2D, which is '-', so both strings feed 0x61, 0x2D, 0x62 to the
    // keys.
    const QString wide = QStringLiteral("a\u4e2db");
    const QString narrow = QStringLiteral("a-b");
    EXPECT_EQ(e.initKeys(wide), e.initKeys(narrow));
    EXPECT_EQ(d.initKeys(wide), d.initKeys(narrow));
    EXPECT_EQ(e.initKeys(narrow), d.initKeys(narrow));
    // Changing that low byte to 0x2B must change the keys, otherwise the equalities above would
    // prove nothing.
    EXPECT_NE(e.initKeys(QStringLiteral("a+b")), e.initKeys(narrow));

    // And a header made with one verifies with the other.
    const QByteArray stored = encrypt("text", wide, Check, 1);
    QByteArray back;
    ASSERT_TRUE(decrypt(stored, narrow, Check, 1, &back));
    EXPECT_EQ(back, QByteArray("text"));
}

TEST(Engines, HeaderCarriesCheckBytesAndFreshFiller)
{
    EncryptProbe e;
    EXPECT_FALSE(e.headerValid());
    unsigned char h1[12], h2[12];
    e.createheader(h1, QStringLiteral("pw"), Check);
    EXPECT_TRUE(e.headerValid());
    EncryptProbe e2;
    e2.createheader(h2, QStringLiteral("pw"), Check);
    // Only the first ten bytes are compared, since the last two plain bytes are fixed by the check
    // value. Both engines start from the same keys, so equal filler would give equal ciphertext
    // here.
    EXPECT_NE(std::memcmp(h1, h2, 10), 0) << "filler bytes repeat";

    // Decrypting the header shows bits 16..23 and 24..31 of the check value at offsets 10, 11.
    for (const unsigned char* h : {h1, h2}) {
        DecryptProbe d;
        // Sets the keys by password only and then decodes the header by hand, which exposes the
        // plain bytes that verifyHeader does not return.
        d.initKeys(QStringLiteral("pw"));
        unsigned char plain[12];
        for (int i = 0; i < 12; ++i)
            plain[i] = d.decode(h[i]);
        EXPECT_EQ(plain[10], 0x3C);
        EXPECT_EQ(plain[11], 0x5A);
        DecryptProbe v;
        EXPECT_TRUE(v.verifyHeader(h, QStringLiteral("pw"), Check));
        EXPECT_TRUE(v.headerValid());
    }
}

TEST(Engines, VerifyHeaderLeavesItsInputAndChecksOnlyTheLastByte)
{
    const QByteArray plain = testsupport::makeBytes(300, "text");
    QByteArray stored = encrypt(plain, QStringLiteral("secret"), Check, 64);
    const QByteArray before = stored;

    DecryptProbe d;
    ASSERT_TRUE(d.verifyHeader(reinterpret_cast<const unsigned char*>(stored.constData()), QStringLiteral("secret"),
                               Check));
    EXPECT_EQ(stored, before);
    QByteArray body = stored.mid(12);
    // Continues with the engine that verified the header, whose keys now stand just after byte 12.
    d.decodeBuffer(body.data(), body.size());
    EXPECT_EQ(body, plain);

    // A header made for a check value that differs only in bits 16..23 (plain offset 10) still
    // verifies: offset 10 is not compared.
    const QByteArray other = encrypt(plain, QStringLiteral("secret"), Check ^ 0x00FF0000, 64);
    // The mask turns the plain byte at offset 10 from 0x3C into 0xC3, while offset 11 stays 0x5A.
    DecryptProbe d2;
    EXPECT_TRUE(d2.verifyHeader(reinterpret_cast<const unsigned char*>(other.constData()), QStringLiteral("secret"),
                                Check));
    // The keystream is XORed in and depends only on earlier bytes, so flipping this bit turns the
    // decrypted 0x5A into 0x5B and the mismatch is certain. Reusing d2 also shows that a failure
    // clears the valid flag set by the success before it.
    stored[11] = static_cast<char>(stored[11] ^ 0x01);
    EXPECT_FALSE(d2.verifyHeader(reinterpret_cast<const unsigned char*>(stored.constData()), QStringLiteral("secret"),
                                 Check));
    EXPECT_FALSE(d2.headerValid());
    // The keys advanced over all twelve bytes even though the check failed.
    DecryptProbe ref;
    // Replays the altered header by hand to get the keys expected after the failed check.
    ref.initKeys(QStringLiteral("secret"));
    for (int i = 0; i < 12; ++i)
        ref.decode(static_cast<unsigned char>(stored[i]));
    EXPECT_EQ(d2.keys(), ref.keys());
}

TEST(Engines, WrongPasswordsPassAboutOneInTwoHundredFiftySix)
{
    // The header has fresh filler on each run, so the number of accidental passes varies from run
    // to run.
    const QByteArray stored = encrypt("x", QStringLiteral("right"), Check, 1);
    const auto* header = reinterpret_cast<const unsigned char*>(stored.constData());
    const int tries = 4096;
    int passed = 0;
    // One engine serves all tries, which works because verifyHeader starts the keys again from the
    // password each time.
    JOVZipDecryptEngine d;
    for (int i = 0; i < tries; ++i)
        passed += d.verifyHeader(header, QStringLiteral("wrong%1").arg(i), Check) ? 1 : 0;
    // Expected 16; a wide band still catches a check that accepts everything or nothing
    // beyond chance, or compares the wrong byte of the check value.
    EXPECT_GE(passed, 3);
    // With a chance of 1/256 per try the spread is about 4 around the mean of 16, so 45 lies far
    // outside normal variation.
    EXPECT_LE(passed, 45);
    // The right password still passes after thousands of other tries, so no state carries over.
    // The changed check value then expects 0x5B where the header holds 0x5A, which must fail.
    EXPECT_TRUE(d.verifyHeader(header, QStringLiteral("right"), Check));
    EXPECT_FALSE(d.verifyHeader(header, QStringLiteral("right"), Check ^ 0x01000000));
}

TEST(Engines, EmptyOrNegativeBuffersLeaveTheKeys)
{
    EncryptProbe e;
    unsigned char h[12];
    e.createheader(h, QStringLiteral("pw"), Check);
    const Keys ek = e.keys();
    char byte = 'q';
    e.encodeBuffer(&byte, 0);
    // A negative length treated as unsigned would run far beyond the single byte given.
    e.encodeBuffer(&byte, -5);
    EXPECT_EQ(e.keys(), ek);
    EXPECT_EQ(byte, 'q');

    DecryptProbe d;
    // The result is not tested here; the key comparison at the end covers it, since equal keys
    // require both sides to have processed the same plain header bytes.
    d.verifyHeader(h, QStringLiteral("pw"), Check);
    const Keys dk = d.keys();
    d.decodeBuffer(&byte, 0);
    d.decodeBuffer(&byte, -1);
    EXPECT_EQ(d.keys(), dk);
    EXPECT_EQ(byte, 'q');
    // Encoder and decoder stand at the same keys after the same header.
    EXPECT_EQ(ek, dk);
}

// An entry written by Info-ZIP zip -P (fixture made by tests/data/make_fixtures.sh):
// its header verifies with the data-descriptor check value, the data decrypts, and the raw
// deflate data inflates to the original.
TEST(EnginesInterop, InfoZipEntryDecryptsAndInflates)
{
    const QByteArray stored = testsupport::readFile(testsupport::dataPath("zipcrypto_infozip_entry.bin"));
    const QByteArray original = testsupport::readFile(testsupport::dataPath("zipcrypto_infozip_plain.txt"));
    const QByteArray meta = testsupport::readFile(testsupport::dataPath("zipcrypto_infozip_entry.txt"));
    ASSERT_GT(stored.size(), 12);
    QMap<QByteArray, qint64> fields;
    // Each line is key=value with a decimal number, and lines without a key are skipped. A missing
    // field reads as 0, so a missing method or flags entry fails the assertions below.
    for (const QByteArray& line : meta.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            fields.insert(line.left(eq), line.mid(eq + 1).toLongLong());
    }
    // Method 8 is deflate, and flag bit 0 marks the entry as encrypted.
    ASSERT_EQ(fields.value("method"), 8);
    ASSERT_TRUE(fields.value("flags") & 1);
    // With flag bit 3 the CRC follows the data and is not known when the header is written, so the
    // DOS time takes its place. The shift by 16 moves the high byte of the time to bits 24..31,
    // the ones verifyHeader compares: a time of 0x6C32 gives 0x6C320000 and the byte 0x6C.
    const long check = (fields.value("flags") & 8) ? static_cast<long>(fields.value("dostime") << 16)
                                                   : static_cast<long>(fields.value("crc"));

    const auto* header = reinterpret_cast<const unsigned char*>(stored.constData());
    JOVZipDecryptEngine engine;
    ASSERT_TRUE(engine.verifyHeader(header, QStringLiteral("secret"), check));
    QByteArray deflated = stored.mid(12);
    engine.decodeBuffer(deflated.data(), deflated.size());

    QBuffer source(&deflated);
    source.open(QIODevice::ReadOnly);
    QByteArray inflated;
    QBuffer target(&inflated);
    target.open(QIODevice::WriteOnly);
    // ZIP stores deflate data without the zlib wrapper, so the usual two-byte zlib header is
    // passed separately.
    EXPECT_TRUE(CJOVZlib::unCompress(&source, &target, QByteArray("\x78\x9c", 2)));
    EXPECT_EQ(inflated, original);
}

} // namespace

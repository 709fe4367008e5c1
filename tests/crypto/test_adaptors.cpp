// Encryption stream adaptors: positions, header check, split reads and writes, interop.
#include "rawzip.h"
#include "testsupport.h"
#include <jovzip/JOVZipDecryptEngine.h>
#include <jovzip/JOVZipDecryptStream.h>
#include <jovzip/JOVZipEncryptStream.h>
#include "crypto/JOVZipEncryptStream_p.h"
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <zlib.h>

namespace {

// Header verification looks at the top byte, here 0x1F; the tests that need a mismatch therefore
// change bits up there.
constexpr long Check = 0x1F2E3D4C;
// The interop tests repeat this password as a literal in their tool commands, so both must change
// together.
const QString Password = QStringLiteral("secret");

// Inherits the constructors unchanged and reaches into the private data to show how large the
// scratch buffer has grown.
class EncryptStreamProbe : public JOVZipEncryptStream {
public:
    using JOVZipEncryptStream::JOVZipEncryptStream;
    int scratchCapacity() const { return d_func()->scratchCapacity; }
};

// Writes plain through an encrypting adaptor in pieces of `split` bytes; returns the inner bytes.
QByteArray encryptThroughAdaptor(const QByteArray& plain, long check, int split)
{
    // The buffer writes straight into this array, starting with the 12-byte header that the
    // adaptor's constructor emits. Empty input skips the loop and returns just that header. The
    // split must be positive, or the loop would not advance.
    QByteArray stored;
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadWrite);
    JOVZipEncryptStream enc(&inner, check, Password);
    for (int i = 0; i < plain.size(); i += split) {
        const int n = qMin(split, plain.size() - i);
        // EXPECT and not ASSERT, as a fatal GoogleTest assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(enc.write(plain.constData() + i, n), n);
        // The adaptor's position is the inner one, header included: after a first piece of 13
        // bytes both stand at 25.
        EXPECT_EQ(enc.pos(), inner.pos());
    }
    return stored;
}

struct SplitRow {
    const char* name;
    int writeSplit;
    int readSplit;
};

// The content is 50001 bytes, so a split of 100000 means a single call, while 13 leaves a last
// piece of 3 bytes. The two splits differ in most rows because the cipher must not depend on where
// the calls divide the data.
const SplitRow splitRows[] = {
    {"ByteByByteReads", 4096, 1},
    {"ByteByByteWrites", 1, 100000},
    {"OddSizes", 13, 7},
    {"OneBuffer", 100000, 100000},
    {"LargerThanQtChunk", 17000, 20000}, // above QIODevice's 16 KiB read chunk
};

class AdaptorSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(AdaptorSplit, RoundTripKeepsPositionsInStep)
{
    const SplitRow row = GetParam();
    const QByteArray plain = testsupport::makeBytes(50001, "mixed", 3);
    QByteArray stored = encryptThroughAdaptor(plain, Check, row.writeSplit);
    ASSERT_EQ(stored.size(), plain.size() + 12);

    QBuffer inner(&stored);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream dec(&inner, Check, Password);
    EXPECT_EQ(inner.pos(), 0) << "the constructor must not read";
    // isValid() is what consumes the header, moving the inner device from 0 to 12, so it comes
    // before the first read of content.
    ASSERT_TRUE(dec.isValid());
    EXPECT_EQ(inner.pos(), 12);
    QByteArray back;
    QByteArray piece(row.readSplit, '\0');
    for (;;) {
        // Zero ends the loop and a negative result fails the test. With a split of 20000 the reads
        // deliver 20000, 20000 and 10001 bytes.
        const qint64 r = dec.read(piece.data(), row.readSplit);
        ASSERT_GE(r, 0);
        if (r == 0)
            break;
        back.append(piece.constData(), static_cast<int>(r));
        // No read-ahead: the inner device moved by exactly what was delivered.
        ASSERT_EQ(inner.pos(), 12 + back.size());
        ASSERT_EQ(dec.pos(), inner.pos());
    }
    EXPECT_EQ(back, plain);
    EXPECT_TRUE(dec.atEnd());
    // The size is that of the inner device, header included: 50013 for 50001 bytes of content.
    EXPECT_EQ(dec.size(), stored.size());
}

INSTANTIATE_TEST_SUITE_P(Splits, AdaptorSplit, ::testing::ValuesIn(splitRows),
                         [](const ::testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

TEST(Adaptors, ReadAllAfterIsValidGivesThePlainData)
{
    const QByteArray plain = testsupport::makeBytes(40000, "text");
    QByteArray stored = encryptThroughAdaptor(plain, Check, 40000);
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream dec(&inner, Check, Password);
    ASSERT_TRUE(dec.isValid());
    // The 12 header bytes are already consumed and no longer count: 40000 remain of 40012.
    EXPECT_EQ(dec.bytesAvailable(), plain.size());
    EXPECT_EQ(dec.readAll(), plain);
    EXPECT_TRUE(dec.atEnd());
}

TEST(Adaptors, EncryptingAdaptorWritesTheHeaderAtTheInnerPosition)
{
    QByteArray stored("abc");
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadWrite);
    // The header must follow the three bytes already there: it fills offsets 3 to 14, which leaves
    // position and size at 15. The inner scope ends the adaptor's life before the size is checked
    // again, so destroying it must not add bytes either.
    inner.seek(3);
    {
        JOVZipEncryptStream enc(&inner, Check, Password);
        EXPECT_EQ(enc.pos(), 15);
        EXPECT_EQ(enc.size(), 15);
        EXPECT_TRUE(enc.isOpen());
    }
    EXPECT_EQ(stored.size(), 15) << "no data: exactly the 12 header bytes";
    EXPECT_EQ(stored.left(3), QByteArray("abc"));
    JOVZipDecryptEngine engine;
    EXPECT_TRUE(engine.verifyHeader(reinterpret_cast<const unsigned char*>(stored.constData() + 3), Password, Check));
}

TEST(Adaptors, WriteLeavesTheCallersBytesAndScratchNeverShrinks)
{
    QByteArray stored;
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadWrite);
    EncryptStreamProbe enc(&inner, Check, Password);
    // The header does not go through the scratch buffer, so it is still empty here. It then grows
    // to the largest write so far: 100, still 100 after a write of 10, then 200.
    EXPECT_EQ(enc.scratchCapacity(), 0);
    const QByteArray a = testsupport::makeBytes(100, "text", 1);
    const QByteArray copy = a;
    EXPECT_EQ(enc.write(a), 100);
    EXPECT_EQ(a, copy);
    EXPECT_EQ(enc.scratchCapacity(), 100);
    EXPECT_EQ(enc.write(a.left(10)), 10);
    EXPECT_EQ(enc.scratchCapacity(), 100);
    EXPECT_EQ(enc.write(testsupport::makeBytes(200, "text", 2)), 200);
    EXPECT_EQ(enc.scratchCapacity(), 200);
    EXPECT_EQ(stored.size(), 12 + 310);
}

TEST(Adaptors, WrongPasswordRewindsToWhereTheHeaderStarted)
{
    // The header starts at offset 6, so a failed check must return there, neither to 0 nor to 18,
    // where the header ends. The next attempt then finds the header again.
    QByteArray stored = "PREFIX" + encryptThroughAdaptor("payload", Check, 7);
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadOnly);
    inner.seek(6);
    // Pick a wrong check value so the outcome does not depend on the 1-in-256 chance.
    JOVZipDecryptStream dec(&inner, Check ^ 0x01000000, Password);
    EXPECT_FALSE(dec.isValid());
    EXPECT_EQ(inner.pos(), 6);
    EXPECT_EQ(dec.pos(), 6);
}

TEST(Adaptors, IsValidOnFewerThanTwelveBytesChecksZeroFill)
{
    const QByteArray shortData("\x11\x22\x33\x44\x55", 5);
    // What the last header byte decrypts to when the missing seven are zero: the one check
    // byte of the 256 that verifies.
    const unsigned char header[12] = {0x11, 0x22, 0x33, 0x44, 0x55};
    unsigned char plain11 = 0;
    JOVZipDecryptEngine e;
    // Tries each possible top byte against the same header. This needs verifyHeader to start
    // afresh from the password on every call, or the earlier tries would influence the later ones.
    for (long c = 0; c < 256; ++c)
        if (e.verifyHeader(header, Password, c << 24))
            plain11 = static_cast<unsigned char>(c);
    // Since a single check byte verifies, flipping one bit of it is certain to fail.
    struct Row {
        const char* name;
        long check;
        bool valid;
    } rows[] = {{"matches", static_cast<long>(plain11) << 24, true},
                {"differs", static_cast<long>(plain11 ^ 0x80) << 24, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = shortData;
        QBuffer inner(&bytes);
        inner.open(QIODevice::ReadOnly);
        JOVZipDecryptStream dec(&inner, row.check, Password);
        EXPECT_EQ(dec.isValid(), row.valid);
        // Failing, the position 12 back is negative: refused, the device stays after the read.
        EXPECT_EQ(inner.pos(), 5);
    }
}

TEST(Adaptors, OriginSeeksReturnOneOrZero)
{
    QByteArray stored = encryptThroughAdaptor(testsupport::makeBytes(100), Check, 100);
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream dec(&inner, Check, Password);
    struct Row {
        const char* name;
        long offset;
        int origin;
        long result;
        // The rows build on each other, each seek starting where the previous one ended: 5 + 7 is
        // 12, then 10, then 13, where the refused seek leaves it. The end is 112, the header plus
        // 100 bytes. Reordering rows changes the expected positions.
        qint64 pos;
    } rows[] = {
        {"end", 0, soEnd, 1, 112},
        {"endMinus10", -10, soEnd, 1, 102},
        {"beginning", 5, soBeginning, 1, 5},
        {"current", 7, soCurrent, 1, 12},
        {"currentBack", -2, soCurrent, 1, 10},
        {"unknownOriginIsCurrent", 3, 7, 1, 13},
        {"negativeRefused", -1, soBeginning, 0, 13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dec.seek(row.offset, static_cast<KSeekOrigin>(row.origin)), row.result);
        EXPECT_EQ(inner.pos(), row.pos);
        EXPECT_EQ(dec.pos(), row.pos);
    }

    QByteArray encStore;
    QBuffer encInner(&encStore);
    encInner.open(QIODevice::ReadWrite);
    JOVZipEncryptStream enc(&encInner, Check, Password);
    // Seeking counts from the start of the inner device, so 0 is the header's first byte and the
    // end, with no content written, is 12.
    EXPECT_EQ(enc.seek(0, soBeginning), 1);
    EXPECT_EQ(encInner.pos(), 0);
    EXPECT_EQ(enc.seek(0, soEnd), 1);
    EXPECT_EQ(encInner.pos(), 12);
    EXPECT_EQ(enc.seek(-1, soBeginning), 0);
}

TEST(Adaptors, SeekBackDecryptsWithTheAdvancedKeys)
{
    const QByteArray plain = testsupport::makeBytes(64, "text");
    QByteArray stored = encryptThroughAdaptor(plain, Check, 64);
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream dec(&inner, Check, Password);
    ASSERT_TRUE(dec.isValid());
    EXPECT_EQ(dec.read(16), plain.left(16));
    // Position 12 is the first byte of content, yet the keys have already moved on by 16 bytes.
    // Reading there again delivers 16 bytes and advances to 28, but they decrypt to something
    // else.
    EXPECT_TRUE(dec.seek(12));
    EXPECT_EQ(inner.pos(), 12);
    EXPECT_EQ(dec.pos(), 12);
    const QByteArray again = dec.read(16);
    EXPECT_EQ(again.size(), 16);
    EXPECT_NE(again, plain.left(16)) << "keys follow bytes, not positions";
    EXPECT_EQ(inner.pos(), 28);
}

TEST(Adaptors, WrongDirectionDoesNothing)
{
    QByteArray stored = encryptThroughAdaptor("abcdef", Check, 6);
    const QByteArray before = stored;
    QBuffer inner(&stored);
    // Open both ways, so that the refusals come from the adaptors and not from the device. They
    // answer 0, not -1.
    inner.open(QIODevice::ReadWrite);
    JOVZipDecryptStream dec(&inner, Check, Password);
    ASSERT_TRUE(dec.isValid());
    EXPECT_EQ(dec.write("xyz", 3), 0);
    EXPECT_EQ(stored, before);
    EXPECT_EQ(inner.pos(), 12);

    QByteArray encStore;
    QBuffer encInner(&encStore);
    encInner.open(QIODevice::ReadWrite);
    JOVZipEncryptStream enc(&encInner, Check, Password);
    // Puts the 12 header bytes in front of the read: if it were passed on to the device, it would
    // return 8 and move the position.
    encInner.seek(0);
    char buf[8];
    EXPECT_EQ(enc.read(buf, 8), 0);
    EXPECT_EQ(encInner.pos(), 0);
    EXPECT_EQ(encStore.size(), 12);
}

TEST(Adaptors, InnerWriteFailurePassesThrough)
{
    QByteArray bytes;
    QBuffer inner(&bytes);
    inner.open(QIODevice::ReadOnly); // refuses the header and every write
    // The constructor has no result to report the refused header with; the caller learns of the
    // failure from the -1 of the first write.
    JOVZipEncryptStream enc(&inner, Check, Password);
    EXPECT_EQ(enc.write("data", 4), -1);
    EXPECT_TRUE(bytes.isEmpty());
}

// --- Interop: bytes from the encrypting adaptor, read back by real zip readers --------------

// A one-entry stored archive around bytes the adaptor encrypted.
QByteArray storedEncryptedZip(const QByteArray& plain, bool dataDescriptor)
{
    const quint16 dosTime = 0x6283, dosDate = 0x5022;
    const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(plain.constData()),
                                                   static_cast<uInt>(plain.size())));
    // The check value goes into the encrypted header, so it must be known before encrypting.
    // Readers compare its top byte with the time when a data descriptor follows, here 0x62 from
    // 0x6283, and otherwise with the CRC of the plain bytes.
    const long check = dataDescriptor ? static_cast<long>(dosTime) << 16 : static_cast<long>(crc);
    rawzip::Entry e = rawzip::describing("a.txt", plain, encryptThroughAdaptor(plain, check, 1000));
    e.method = 0;
    // Bit 0 marks the entry as encrypted and bit 3 announces the data descriptor. Bit 3 also tells
    // the reader which check value to expect, so it must agree with the choice made above.
    e.flags = dataDescriptor ? 0x0009 : 0x0001;
    e.dosTime = quint32(dosDate) << 16 | dosTime;
    e.dataDescriptor = dataDescriptor;
    return rawzip::archive({e});
}

struct InteropRow {
    const char* name;
    bool dataDescriptor; // check value from the time instead of the CRC
};
const InteropRow interopRows[] = {{"CrcCheck", false}, {"TimeCheck", true}};

class AdaptorInterop : public ::testing::TestWithParam<InteropRow> {};

TEST_P(AdaptorInterop, PythonZipfileDecrypts)
{
    const QString py = testsupport::python();
    if (py.isEmpty())
        GTEST_SKIP() << "python3 with zipfile not installed";
    QTemporaryDir dir;
    const QByteArray plain = testsupport::makeBytes(5000, "mixed", 9);
    const QString path = dir.filePath("enc.zip");
    testsupport::writeFile(path, storedEncryptedZip(plain, GetParam().dataDescriptor));
    const auto r = testsupport::runTool(
        py, {"-c", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nz.setpassword(b'secret')\n"
                   "sys.stdout.buffer.write(z.read('a.txt'))",
             path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, plain);
    // The whole entry is read, so a wrong password that happens to pass the one-byte check, a
    // 1-in-256 chance, still fails on the CRC.
    const auto bad = testsupport::runTool(
        py, {"-c", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nz.setpassword(b'wrong!')\n"
                   "z.read('a.txt')",
             path});
    EXPECT_NE(bad.exitCode, 0);
}

TEST_P(AdaptorInterop, InfoZipUnzipDecrypts)
{
    REQUIRE_TOOL(unzip, "unzip");
    QTemporaryDir dir;
    const QByteArray plain = testsupport::makeBytes(5000, "text", 4);
    const QString path = dir.filePath("enc.zip");
    testsupport::writeFile(path, storedEncryptedZip(plain, GetParam().dataDescriptor));
    // With -p the tool writes just the content to standard output, which can then be compared byte
    // for byte; -P supplies the password without a prompt.
    const auto r = testsupport::runTool(unzip, {"-p", "-P", "secret", path, "a.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, plain);
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Checks, AdaptorInterop, ::testing::ValuesIn(interopRows),
                         [](const ::testing::TestParamInfo<InteropRow>& info) { return std::string(info.param.name); });

} // namespace

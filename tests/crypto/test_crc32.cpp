/*
 * Checks the CRC-32 functions against a slow bitwise reference and the standard check value of
 * "123456789". The table is compared with its generating rule, then the single-byte update, which
 * works on the raw register, and then the buffer, block and device forms, which return the
 * finished, inverted value.
 */
#include <jovzip/jovzipcrc32.h>
#include <jovcommon/KBlockMemoryStream.h>
#include "crypto/crc32table.h"
#include "testsupport.h"
#include <QtCore/QBuffer>

namespace {

// The definition, bit by bit: what the table and zlib must agree with.
quint32 bitwiseCrc(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        // Plain char may be signed, so without the cast a byte of 0x80 or more would sign-extend
        // and disturb the upper 24 bits.
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, TableIsTheStandardOne)
{
    EXPECT_EQ(jovzip::crc32Table[1], 0x77073096u);
    // 0x80 shifts down to 1 in seven steps, and the eighth yields the bare polynomial.
    EXPECT_EQ(jovzip::crc32Table[128], 0xEDB88320u);
    for (int n = 0; n < 256; ++n) {
        quint32 c = static_cast<quint32>(n);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(jovzip::crc32Table[n], c) << "entry " << n;
    }
}

TEST(Crc32, UpdateIsOneStepWithoutInversion)
{
    // With a register of 0 the byte itself is the index and nothing remains to mix in, so an
    // inversion on either side would show.
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(zipUpdateCRC32(static_cast<unsigned char>(b), 0), jovzip::crc32Table[b]) << b;
}

TEST(Crc32, CheckValueThroughAllThreeForms)
{
    QByteArray data("123456789");
    EXPECT_EQ(zipCRC32(data), 0xCBF43926ul);

    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(zipCRC32(&buffer), 0xCBF43926ul);

    unsigned long reg = 0xFFFFFFFFul;
    for (char c : data)
        reg = zipUpdateCRC32(static_cast<unsigned char>(c), reg);
    // Where unsigned long has 64 bits, the inversion also sets the upper 32, hence the mask.
    EXPECT_EQ(~reg & 0xFFFFFFFFul, 0xCBF43926ul);
    EXPECT_EQ(data, QByteArray("123456789"));
}

TEST(Crc32, EmptyGivesZero)
{
    QByteArray empty;
    EXPECT_EQ(zipCRC32(empty), 0ul);
    QBuffer buffer(&empty);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(zipCRC32(&buffer), 0ul);
}

// zlib's block CRC against the bit-wise definition, with sizes around the 32 KiB chunking.
TEST(Crc32, BlockFormMatchesDefinition)
{
    for (qint64 size : {1, 7, 32767, 32768, 32769, 100003}) {
        QByteArray data = testsupport::makeBytes(size, "random", static_cast<quint32>(size));
        EXPECT_EQ(zipCRC32(data), bitwiseCrc(data)) << size;
        // Fed in two uneven pieces, the running value is the same.
        const int cut = static_cast<int>(size / 3);
        // Finished values chain directly, starting from 0. Size 1 gives a cut of 0, so an empty
        // first piece must leave the running value alone.
        const quint32 running =
            jovzip::crc32Block(jovzip::crc32Block(0, data.constData(), cut), data.constData() + cut, size - cut);
        EXPECT_EQ(running, bitwiseCrc(data)) << size;
    }
}

// Whatever the position before the call, the device is summed from 0 and left at its end.
TEST(Crc32, DeviceFromStartToEnd)
{
    struct Row {
        qint64 size;
        qint64 startPos;
    };
    // The starts include the very end (32768 of 32768), and the last size leaves one byte after
    // three full chunks.
    const Row rows[] = {{1, 0}, {32767, 100}, {32768, 32768}, {65536, 40000}, {100000, 99999}, {3 * 32768 + 1, 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        QByteArray data = testsupport::makeBytes(r.size, "mixed", 3);
        const unsigned long expected = bitwiseCrc(data);

        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ASSERT_TRUE(buffer.seek(r.startPos));
        EXPECT_EQ(zipCRC32(&buffer), expected);
        EXPECT_EQ(buffer.pos(), r.size);

        KBlockMemoryStream memory;
        ASSERT_EQ(memory.write(data), r.size);
        ASSERT_TRUE(memory.seek(r.startPos));
        EXPECT_EQ(zipCRC32(&memory), expected);
        EXPECT_EQ(memory.pos(), r.size);
    }
}

} // namespace

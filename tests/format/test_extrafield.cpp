// The extended timestamp field (0x5455) as other tools write it, taking blocks out of an extra
// field, and the AES field (0x9901).
#include "format/AesExtraField.h"
#include "format/ExtraField.h"
#include "testsupport.h"

using namespace jovzip;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the tables can use blanks to
// set fields apart.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

struct TimestampCase {
    const char* name;
    const char* extra; // hex
    // When false, only the result of the call is checked and seconds is ignored.
    bool found;
    qint64 seconds;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

// Numbers are little-endian: 5554 is the id 0x5455, 0500 a length of 5, and f0dce65e is
// 0x5ee6dcf0, that is 1592188144. The year-2038 row has the top bit set and must be read as
// unsigned. CutShort declares 5 bytes but has 3.
const TimestampCase TimestampCases[] = {
    // Info-ZIP's local block: flags 3, mtime, atime; its central one: flags 3, mtime only.
    {"InfoZipLocal", "5554090003f0dce65ef0dce65e", true, 1592188144},
    {"InfoZipCentral", "55540500 03f0dce65e", true, 1592188144},
    {"AfterAnotherBlock", "7875 0b00 01 04 e8030000 04 e8030000 5554 0500 01 00000000", true, 0},
    {"AfterTheYear2038", "5554 0500 01 00000080", true, 0x80000000ll},
    {"NoModificationTime", "5554 0500 02 f0dce65e", false, 0},
    {"CutShort", "5554 0500 01 f0dc", false, 0},
    {"NoBlock", "0100 0800 0000000000000000", false, 0},
};

class ExtendedTimestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(ExtendedTimestamp, ModificationTime)
{
    const TimestampCase& c = GetParam();
    // No row expects -1, so a call that reports success without storing a time is noticed, even
    // where the expected time is 0.
    qint64 seconds = -1;
    EXPECT_EQ(jovzip::extendedTimestampModified(hex(c.extra), &seconds), c.found);
    if (c.found)
        EXPECT_EQ(seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ExtendedTimestamp, ::testing::ValuesIn(TimestampCases),
                         [](const ::testing::TestParamInfo<TimestampCase>& i) { return std::string(i.param.name); });

TEST(ExtendedTimestampBlock, WrittenWithTheModificationTimeOnly)
{
    // The flags byte is 01, a modification time alone, and with the four time bytes this makes the
    // length 5.
    EXPECT_EQ(jovzip::extendedTimestampBlock(1592188144), hex("5554 0500 01 f0dce65e"));
    // The field holds an unsigned 32-bit number. One below zero and one past 0xffffffff both give
    // an empty block rather than a wrapped time.
    EXPECT_TRUE(jovzip::extendedTimestampBlock(-1).isEmpty());
    EXPECT_TRUE(jovzip::extendedTimestampBlock(0x100000000ll).isEmpty());
}

TEST(ExtraBlocks, TakenOutLeavingTheOthersAndADamagedTail)
{
    const QByteArray unix = hex("7875 0300 010203");
    const QByteArray stamp = hex("5554 0500 01 f0dce65e");
    // Both copies go, before and after the other block, so the search must not end at the first
    // match.
    EXPECT_EQ(jovzip::withoutExtraBlock(stamp + unix + stamp, 0x5455), unix);
    // The second block has the wanted id but declares 9 bytes with one left. It cannot be
    // delimited, so it stays as it is.
    EXPECT_EQ(jovzip::withoutExtraBlock(stamp + hex("5554 0900 01"), 0x5455), hex("5554 0900 01"));
    // A single byte is too short for the four-byte head and is carried over unchanged.
    EXPECT_EQ(jovzip::withoutExtraBlock(unix + hex("55"), 0x5455), unix + hex("55"));
}

// The 0x9901 extra field.

TEST(AesExtraField, ReadsWhatSevenZipWrites)
{
    // 7-Zip's record for an AES-256 stored entry, behind an NTFS-times record of its own.
    const QByteArray extra =
        hex("0a002000000000000100180060f054992193dd01000000000000000000000000000000000199070002004145030000");
    AesExtraField field;
    // The NTFS record declares 0x20 bytes of data, so the search has to jump 36 bytes to reach
    // 0199. What follows reads as length 7, version 2, the letters AE, strength 3 and method 0.
    ASSERT_EQ(findAesExtraField(extra, &field), AesExtraFieldStatus::Ok);
    EXPECT_EQ(field.version, AesVendorAE2);
    EXPECT_EQ(field.strength, 3);
    EXPECT_EQ(field.method, 0);
}

TEST(AesExtraField, BuildsAndReadsBack)
{
    for (quint16 version : {AesVendorAE1, AesVendorAE2}) {
        for (quint8 strength : {quint8(1), quint8(2), quint8(3)}) {
            // The last value shows that the method is carried through as a plain number and not
            // checked against known ones.
            for (quint16 method : {quint16(0), quint16(8), quint16(14), quint16(0xABCD)}) {
                const QByteArray record = aesExtraFieldRecord({version, strength, method});
                ASSERT_EQ(record.size(), AesExtraFieldRecordLength);
                EXPECT_EQ(record.left(4).toHex(), QByteArray("01990700"));
                // The vendor letters follow four head bytes and the two-byte version, hence offset
                // 6.
                EXPECT_EQ(record.mid(6, 2), QByteArray("AE"));
                AesExtraField back;
                // Behind another record, as a writer's extra block would have it.
                ASSERT_EQ(findAesExtraField(hex("5455040001020304") + record, &back), AesExtraFieldStatus::Ok);
                EXPECT_EQ(back.version, version);
                EXPECT_EQ(back.strength, strength);
                EXPECT_EQ(back.method, method);
            }
        }
    }
    // Fixed bytes catch a builder and a reader that are wrong in the same way, which the round
    // trip above cannot. In order: 0100 version, 4145 vendor, 01 strength, 0800 method.
    EXPECT_EQ(aesExtraFieldRecord({AesVendorAE1, 1, 8}).toHex(),
              QByteArray("0199070001004145010800"));
}

TEST(AesExtraField, RefusesWhatItCannotRead)
{
    struct Row {
        const char* name;
        const char* extraHex;
        AesExtraFieldStatus expected;
    };
    // A record that cannot be delimited counts as Missing: the third row declares 7 data bytes and
    // has 4. One that is whole but has a length other than 7, or other vendor letters, is
    // Malformed. Version and strength each have their own status, with values just outside both
    // ends of the range.
    const Row rows[] = {
        {"empty block", "", AesExtraFieldStatus::Missing},
        {"other records only", "5455040001020304", AesExtraFieldStatus::Missing},
        {"record past the block's end", "0199070002004145", AesExtraFieldStatus::Missing},
        {"header cut short", "019907", AesExtraFieldStatus::Missing},
        {"six data bytes", "019906000200414503 00", AesExtraFieldStatus::Malformed},
        {"eight data bytes", "01990800020041450300 0000", AesExtraFieldStatus::Malformed},
        {"vendor AX", "0199070002004158030000", AesExtraFieldStatus::Malformed},
        {"vendor version 0", "0199070000004145030000", AesExtraFieldStatus::UnknownVersion},
        {"vendor version 3", "0199070003004145030000", AesExtraFieldStatus::UnknownVersion},
        {"strength 0", "0199070002004145000000", AesExtraFieldStatus::UnknownStrength},
        {"strength 4", "0199070002004145040000", AesExtraFieldStatus::UnknownStrength},
    };
    for (const Row& row : rows) {
        QByteArray h(row.extraHex);
        h.replace(' ', "");
        AesExtraField field;
        // Only the status is compared; what a refused record leaves in the field is not part of
        // this test.
        EXPECT_EQ(findAesExtraField(QByteArray::fromHex(h), &field), row.expected) << row.name;
    }
}

} // namespace

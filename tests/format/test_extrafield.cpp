// The extended timestamp field (0x5455) as other tools write it, and taking blocks out of an
// extra field.
#include "format/ExtraField.h"
#include "testsupport.h"

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

struct TimestampCase {
    const char* name;
    const char* extra; // hex
    bool found;
    qint64 seconds;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }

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
    qint64 seconds = -1;
    EXPECT_EQ(jovzip::extendedTimestampModified(hex(c.extra), &seconds), c.found);
    if (c.found)
        EXPECT_EQ(seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ExtendedTimestamp, ::testing::ValuesIn(TimestampCases),
                         [](const ::testing::TestParamInfo<TimestampCase>& i) { return std::string(i.param.name); });

TEST(ExtendedTimestampBlock, WrittenWithTheModificationTimeOnly)
{
    EXPECT_EQ(jovzip::extendedTimestampBlock(1592188144), hex("5554 0500 01 f0dce65e"));
    EXPECT_TRUE(jovzip::extendedTimestampBlock(-1).isEmpty());
    EXPECT_TRUE(jovzip::extendedTimestampBlock(0x100000000ll).isEmpty());
}

TEST(ExtraBlocks, TakenOutLeavingTheOthersAndADamagedTail)
{
    const QByteArray unix = hex("7875 0300 010203");
    const QByteArray stamp = hex("5554 0500 01 f0dce65e");
    EXPECT_EQ(jovzip::withoutExtraBlock(stamp + unix + stamp, 0x5455), unix);
    EXPECT_EQ(jovzip::withoutExtraBlock(stamp + hex("5554 0900 01"), 0x5455), hex("5554 0900 01"));
    EXPECT_EQ(jovzip::withoutExtraBlock(unix + hex("55"), 0x5455), unix + hex("55"));
}

} // namespace

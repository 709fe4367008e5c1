// ZIP64 in the format layer: which values of the ZIP64 field a record carries for which sizes
// and offsets, the exact bytes of that field and of the ZIP64 end record, locator and data
// descriptor, and what a reader takes from fields that are short, stale or hostile.
#include "format/ExtraField.h"
#include "format/Zip64ExtraField.h"
#include "format/ZipLimits.h"
#include "format/ZipRecords.h"
#include "testsupport.h"

using namespace jovzip;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

constexpr quint64 Fits = 0xFFFFFFFEull;   // the largest value a 32-bit field records
constexpr quint64 Marker = 0xFFFFFFFFull; // needs ZIP64 already: the field would say "see ZIP64"
// The smallest value that needs more than 32 bits. Its low half is zero, so a truncated copy would
// show as 0.
constexpr quint64 Past = 0x100000000ull;

// One set of sizes and offset with the blocks it must produce in both kinds of record. The two
// differ, for the local header has no offset and never carries one size alone.
struct LayoutRow {
    const char* name;
    quint64 uncompressed, compressed, offset;
    const char* central; // the central record's ZIP64 block, hex ("" for none)
    const char* local;   // the local header's
};

// APPNOTE 4.5.3: only the values that do not fit, in the order uncompressed size, compressed
// size, local header offset; the local header has both sizes or nothing.
const LayoutRow kLayouts[] = {
    {"everything fits", Fits, Fits, Fits, "", ""},
    {"uncompressed at the marker", Marker, 5, 0, "0100" "0800" "ffffffff00000000",
     "0100" "1000" "ffffffff00000000" "0500000000000000"},
    {"compressed past 4 GiB", 9, Past, 0, "0100" "0800" "0000000001000000",
     "0100" "1000" "0900000000000000" "0000000001000000"},
    {"both sizes", Past + 1, Marker, 7, "0100" "1000" "0100000001000000" "ffffffff00000000",
     "0100" "1000" "0100000001000000" "ffffffff00000000"},
    {"offset only", 1, 1, Marker, "0100" "0800" "ffffffff00000000", ""},
    {"uncompressed and offset", Past, 3, Past + 2, "0100" "1000" "0000000001000000" "0200000001000000",
     "0100" "1000" "0000000001000000" "0300000000000000"},
    {"all three", Past, Past, quint64(5) << 40, "0100" "1800" "0000000001000000" "0000000001000000" "0000000000050000",
     "0100" "1000" "0000000001000000" "0000000001000000"},
};

class Zip64Layout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(Zip64Layout, OnlyTheValuesThatDoNotFitInTheirOrder)
{
    const LayoutRow& row = GetParam();
    // The choice of fields and the writing of the block are separate steps, so the same three
    // values are passed to both; zip64Block writes only those chosen.
    const QByteArray central =
        zip64Block(centralZip64Fields(row.uncompressed, row.compressed, row.offset), row.uncompressed, row.compressed,
                   row.offset);
    EXPECT_EQ(central.toHex(), QByteArray(row.central));
    // The local header records no offset, so a 0 is passed that must never appear in the block.
    const QByteArray local =
        zip64Block(localZip64Fields(row.uncompressed, row.compressed), row.uncompressed, row.compressed, 0);
    EXPECT_EQ(local.toHex(), QByteArray(row.local));
    // The yes-or-no question and the block must agree; a writer relying on one while writing the
    // other would otherwise produce mismatched headers.
    EXPECT_EQ(localNeedsZip64(row.uncompressed, row.compressed), !local.isEmpty());

    // Written with the markers the fields call for, and read back to the same values.
    CentralHeader c;
    c.uncompressedSize = row.uncompressed;
    c.compressedSize = row.compressed;
    c.localHeaderOffset = row.offset;
    unsigned char record[CentralImageSize];
    // Each field that does not fit becomes the marker. For "uncompressed and offset" the
    // compressed size stays 3, and the reader must hand the block's two values to the first and
    // third fields.
    c.serialise(record);
    CentralHeader read = CentralHeader::parse(record);
    EXPECT_EQ(readCentralZip64(&read, central), central.isEmpty() ? Zip64Read::Unused : Zip64Read::Read);
    EXPECT_EQ(read.uncompressedSize, row.uncompressed);
    EXPECT_EQ(read.compressedSize, row.compressed);
    EXPECT_EQ(read.localHeaderOffset, row.offset);

    LocalHeader l;
    l.uncompressedSize = row.uncompressed;
    l.compressedSize = row.compressed;
    unsigned char header[LocalHeaderSize];
    // The flag forces the marker into both size fields. In "uncompressed at the marker" the
    // compressed size is only 5, yet it goes into the block too, so its 32-bit field must point
    // there as well.
    l.serialise(header, !local.isEmpty());
    if (!local.isEmpty()) {
        // The offsets in Local count from behind the signature, hence the extra 4.
        EXPECT_EQ(get32(header + 4 + Local::CompressedSize), Marker) << "both size fields hold the marker";
        EXPECT_EQ(get32(header + 4 + Local::UncompressedSize), Marker);
    }
    LocalHeader readLocal = LocalHeader::parse(header + 4);
    EXPECT_EQ(readLocalZip64(&readLocal, local), local.isEmpty() ? Zip64Read::Unused : Zip64Read::Read);
    EXPECT_EQ(readLocal.uncompressedSize, row.uncompressed);
    EXPECT_EQ(readLocal.compressedSize, row.compressed);
}

INSTANTIATE_TEST_SUITE_P(Rows, Zip64Layout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutRow>& info) {
                             std::string n = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores, so "both
                             // sizes" becomes both_sizes. Row names must remain distinct after
                             // this. The cast is needed because isalnum is undefined for negative
                             // char values.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(Zip64Limits, ThresholdsOfSizesOffsetsAndCounts)
{
    EXPECT_TRUE(fitsWithoutZip64(Fits));
    EXPECT_FALSE(fitsWithoutZip64(Marker));
    EXPECT_FALSE(fitsWithoutZip64(Past));
    // Entry counts are 16-bit and lose their top value to the marker in the same way as sizes do.
    EXPECT_TRUE(countFitsWithoutZip64(65534));
    EXPECT_FALSE(countFitsWithoutZip64(65535)) << "0xFFFF is the marker";
    EXPECT_FALSE(countFitsWithoutZip64(65536));
    EXPECT_EQ(countField16(65534), 65534);
    EXPECT_EQ(countField16(65535), 0xFFFF);
    // Cut to 16 bits, 70000 would be recorded as 4464, a believable but wrong count.
    EXPECT_EQ(countField16(70000), 0xFFFF);
    // With all three at their largest fitting values no ZIP64 end record is needed; the next lines
    // push one at a time over its limit to show that each alone is enough.
    EXPECT_FALSE(endNeedsZip64(65534, Fits, Fits));
    EXPECT_TRUE(endNeedsZip64(65535, 0, 0));
    EXPECT_TRUE(endNeedsZip64(1, Marker, 0));
    EXPECT_TRUE(endNeedsZip64(1, 0, Past));
}

// Shared by the central and the local table. Local rows leave offset and disk at 0, and their test
// does not use them.
struct ReadRow {
    const char* name;
    quint32 uncompressed, compressed, offset; // the 32-bit fields as recorded
    quint16 disk;
    const char* extra; // hex
    Zip64Read result;
    // For Damaged and Unused these repeat the recorded 32-bit values, since the header must then
    // stay as it was.
    quint64 wantUncompressed, wantCompressed, wantOffset;
};

// Only marked fields take a value, in their fixed order: in "offset after the sizes" the
// compressed size 4 is unmarked, so the second value, 8, goes to the offset. Two marked sizes need
// 16 bytes; with 8 present neither is taken, not even the one that is there. The last value
// exceeds what a signed 64-bit number holds.
const ReadRow kCentralReads[] = {
    {"marked, no ZIP64 block: the literal value", 0xFFFFFFFF, 5, 0, 0, "", Zip64Read::Unused, Marker, 5, 0},
    {"one marked value", 3, 0xFFFFFFFF, 0, 0, "0100" "0800" "0000000002000000", Zip64Read::Read, 3, 0x200000000ull, 0},
    {"offset after the sizes", 0xFFFFFFFF, 4, 0xFFFFFFFF, 0, "0100" "1000" "0900000000000000" "0800000000000000",
     Zip64Read::Read, 9, 4, 8},
    {"the disk number alone", 1, 2, 3, 0xFFFF, "0100" "0400" "00000000", Zip64Read::Unused, 1, 2, 3},
    {"behind another block", 0xFFFFFFFF, 2, 3, 0, "5554" "0500" "0100000000" "0100" "0800" "0700000001000000",
     Zip64Read::Read, 0x100000007ull, 2, 3},
    {"too short for the marked values", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, "0100" "0800" "0900000000000000",
     Zip64Read::Damaged, Marker, Marker, 0},
    {"a block cut by the end of the extra field", 0xFFFFFFFF, 1, 0, 0, "0100" "0800" "09000000", Zip64Read::Damaged,
     Marker, 1, 0},
    {"a value beyond 2^63 - 1", 0xFFFFFFFF, 1, 0, 0, "0100" "0800" "0000000000000080", Zip64Read::Damaged, Marker, 1, 0},
};

TEST(Zip64Read, CentralRecordsTakeTheMarkedValuesOrNothing)
{
    for (const ReadRow& row : kCentralReads) {
        SCOPED_TRACE(row.name);
        CentralHeader h;
        h.uncompressedSize = row.uncompressed;
        h.compressedSize = row.compressed;
        h.localHeaderOffset = row.offset;
        h.diskNumberStart = row.disk;
        // Works on the header in place, so the checks after it also prove that a damaged block
        // leaves no half-updated record.
        EXPECT_EQ(readCentralZip64(&h, hex(row.extra)), row.result);
        EXPECT_EQ(h.uncompressedSize, row.wantUncompressed);
        EXPECT_EQ(h.compressedSize, row.wantCompressed);
        EXPECT_EQ(h.localHeaderOffset, row.wantOffset);
    }
}

// A local block holding both sizes is read by position: with only the compressed size marked, the
// first value, 9, is skipped and 0x100000005 taken. The central rule would have taken the 9. A
// block with a single value is accepted when just one size is marked.
const ReadRow kLocalReads[] = {
    {"both marked, both present", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, "0100" "1000" "0900000000000000" "0500000000000000",
     Zip64Read::Read, 9, 5, 0},
    {"streamed: zeros until the descriptor", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, "0100" "1000" "00000000000000000000000000000000",
     Zip64Read::Read, 0, 0, 0},
    {"only the compressed size marked, both present", 9, 0xFFFFFFFF, 0, 0,
     "0100" "1000" "0900000000000000" "0500000001000000", Zip64Read::Read, 9, 0x100000005ull, 0},
    {"only the uncompressed size marked, it alone present", 0xFFFFFFFF, 5, 0, 0, "0100" "0800" "0000000001000000",
     Zip64Read::Read, Past, 5, 0},
    {"both marked, one present", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, "0100" "0800" "0900000000000000", Zip64Read::Damaged,
     Marker, Marker, 0},
    {"nothing marked: a block is not read", 9, 5, 0, 0, "0100" "1000" "0100000000000000" "0100000000000000",
     Zip64Read::Unused, 9, 5, 0},
};

TEST(Zip64Read, LocalHeadersTakeTheirSizes)
{
    for (const ReadRow& row : kLocalReads) {
        SCOPED_TRACE(row.name);
        LocalHeader h;
        h.uncompressedSize = row.uncompressed;
        h.compressedSize = row.compressed;
        // The result also tells a block that was ignored from one that was read, which the sizes
        // alone could not show where they happen to be equal.
        EXPECT_EQ(readLocalZip64(&h, hex(row.extra)), row.result);
        EXPECT_EQ(h.uncompressedSize, row.wantUncompressed);
        EXPECT_EQ(h.compressedSize, row.wantCompressed);
    }
}

TEST(Zip64Write, AStaleZip64BlockIsReplacedAndTheOthersKept)
{
    const QByteArray timestamp = hex("5554" "0500" "0100000000");
    const QByteArray stale = hex("0100" "1000" "0100000000000000" "0200000000000000");
    const QByteArray fresh = hex("0100" "0800" "0000000001000000");
    EXPECT_EQ(withZip64Block(timestamp, QByteArray()), timestamp) << "nothing to do: the same bytes";
    // An empty new block means removal: the old values would otherwise stay behind and contradict
    // the header.
    EXPECT_EQ(withZip64Block(timestamp + stale, QByteArray()), timestamp) << "dropped where nothing needs it";
    // The new block goes to the front and the others follow in their old order. The timestamp
    // appears twice to show that other blocks are neither merged nor dropped.
    EXPECT_EQ(withZip64Block(timestamp + stale + timestamp, fresh), fresh + timestamp + timestamp);
    EXPECT_EQ(withZip64Block(QByteArray(), fresh), fresh);
}

TEST(Zip64Records, EndRecordLocatorAndDescriptorBytes)
{
    // Every field a different value.
    const QByteArray end = hex("504b0606" "2c00000000000000" "2d00" "2e00" "01000000" "02000000" "0300000000000000"
                               "0400000001000000" "0500000000000000" "0600000002000000");
    // Parsed from the signature on, as is the locator below; the descriptor is again parsed from
    // behind its signature.
    const Zip64EndRecord e = Zip64EndRecord::parse(bytes(end));
    // The whole record is 56 bytes; without the signature and this 8-byte field itself, 44 remain.
    EXPECT_EQ(e.recordSize, 44u);
    EXPECT_EQ(e.versionMadeBy, 45);
    EXPECT_EQ(e.versionNeeded, 46);
    EXPECT_EQ(e.diskNumber, 1u);
    EXPECT_EQ(e.centralDisk, 2u);
    EXPECT_EQ(e.entriesOnDisk, 3u);
    // The upper half is set as well, 04000000 01000000 giving 0x100000004, so a field read as 32
    // bits would come out as 4.
    EXPECT_EQ(e.totalEntries, 0x100000004ull);
    EXPECT_EQ(e.centralSize, 5u);
    EXPECT_EQ(e.centralOffset, 0x200000006ull);
    QByteArray out(Zip64EndRecordSize, '\0');
    e.serialise(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, end);
    EXPECT_EQ(Zip64EndRecord().recordSize, 44u) << "the size of the record after the size field";

    const QByteArray locator = hex("504b0607" "00000000" "0807060504030201" "01000000");
    const Zip64Locator l = Zip64Locator::parse(bytes(locator));
    // Eight different bytes, so any mistake in byte order or width changes the result.
    EXPECT_EQ(l.endRecordOffset, 0x0102030405060708ull);
    out = QByteArray(Zip64LocatorSize, '\0');
    l.serialise(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, locator);

    const QByteArray descriptor = hex("504b0708" "44332211" "0500000001000000" "0900000002000000");
    // The compressed size comes first here, the reverse of the order in the ZIP64 block. The two
    // sizes differ so that a swap shows.
    const DataDescriptor d = DataDescriptor::parse64(bytes(descriptor) + 4);
    EXPECT_EQ(d.crc32, 0x11223344u);
    EXPECT_EQ(d.compressedSize, 0x100000005ull);
    EXPECT_EQ(d.uncompressedSize, 0x200000009ull);
    out = QByteArray(Zip64DataDescriptorSize, '\0');
    d.serialise64(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, descriptor);
}

} // namespace

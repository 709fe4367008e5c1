// The format layer's records and extra-field walker: bytes in, values out, the same bytes back.
#include "format/ExtraField.h"
#include "format/ZipLimits.h"
#include "format/ZipRecords.h"
#include "testsupport.h"

using namespace jovzip;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
// Points into the array's own storage, so the array must outlive the pointer and stay unmodified
// while it is used.
const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// Named fields are checked as well as the round trip, since parse and serialise could swap two
// fields in the same way and still give back the same bytes.
TEST(FormatRecords, EachRecordSerialisesBackToTheBytesItWasParsedFrom)
{
    // Every field a different value, so a field read from or written to the wrong place shows.
    const QByteArray local = hex("504b0304" "1400" "0908" "0800" "0060" "2150" "44332211" "05000000" "09000000"
                                 "0300" "0400");
    const QByteArray central = hex("504b0102" "1e03" "1400" "0908" "0800" "0060" "2150" "44332211" "05000000"
                                   "09000000" "0300" "0400" "0500" "0200" "0100" "0000a481" "78563412");
    const QByteArray end = hex("504b0506" "0100" "0200" "0300" "0400" "10000000" "20000000" "0700");
    const QByteArray descriptor = hex("504b0708" "44332211" "05000000" "09000000");

    // This parse starts after the four signature bytes, while serialise writes the signature too.
    // CentralHeader and EndRecord are parsed from the signature itself; mixing these up shifts
    // every field by four bytes.
    const LocalHeader l = LocalHeader::parse(bytes(local) + 4);
    EXPECT_EQ(l.versionNeeded, 20);
    EXPECT_EQ(l.flags, 0x0809);
    EXPECT_EQ(l.method, 8);
    // Time and date are two 16-bit fields read as one number: 0060 and 2150 give 0x50216000, with
    // the date in the upper half.
    EXPECT_EQ(l.dosDateTime, 0x50216000u);
    EXPECT_EQ(l.crc32, 0x11223344u);
    EXPECT_EQ(l.compressedSize, 5u);
    EXPECT_EQ(l.uncompressedSize, 9u);
    EXPECT_EQ(l.nameLength, 3);
    EXPECT_EQ(l.extraLength, 4);
    QByteArray out(LocalHeaderSize, '\0');
    l.serialise(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, local);

    // Only the fields the local header lacks are checked by name here; the shared ones are covered
    // by the round trip.
    const CentralHeader c = CentralHeader::parse(bytes(central));
    EXPECT_EQ(c.versionMadeBy, 0x031E);
    EXPECT_EQ(c.commentLength, 5);
    EXPECT_EQ(c.diskNumberStart, 2);
    EXPECT_EQ(c.internalAttributes, 1);
    EXPECT_EQ(c.externalAttributes, 0x81A40000u);
    EXPECT_EQ(c.localHeaderOffset, 0x12345678u);
    out = QByteArray(CentralImageSize, '\0');
    c.serialise(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, central);

    const EndRecord e = EndRecord::parse(bytes(end));
    // The bytes hold 3 and then 4 as the two entry counts, so reading the per-disk count by
    // mistake would show.
    EXPECT_EQ(e.totalEntries, 4);
    EXPECT_EQ(e.centralSize, 16u);
    EXPECT_EQ(e.centralOffset, 32u);
    EXPECT_EQ(e.commentLength, 7);
    out = QByteArray(EndRecordSize, '\0');
    e.serialise(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, end);

    // Like the local header, the descriptor is parsed from behind its signature and written with
    // it.
    const DataDescriptor d = DataDescriptor::parse(bytes(descriptor) + 4);
    out = QByteArray(DataDescriptorSize, '\0');
    d.serialise(reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, descriptor);
}

TEST(FormatRecords, ValuesA32BitFieldCannotHoldAreWrittenAsTheZip64Marker)
{
    struct Row {
        quint64 value;
        bool fits;
        quint32 field;
    } rows[] = {{0, true, 0}, {0xFFFFFFFEull, true, 0xFFFFFFFEu}, {0xFFFFFFFFull, false, Zip64Marker32},
                {0x100000000ull, false, Zip64Marker32}, {quint64(5) << 40, false, Zip64Marker32}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(fitsWithoutZip64(row.value), row.fits);
        EXPECT_EQ(field32(row.value), row.field);
        EXPECT_EQ(fitsWithoutZip64(static_cast<qint64>(row.value)), row.fits);
    }
    // A negative signed value must not pass as small, nor be taken for a valid large one.
    EXPECT_FALSE(fitsWithoutZip64(qint64(-1)));
    // A length field has no marker value, so the full 16-bit range can be used.
    EXPECT_TRUE(fitsLengthField(65535));
    EXPECT_FALSE(fitsLengthField(65536));
}

TEST(FormatExtraField, WalksBlocksInOrderAndStopsAfterOneCutShort)
{
    struct Row {
        const char* name;
        QByteArray extra;
        QList<quint16> ids;
        // The data bytes really present, which may be fewer than the block declares: the third row
        // declares 16 and has 2.
        QList<int> available;
        bool hasZip64;
    } rows[] = {
        {"empty", QByteArray(), {}, {}, false},
        {"two whole blocks", hex("5554" "0500" "0102030405" "0100" "0000"), {0x5455, 0x0001}, {5, 0}, true},
        {"data cut short", hex("0100" "1000" "0102"), {0x0001}, {2}, true},
        {"head cut short", hex("5554" "0000" "0100"), {0x5455}, {0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExtraFieldWalker walker(row.extra);
        ExtraBlock block;
        QList<quint16> ids;
        QList<int> available;
        // A block whose data is cut short is still returned, with what there is of it, and ends
        // the walk. Fewer than four bytes of head are not returned at all, so the trailing 0100 of
        // the last row yields no id.
        while (walker.next(&block)) {
            ids << block.id;
            available << block.available;
        }
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(available, row.available);
        // Follows the walker: a ZIP64 block cut short counts as present, stray bytes that merely
        // look like its id do not.
        EXPECT_EQ(hasExtraBlock(row.extra, ExtraId::Zip64), row.hasZip64);
    }
}

} // namespace

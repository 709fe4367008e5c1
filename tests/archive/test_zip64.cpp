// ZIP64 at its thresholds, without gigabytes of real data: offsets around 4 GiB on a device
// whose bytes are mostly holes, sizes around 4 GiB in sparse files read in place, and entry
// counts around 65,535. Each is written with exactly the ZIP64 records it needs (none below the
// thresholds), and read back to the same values; hostile 64-bit values cost nothing.
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "api/JOVZipInternal.h"
#include "testsupport.h"
#include "zip64support.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>

using namespace zip64support;
using testsupport::kindOf;

namespace {

// The largest value a 32-bit size or offset field can hold as itself; the rows below step over the
// threshold one value at a time from here.
constexpr qint64 Fits = 0xFFFFFFFEll;
// All ones in a 32-bit field means "look in the ZIP64 field", so a real value of exactly
// 0xFFFFFFFF has to move there too. That is why the tests compare with >= Marker and not with >
// Marker.
constexpr qint64 Marker = 0xFFFFFFFFll;
constexpr qint64 Past = 0x100000000ll;

// Gives a position on the whole device: the piece's own position plus the place inside the piece.
// Pieces are searched one by one from the last, so a match that straddles two of them is not
// found, and -1 means no piece holds it.
qint64 lastIndexOf(const SparseMemoryDevice& d, const QByteArray& what)
{
    const auto& pieces = d.pieces();
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        const int at = it->second.lastIndexOf(what);
        if (at >= 0)
            return it->first + at;
    }
    return -1;
}

// --- offsets -----------------------------------------------------------------------------

// The archive "a" (no content), then "b" ("far", deflated), written to a device at the position
// that puts b's local header at the row's offset.
class Zip64Offsets : public ::testing::TestWithParam<qint64> {};

// Two thresholds are crossed separately, because the directory starts at least 31 bytes after b's
// local header. At 0xFFFFFFFE b's offset still fits its field while the directory's start does
// not, so that row needs a ZIP64 end record but no ZIP64 field in b's central record. The row
// 0xFFFFFE00 starts 511 bytes before the marker, which leaves room for everything to fit.
TEST_P(Zip64Offsets, PastTheFieldsTheyGoIntoZip64FieldsAndTheZip64EndRecord)
{
    const qint64 target = GetParam();
    const qint64 start = target - 31; // a's local header: 30 bytes and its one-byte name
    JOVZipFile archive = createZipFileSPtr(QString());
    archive.add(QStringLiteral("a"));
    archive.addFromBuffer(QStringLiteral("b"), const_cast<char*>("far"), 3);
    SparseMemoryDevice device;
    // The seek has to come before the save: the offsets expected below are positions on the
    // device, not distances from the archive's first byte.
    ASSERT_TRUE(device.seek(start));
    archive.saveToStream(&device);

    // b's central record: the offset in the ZIP64 field from the marker on, and version 45.
    const qint64 bAt = lastIndexOf(device, QByteArray("PK\x01\x02", 4));
    ASSERT_GT(bAt, 0);
    // 46 fixed bytes, the one-byte name and the 12 bytes of a ZIP64 field with a single value (id
    // 2, length 2, offset 8). Without that field the last 12 bytes belong to whatever follows the
    // record; the extra length read from offset 30 keeps them out of the comparison.
    const QByteArray b = device.bytesAt(bAt, 46 + 1 + 12);
    const bool zip64Offset = target >= Marker;
    EXPECT_EQ(leAt(b, 42, 4), zip64Offset ? Marker32 : quint64(target));
    EXPECT_EQ(leAt(b, 6, 2), zip64Offset ? 45u : 20u) << "version needed";
    const QByteArray extra = b.mid(47, int(leAt(b, 30, 2)));
    // The field holds the offset alone, hence length 8: sizes that fit their own fields are not
    // repeated in it.
    EXPECT_EQ(extra, zip64Offset ? le(1, 2) + le(8, 2) + le(quint64(target), 8) : QByteArray());
    // a's local header and b's need nothing of ZIP64: their sizes fit.
    EXPECT_EQ(leAt(device.bytesAt(start, 30), 28, 2), 0u) << "a's local extra field";
    EXPECT_EQ(leAt(device.bytesAt(target, 30), 28, 2), 0u) << "b's local extra field";

    // The end: a ZIP64 end record and locator exactly when the directory starts past the fields.
    const qint64 endAt = device.size() - 22;
    // The archive has no comment, so the end record is exactly the device's last 22 bytes.
    const QByteArray end = device.bytesAt(endAt, 22);
    ASSERT_EQ(leAt(end, 0, 4), 0x06054b50u);
    const qint64 directoryAt = target + 30 + 1 + qint64(archive.items(1).compressedSize()); // b's header, name, data
    const bool zip64End = directoryAt >= Marker;
    EXPECT_EQ(leAt(end, 10, 2), 2u);
    EXPECT_EQ(leAt(end, 16, 4), zip64End ? Marker32 : quint64(directoryAt));
    // The locator, if there is one, is the 20 bytes right before the end record. Otherwise these
    // bytes are the tail of b's central record, and the signature must not be there.
    const QByteArray locator = device.bytesAt(endAt - 20, 20);
    EXPECT_EQ(leAt(locator, 0, 4) == 0x07064b50u, zip64End);
    if (zip64End) {
        const qint64 zip64At = endAt - 20 - 56;
        EXPECT_EQ(leAt(locator, 8, 8), quint64(zip64At));
        const QByteArray z = device.bytesAt(zip64At, 56);
        // Field by field: 44 is the record's 56 bytes less its signature (4) and this size field
        // (8); then come the two versions, both disk numbers as one 8-byte zero, the count twice,
        // and the directory's size and start. The record follows the directory directly, so the
        // difference of their positions is the directory's size.
        EXPECT_EQ(z.toHex(), (le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 8) + le(2, 8) + le(2, 8) +
                              le(quint64(zip64At - directoryAt), 8) + le(quint64(directoryAt), 8))
                                 .toHex());
        EXPECT_EQ(leAt(end, 12, 4), quint64(zip64At - directoryAt)) << "the size fits its field";
    }

    // Read back from where the archive starts: the same entries at the same places.
    ASSERT_TRUE(device.seek(start));
    JOVZipFile again = loadZipFileSPtr(&device, QString());
    ASSERT_EQ(again.count(), 2);
    QByteArray content;
    again.extractToString(QStringLiteral("b"), &content);
    EXPECT_EQ(content, QByteArray("far"));
    EXPECT_EQ(CJOVZipFile::fromInterface(again)->entryAt(1)->centralHeader().localHeaderOffset,
              quint64(target));
}

INSTANTIATE_TEST_SUITE_P(Around4GiB, Zip64Offsets, ::testing::Values(0xFFFFFE00ll, Fits, Marker, Past),
                         [](const ::testing::TestParamInfo<qint64>& info) {
                             // Gives names such as at_ffffffff; a test name may hold only letters,
                             // digits and underscores.
                             return "at_" + QByteArray::number(info.param, 16).toStdString();
                         });

// --- counts ------------------------------------------------------------------------------

class Zip64Counts : public ::testing::TestWithParam<int> {};

TEST_P(Zip64Counts, FromTheMarkerOnTheZip64EndRecordCountsThem)
{
    const int n = GetParam();
    JOVZipFile archive = createZipFileSPtr(QString());
    for (int i = 0; i < n; ++i)
        archive.add(QString::number(i));
    KBlockMemoryStream out;
    archive.saveToStream(&out);
    const QByteArray bytes = out.toByteArray();

    const QByteArray end = bytes.right(22);
    // 65,534 is written as it is; 65,535 and 65,536 both give 0xFFFF. Cut to 16 bits, 65,536 would
    // read as an empty archive.
    const quint64 field = n >= 0xFFFF ? 0xFFFF : quint64(n);
    EXPECT_EQ(leAt(end, 8, 2), field);
    EXPECT_EQ(leAt(end, 10, 2), field);
    const QByteArray locator = bytes.mid(bytes.size() - 22 - 20, 20);
    ASSERT_EQ(leAt(locator, 0, 4) == 0x07064b50u, n >= 0xFFFF);
    if (n >= 0xFFFF) {
        const QByteArray z = bytes.mid(int(leAt(locator, 8, 8)), 56);
        EXPECT_EQ(leAt(z, 0, 4), 0x06064b50u);
        EXPECT_EQ(leAt(z, 24, 8), quint64(n));
        EXPECT_EQ(leAt(z, 32, 8), quint64(n));
        // Only the count outgrew its field here. Size and start still fit, so both end records
        // carry them and have to agree.
        EXPECT_EQ(leAt(z, 40, 8), leAt(end, 12, 4)) << "the directory's size, as the end record has it";
        EXPECT_EQ(leAt(z, 48, 8), leAt(end, 16, 4));
    } else {
        EXPECT_FALSE(bytes.contains(QByteArray("PK\x06\x06", 4)));
    }

    // QBuffer wants a non-const array; opened read-only, it leaves bytes unchanged.
    QBuffer buffer(const_cast<QByteArray*>(&bytes));
    buffer.open(QIODevice::ReadOnly);
    JOVZipFile again = loadZipFileSPtr(&buffer, QString());
    ASSERT_EQ(again.count(), n);
    EXPECT_EQ(again.items(n - 1).name(), QString::number(n - 1));
}

INSTANTIATE_TEST_SUITE_P(Around65535, Zip64Counts, ::testing::Values(65534, 65535, 65536),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// --- sizes -------------------------------------------------------------------------------

// Takes the first write (a record's header) and refuses the rest: the stored bytes behind a
// local header are never copied.
class HeaderOnlyDevice : public QIODevice {
public:
    HeaderOnlyDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray header;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        // An empty header marks the first write, so this relies on the record's whole header
        // arriving in one call.
        if (!header.isEmpty()) {
            setErrorString(QStringLiteral("enough"));
            // The refusal makes saveLocalRecord fail, which the size test expects as its way out
            // before gigabytes of holes are copied.
            return -1;
        }
        header = QByteArray(data, int(length));
        return length;
    }
};

struct SizeRow {
    const char* name;
    quint16 method;
    quint16 flags;
    qint64 compressed;
    qint64 uncompressed;
};

// In the deflate row only the uncompressed size is past the field, which tells apart the local
// header (both sizes move) and the central record (only the one that needs it).
const SizeRow kSizeRows[] = {
    {"stored_fits", 0, 0, Fits, Fits},
    {"stored_at_marker", 0, 0, Marker, Marker},
    {"stored_past", 0, 0, Past, Past},
    {"deflate_content_past", 8, 0, 4096, Past},
    {"streamed_past", 0, 8, Past, Past},
};

void PrintTo(const SizeRow& row, std::ostream* os) { *os << row.name; }

class Zip64Sizes : public ::testing::TestWithParam<SizeRow> {};

TEST_P(Zip64Sizes, ReadInPlaceAndWrittenWithTheFieldsTheyNeed)
{
    const SizeRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sparse.zip"));
    // The checksum is made up and matches no content. It is only carried from record to record,
    // since the big entry is never extracted.
    SparseEntry big{"big.bin", row.method, row.flags, 0x12345678, quint64(row.compressed), quint64(row.uncompressed), 0, {}};
    SparseEntry after{"after.txt", 0, 0, 0, 5, 5, 0, "after"};
    // The big entry starts at 0, so the next one begins after its header and data. Taking the
    // header's length from localHeader counts its extra field too.
    after.offset = quint64(localHeader(big).size()) + big.compressed;
    after.crc = quint32(zipCRC32(after.data));
    ASSERT_GT(writeSparseArchive(path, {big, after}), row.compressed);

    JOVZipFile archive = createZipFileSPtr(QString());
    jovzip::loadInPlace(archive, path);
    ASSERT_EQ(archive.count(), 2);
    JOVZipFileEntry entry = archive.items(0);
    EXPECT_EQ(entry.compressedSize64(), row.compressed);
    EXPECT_EQ(entry.uncompressedSize64(), row.uncompressed);
    EXPECT_EQ(entry.compressionMethod(), row.method);
    EXPECT_EQ(entry.compressedSize(), static_cast<unsigned long>(row.compressed)) << "unsigned long has 64 bits here";
    QByteArray content;
    archive.extractToString(QStringLiteral("after.txt"), &content);
    EXPECT_EQ(content, QByteArray("after")) << "found past the big entry";

    // Written again: the local header with both sizes in its ZIP64 field as soon as one needs
    // it, the central record with those that need it, a streamed entry's descriptor 64-bit.
    CJOVZipFileEntry* e = CJOVZipFile::fromInterface(archive)->entryAt(0);
    HeaderOnlyDevice local;
    EXPECT_EQ(kindOf([&] { e->saveLocalRecord(&local); }), JOVZIP_ERROR_ARCHIVE_WRITE_FAILED);
    const bool localZip64 = row.compressed >= Marker || row.uncompressed >= Marker;
    // 30 fixed bytes, the 7 of "big.bin" and, with ZIP64, 20 more: id 2, length 2 and two sizes of
    // 8.
    ASSERT_EQ(local.header.size(), 30 + 7 + (localZip64 ? 20 : 0));
    EXPECT_EQ(leAt(local.header, 4, 2), localZip64 ? 45u : 20u);
    // One size past the field moves both: in the deflate row the compressed size of 4096 is
    // replaced by the marker as well.
    EXPECT_EQ(leAt(local.header, 18, 4), localZip64 ? Marker32 : quint64(row.compressed));
    EXPECT_EQ(leAt(local.header, 22, 4), localZip64 ? Marker32 : quint64(row.uncompressed));
    EXPECT_EQ(local.header.mid(37).toHex(),
              (localZip64 ? le(1, 2) + le(16, 2) + le(quint64(row.uncompressed), 8) + le(quint64(row.compressed), 8)
                          : QByteArray())
                  .toHex());

    KBlockMemoryStream descriptor;
    e->saveDataDescriptor(&descriptor);
    // Flag 8 says that a descriptor follows the data; without it nothing may be written.
    if (row.flags & 8)
        EXPECT_EQ(descriptor.toByteArray().toHex(), (le(0x08074b50, 4) + le(0x12345678, 4) + le(quint64(row.compressed), 8) +
                                                     le(quint64(row.uncompressed), 8))
                                                        .toHex());
    else
        EXPECT_EQ(descriptor.size(), 0);

    KBlockMemoryStream central;
    e->saveCentralRecord(&central);
    const QByteArray c = central.toByteArray();
    // The expected values, uncompressed size first, each only if its own field is too small. The
    // deflate row gives 8 bytes and keeps 4096 in the header; the stored rows at or past the
    // marker give 16.
    QByteArray values;
    if (row.uncompressed >= Marker)
        values += le(quint64(row.uncompressed), 8);
    if (row.compressed >= Marker)
        values += le(quint64(row.compressed), 8);
    EXPECT_EQ(leAt(c, 6, 2), values.isEmpty() ? 20u : 45u);
    EXPECT_EQ(leAt(c, 20, 4), row.compressed >= Marker ? Marker32 : quint64(row.compressed));
    EXPECT_EQ(leAt(c, 24, 4), row.uncompressed >= Marker ? Marker32 : quint64(row.uncompressed));
    EXPECT_EQ(leAt(c, 42, 4), 0u);
    EXPECT_EQ(c.mid(46 + 7, int(leAt(c, 30, 2))).toHex(),
              (values.isEmpty() ? QByteArray() : le(1, 2) + le(values.size(), 2) + values).toHex());
}

INSTANTIATE_TEST_SUITE_P(Around4GiB, Zip64Sizes, ::testing::ValuesIn(kSizeRows),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return std::string(info.param.name); });

// --- hostile values ----------------------------------------------------------------------

// 64-bit values are checked against the device before anything is taken from them.
TEST(Zip64Hostile, ValuesBeyondTheArchiveAreRefusedOrDamageTheirEntryAlone)
{
    SparseEntry a{"a.txt", 0, 0, 0, 5, 5, 0, "hello"};
    a.crc = quint32(zipCRC32(a.data));
    // The local record is sound in every row; only the central record or the count lies.
    const QByteArray localA = localHeader(a) + a.data;
    // loadKind is what loading raises, useKind what extracting raises after a load that went
    // through, 0 for none to try. JOVZIP_ERROR_RECORDS_DISAGREE as loadKind is the exception:
    // loading succeeds and extraction raises it.
    struct Row {
        const char* name;
        QByteArray central;
        quint64 count;
        int loadKind;
        int useKind;
    } rows[] = {
        {"an offset at 2^62", [&] {
             SparseEntry far = a;
             far.offset = quint64(1) << 62;
             return centralRecord(far);
         }(), 1, testsupport::NothingRaised, JOVZIP_ERROR_LOCAL_HEADER_MISSING},
        {"an offset at 2^63 - 1", [&] {
             SparseEntry far = a;
             // The largest qint64, so adding even a header's length to it would overflow.
             far.offset = 0x7FFFFFFFFFFFFFFFull;
             return centralRecord(far);
         }(), 1, testsupport::NothingRaised, JOVZIP_ERROR_LOCAL_HEADER_MISSING},
        {"a compressed size of 2^62", [&] {
             SparseEntry huge = a;
             huge.compressed = quint64(1) << 62;
             return centralRecord(huge);
         }(), 1, JOVZIP_ERROR_RECORDS_DISAGREE, 0},
        {"a value past 2^63 - 1", [&] {
             SparseEntry huge = a;
             // One more than a qint64 holds; as a signed number it would be negative. The whole
             // directory is refused, not just the entry.
             huge.uncompressed = 0x8000000000000000ull;
             return centralRecord(huge);
         }(), 1, JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED, 0},
        {"a count of 2^40", centralRecord(a), quint64(1) << 40, JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray bytes = localA + row.central;
        // A ZIP64 end record for every row, so the count can be any.
        const quint64 cdAt = quint64(localA.size());
        const quint64 cdSize = quint64(row.central.size());
        // The count 0xFFFF in the plain end record sends the reader to the ZIP64 record for
        // row.count. The locator gets cdAt + cdSize because the ZIP64 record starts where the
        // directory ends.
        bytes += rawzip::zip64EndRecord(row.count, cdSize, cdAt) + rawzip::zip64Locator(cdAt + cdSize) +
                 rawzip::endRecord(0xFFFF, cdSize, cdAt);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        JOVZipFile archive = createZipFileSPtr(QString());
        const int loadKind = kindOf([&] { archive.loadFromStream(&buffer); });
        if (row.loadKind == JOVZIP_ERROR_RECORDS_DISAGREE) {
            // Loaded: the local header says 5 bytes; the entry alone is damaged.
            ASSERT_EQ(loadKind, testsupport::NothingRaised);
            QByteArray out;
            EXPECT_EQ(kindOf([&] { archive.extractToString(QStringLiteral("a.txt"), &out); }), JOVZIP_ERROR_RECORDS_DISAGREE);
            continue;
        }
        ASSERT_EQ(loadKind, row.loadKind);
        // Rows refused while loading have no entry left to extract.
        if (row.useKind) {
            ASSERT_EQ(archive.count(), 1);
            QByteArray out;
            EXPECT_EQ(kindOf([&] { archive.extractToString(QStringLiteral("a.txt"), &out); }), row.useKind);
        }
    }
}

} // namespace

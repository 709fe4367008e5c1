#pragma once
// What the fields of the zip records can hold, in one place. A 16-bit length field holds up to
// 65,535 bytes. A 32-bit size or offset records values up to 0xFFFFFFFE: 0xFFFFFFFF (and 0xFFFF
// in the 16-bit entry counts) is the marker that sends readers to the ZIP64 records (APPNOTE
// 4.4.8, 4.5.3), so a value of 4 GiB - 1 or more, or 65,535 entries or more, is written with
// ZIP64. Everything that fits is written without it, byte for byte as plain zip.
#include <QtCore/QString>

namespace jovzip {

constexpr qint64 MaxLengthField = 0xFFFF;        // bytes a name, extra field or comment may have
constexpr quint32 Zip64Marker32 = 0xFFFFFFFFu;   // in a 32-bit size or offset: see ZIP64
constexpr quint16 Zip64Marker16 = 0xFFFF;        // in a 16-bit count or disk number: see ZIP64
constexpr qint64 FirstNeedingZip64 = 0xFFFFFFFFLL; // the smallest size or offset that needs ZIP64
constexpr quint64 FirstCountNeedingZip64 = 0xFFFF; // the smallest entry count that needs ZIP64
constexpr quint16 VersionNeededZip64 = 45;       // APPNOTE 4.4.3.2
// The largest value a 64-bit field may hold here: sizes and offsets are qint64 in memory.
constexpr quint64 LargestZip64Value = 0x7FFFFFFFFFFFFFFFull;

// Whether a size or offset can be recorded in a 32-bit field without ZIP64.
constexpr bool fitsWithoutZip64(qint64 value) { return value >= 0 && value < FirstNeedingZip64; }
constexpr bool fitsWithoutZip64(quint64 value) { return value < quint64(FirstNeedingZip64); }
// Whether an entry count can be recorded in the end record's 16-bit fields without ZIP64.
constexpr bool countFitsWithoutZip64(quint64 count) { return count < FirstCountNeedingZip64; }
// Whether a name, extra field or comment of length bytes fits its 16-bit length field.
constexpr bool fitsLengthField(qint64 length) { return length >= 0 && length <= MaxLengthField; }

// The value a 32-bit field records: the value, or the ZIP64 marker for one that does not fit.
constexpr quint32 field32(quint64 value) { return fitsWithoutZip64(value) ? quint32(value) : Zip64Marker32; }
// The value a 16-bit count records: the count, or the ZIP64 marker.
constexpr quint16 countField16(quint64 count) { return countFitsWithoutZip64(count) ? quint16(count) : Zip64Marker16; }

// A local header has the ZIP64 field, with both sizes, when either size does not fit
// (APPNOTE 4.5.3); its data descriptor then has 8-byte sizes (4.3.9.2).
constexpr bool localNeedsZip64(quint64 uncompressed, quint64 compressed)
{
    return !fitsWithoutZip64(uncompressed) || !fitsWithoutZip64(compressed);
}
// The end of central directory needs the ZIP64 end record and its locator.
constexpr bool endNeedsZip64(quint64 entries, quint64 centralSize, quint64 centralOffset)
{
    return !countFitsWithoutZip64(entries) || !fitsWithoutZip64(centralSize) || !fitsWithoutZip64(centralOffset);
}

// The fields whose limits are checked, for the messages that name them.
enum class ZipField {
    EntryName,
    EntryExtraField,
    EntryComment,
    EntryContent,           // the uncompressed size
    EntryStoredData,        // the compressed size
    EntryLocalHeaderOffset,
    ArchiveComment,
    CentralDirectory,       // its size
    CentralDirectoryOffset,
    CustomHeader,           // the bytes kept in front of the archive
};

// The translated words that name a field in a message; entryName for the entry fields.
QString describeField(ZipField field, const QString& entryName = QString());

// Raise JOVZIP_ERROR_FIELD_TOO_LONG unless a field of length bytes fits its length field.
void checkFieldLength(ZipField field, qint64 length, const QString& entryName = QString());

} // namespace jovzip

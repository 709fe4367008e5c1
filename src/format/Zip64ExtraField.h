#pragma once
// The ZIP64 extended information extra field (0x0001, APPNOTE 4.5.3): 8-byte values for the
// header fields whose 32-bit value is the marker 0xFFFFFFFF (4 bytes for a disk number start of
// 0xFFFF), only those, in a fixed order: uncompressed size, compressed size, local header
// offset, disk number start. A local header that has the field holds both sizes in it.
#include "ZipRecords.h"
#include <QtCore/QByteArray>

namespace jovzip {

// Which of the four values a field holds.
struct Zip64Fields {
    bool uncompressedSize = false;
    bool compressedSize = false;
    bool localHeaderOffset = false;
    bool diskNumberStart = false;
    bool any() const { return uncompressedSize || compressedSize || localHeaderOffset || diskNumberStart; }
};

// The values a central record of these values carries in its field: those that do not fit.
Zip64Fields centralZip64Fields(quint64 uncompressed, quint64 compressed, quint64 offset);
// A local header's: both sizes, or nothing (ZipLimits.h localNeedsZip64).
Zip64Fields localZip64Fields(quint64 uncompressed, quint64 compressed);

// The whole block (id, size, the values of fields in their order); empty when fields has none.
// The disk number start, when asked for, is 0: archives are written on one disk.
QByteArray zip64Block(const Zip64Fields& fields, quint64 uncompressed, quint64 compressed, quint64 offset);

// The extra field as a record is written with it: the block zip64 (may be empty) first, then
// extra's own blocks without any ZIP64 one, so no stale ZIP64 block survives a save. An extra
// field without a ZIP64 block and an empty zip64 come back as they are.
QByteArray withZip64Block(const QByteArray& extra, const QByteArray& zip64);

enum class Zip64Read {
    Unused,  // no value is marked, or there is no ZIP64 block: the header's values stand
    Read,    // the marked values came from the block
    Damaged, // the block is too short for the marked values, or one is beyond 2^63 - 1: nothing taken
};

// Replaces a central header's marked sizes and offset by its ZIP64 block's values.
Zip64Read readCentralZip64(CentralHeader* header, const QByteArray& extra);
// Replaces a local header's marked sizes. A block of 16 bytes or more holds both sizes, as the
// format asks of a local header, and is read so even where only one of them is marked.
Zip64Read readLocalZip64(HeaderFields* header, const QByteArray& extra);

} // namespace jovzip

#pragma once
// The fixed parts of the zip records as plain values (PKWARE APPNOTE 4.3.7 local file header,
// 4.3.9 data descriptor, 4.3.12 central directory header, 4.3.14 and 4.3.15 ZIP64 end record
// and locator, 4.3.16 end of central directory record): parsed from record bytes, serialised
// back. Sizes and offsets are held as 64-bit values; a 32-bit field records what ZipLimits.h
// says it can, and 0xFFFFFFFF, the ZIP64 marker, for anything larger, whose value then goes
// into the ZIP64 extra field (Zip64ExtraField.h) or the ZIP64 end record.
#include "ZipRecordLayout.h"
#include <QtCore/QByteArray>

namespace jovzip {

// The fields the local and the central header both carry, in the same order.
struct HeaderFields {
    quint16 versionNeeded = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 dosDateTime = 0; // MS-DOS time in the low 16 bits, date in the high 16
    quint32 crc32 = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
};

struct LocalHeader : HeaderFields {
    quint16 nameLength = 0;
    quint16 extraLength = 0;

    // image: the LocalImageSize bytes after the signature.
    static LocalHeader parse(const unsigned char* image);
    // LocalHeaderSize bytes, signature first. zip64Sizes: both size fields hold the marker, as
    // they must when the header carries the ZIP64 field (APPNOTE 4.5.3).
    void serialise(unsigned char* record, bool zip64Sizes = false) const;
};

struct CentralHeader : HeaderFields {
    quint16 versionMadeBy = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
    quint16 commentLength = 0;
    quint16 diskNumberStart = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
    quint64 localHeaderOffset = 0;

    // record: CentralImageSize bytes, signature first (not checked here).
    static CentralHeader parse(const unsigned char* record);
    void serialise(unsigned char* record) const;
    // The values both headers carry, taken from the local one.
    void takeHeaderFields(const HeaderFields& local) { static_cast<HeaderFields&>(*this) = local; }
};

struct EndRecord {
    quint16 diskNumber = 0;
    quint16 centralDisk = 0;
    quint16 entriesOnDisk = 0;
    quint16 totalEntries = 0;
    quint64 centralSize = 0;
    quint64 centralOffset = 0;
    quint16 commentLength = 0;

    // record: EndRecordSize bytes, signature first (not checked here).
    static EndRecord parse(const unsigned char* record);
    void serialise(unsigned char* record) const;
};

// The ZIP64 end of central directory record, without extensible data (APPNOTE 4.3.14).
struct Zip64EndRecord {
    quint64 recordSize = Zip64EndRecordSize - 12; // of the record after this field
    quint16 versionMadeBy = 45;
    quint16 versionNeeded = 45;
    quint32 diskNumber = 0;
    quint32 centralDisk = 0;
    quint64 entriesOnDisk = 0;
    quint64 totalEntries = 0;
    quint64 centralSize = 0;
    quint64 centralOffset = 0;

    // record: Zip64EndRecordSize bytes, signature first (not checked here).
    static Zip64EndRecord parse(const unsigned char* record);
    void serialise(unsigned char* record) const;
};

// Where the ZIP64 end record is (APPNOTE 4.3.15); it stands just before the end record.
struct Zip64Locator {
    quint32 endRecordDisk = 0;
    quint64 endRecordOffset = 0;
    quint32 totalDisks = 1;

    // record: Zip64LocatorSize bytes, signature first (not checked here).
    static Zip64Locator parse(const unsigned char* record);
    void serialise(unsigned char* record) const;
};

// CRC-32 and sizes after an entry's data (APPNOTE 4.3.9); the signature is optional there.
struct DataDescriptor {
    quint32 crc32 = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;

    // values: the 12 bytes after the signature, or of a descriptor without one.
    static DataDescriptor parse(const unsigned char* values);
    // The ZIP64 form: 20 bytes of values, the sizes 8 bytes each.
    static DataDescriptor parse64(const unsigned char* values);
    // DataDescriptorSize bytes, signature first.
    void serialise(unsigned char* record) const;
    // Zip64DataDescriptorSize bytes, signature first.
    void serialise64(unsigned char* record) const;
    bool operator==(const DataDescriptor& o) const
    {
        return crc32 == o.crc32 && compressedSize == o.compressedSize && uncompressedSize == o.uncompressedSize;
    }
};

// One central record of the directory with its variable parts, as the reader found it.
struct CentralEntryRecord {
    CentralHeader header;
    QByteArray name;
    QByteArray extra;
    QByteArray comment;
    qint64 localHeaderAt = 0; // device position: the recorded offset plus the leading bytes not counted
};

} // namespace jovzip

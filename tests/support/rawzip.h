#pragma once
// Archives put together byte by byte: entries whose stored bytes and records the test chooses
// (deflate data made by a given library and level, encrypted data, records that lie about the
// data). The records' layouts are here once; archive() puts small one-disk archives together
// from them, zip64support.h its ZIP64 records over sparse files.
#include "lebytes.h"
#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <gtest/gtest.h>
#include <zlib.h>

namespace rawzip {

using lebytes::le;

// A local header's fields, as they go into it.
struct LocalFields {
    quint16 version = 20; // needed to extract
    quint16 flags = 0;
    quint16 method = 8;
    quint32 dosTime = 0; // the time in the low half, the date in the high half
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    QByteArray name;
    QByteArray extra;
};

// A central header's fields: the local ones and those only the central directory has.
struct CentralFields : LocalFields {
    quint16 madeBy = 20;
    quint16 disk = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
    quint32 localHeaderOffset = 0;
    QByteArray comment;
};

inline QByteArray localHeader(const LocalFields& f)
{
    return le(0x04034b50, 4) + le(f.version, 2) + le(f.flags, 2) + le(f.method, 2) + le(f.dosTime, 4) + le(f.crc, 4) +
           le(f.compressedSize, 4) + le(f.uncompressedSize, 4) + le(quint64(f.name.size()), 2) +
           le(quint64(f.extra.size()), 2) + f.name + f.extra;
}

inline QByteArray centralHeader(const CentralFields& f)
{
    return le(0x02014b50, 4) + le(f.madeBy, 2) + le(f.version, 2) + le(f.flags, 2) + le(f.method, 2) + le(f.dosTime, 4) +
           le(f.crc, 4) + le(f.compressedSize, 4) + le(f.uncompressedSize, 4) + le(quint64(f.name.size()), 2) +
           le(quint64(f.extra.size()), 2) + le(quint64(f.comment.size()), 2) + le(f.disk, 2) +
           le(f.internalAttributes, 2) + le(f.externalAttributes, 4) + le(f.localHeaderOffset, 4) + f.name + f.extra +
           f.comment;
}

// With its signature; sizes of sizeWidth bytes (8 after a local header with a ZIP64 field).
inline QByteArray dataDescriptor(quint32 crc, quint64 compressedSize, quint64 uncompressedSize, int sizeWidth = 4)
{
    return le(0x08074b50, 4) + le(crc, 4) + le(compressedSize, sizeWidth) + le(uncompressedSize, sizeWidth);
}

// The end record of a one-disk archive; the values go into its 16- and 32-bit fields as given
// (markers included).
inline QByteArray endRecord(quint64 count, quint64 directorySize, quint64 directoryOffset)
{
    return le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(count, 2) + le(count, 2) + le(directorySize, 4) +
           le(directoryOffset, 4) + le(0, 2);
}

// The ZIP64 end record (no extensible data) and its locator, for one disk.
inline QByteArray zip64EndRecord(quint64 count, quint64 directorySize, quint64 directoryOffset)
{
    return le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(count, 8) + le(count, 8) +
           le(directorySize, 8) + le(directoryOffset, 8);
}
inline QByteArray zip64Locator(quint64 zip64EndRecordAt)
{
    return le(0x07064b50, 4) + le(0, 4) + le(zip64EndRecordAt, 8) + le(1, 4);
}

// An entry of archive(): its local and central headers hold the same values.
struct Entry {
    QByteArray name;
    QByteArray stored;            // the stored bytes as they go into the archive
    quint32 crc = 0;              // as recorded
    quint32 uncompressedSize = 0; // as recorded
    quint16 method = 8;           // version needed 51 for 99 (AES), else 20
    quint16 flags = 0;
    QByteArray extra;             // the same in both headers
    quint32 dosTime = 0;          // the time in the low half, the date in the high half
    quint16 madeBy = 0;           // 0: the version needed (MS-DOS)
    quint32 externalAttributes = 0;
    // The local header's CRC and sizes zero, a signed data descriptor after the stored bytes
    // (flag bit 3 is the test's to set).
    bool dataDescriptor = false;
};

// zlib's raw deflate of content: the stored bytes of a method 8 entry.
inline QByteArray rawDeflate(const QByteArray& content, int level = 6)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<int>(deflateBound(&z, uLong(content.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<int>(z.total_out));
    deflateEnd(&z);
    return out;
}

// An entry whose records tell the truth about content.
inline Entry describing(const QByteArray& name, const QByteArray& content, const QByteArray& stored)
{
    Entry e;
    e.name = name;
    e.stored = stored;
    e.crc = static_cast<quint32>(::crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    e.uncompressedSize = static_cast<quint32>(content.size());
    return e;
}

// The entries in order from offset 0, their central directory, the end record. No ZIP64.
inline QByteArray archive(const QVector<Entry>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const Entry& e : entries) {
        CentralFields f;
        f.version = e.method == 99 ? 51 : 20;
        f.flags = e.flags;
        f.method = e.method;
        f.dosTime = e.dosTime;
        f.crc = e.crc;
        f.compressedSize = static_cast<quint32>(e.stored.size());
        f.uncompressedSize = e.uncompressedSize;
        f.name = e.name;
        f.extra = e.extra;
        f.madeBy = e.madeBy ? e.madeBy : f.version;
        f.externalAttributes = e.externalAttributes;
        f.localHeaderOffset = static_cast<quint32>(out.size());
        LocalFields local = f;
        if (e.dataDescriptor)
            local.crc = local.compressedSize = local.uncompressedSize = 0;
        out += localHeader(local) + e.stored;
        if (e.dataDescriptor)
            out += dataDescriptor(f.crc, f.compressedSize, f.uncompressedSize);
        central += centralHeader(f);
    }
    const quint64 centralAt = quint64(out.size());
    return out + central + endRecord(quint64(entries.size()), quint64(central.size()), centralAt);
}

} // namespace rawzip

#pragma once
// Archives put together byte by byte: entries whose stored bytes and records the test chooses
// (deflate data made by a given library and level, records that lie about the data). One disk,
// no ZIP64, no data descriptors.
#include <QtCore/QByteArray>
#include <QtCore/QVector>
#include <zlib.h>

namespace rawzip {

struct Entry {
    QByteArray name;
    QByteArray stored;         // the stored bytes as they go into the archive
    quint32 crc = 0;           // as recorded
    quint32 uncompressedSize = 0; // as recorded
    quint16 method = 8;
    quint16 flags = 0;
    QByteArray extra;          // the same in both headers
};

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

inline void put(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline QByteArray archive(const QVector<Entry>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const Entry& e : entries) {
        const quint32 offset = static_cast<quint32>(out.size());
        const quint16 version = e.method == 99 ? 51 : 20;
        put(out, 0x04034b50, 4);
        put(out, version, 2);
        put(out, e.flags, 2);
        put(out, e.method, 2);
        put(out, 0, 4); // time and date
        put(out, e.crc, 4);
        put(out, quint32(e.stored.size()), 4);
        put(out, e.uncompressedSize, 4);
        put(out, quint32(e.name.size()), 2);
        put(out, quint32(e.extra.size()), 2);
        out += e.name + e.extra + e.stored;

        put(central, 0x02014b50, 4);
        put(central, version, 2);
        put(central, version, 2);
        put(central, e.flags, 2);
        put(central, e.method, 2);
        put(central, 0, 4);
        put(central, e.crc, 4);
        put(central, quint32(e.stored.size()), 4);
        put(central, e.uncompressedSize, 4);
        put(central, quint32(e.name.size()), 2);
        put(central, quint32(e.extra.size()), 2);
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        put(central, 0, 4); // external attributes
        put(central, offset, 4);
        central += e.name + e.extra;
    }
    const quint32 centralAt = static_cast<quint32>(out.size());
    out += central;
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, quint32(entries.size()), 2);
    put(out, quint32(entries.size()), 2);
    put(out, quint32(central.size()), 4);
    put(out, centralAt, 4);
    put(out, 0, 2);
    return out;
}

} // namespace rawzip

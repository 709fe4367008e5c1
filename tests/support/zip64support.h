#pragma once
// For the ZIP64 tests: zip records built by hand (APPNOTE 4.3, 4.5.3), archives of entries of
// gigabytes written into sparse files (the stored bytes are holes: zeros that take no disk), and
// a memory device whose positions may lie far beyond what memory holds.
#include "lebytes.h"
#include "rawzip.h"
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <map>
#include <vector>

namespace zip64support {

using lebytes::le;
using lebytes::leAt;

constexpr quint64 Marker32 = 0xFFFFFFFFull;

// One entry as the hand-built records give it. Its stored bytes are data, then zeros up to the
// compressed size (holes in a sparse file).
struct SparseEntry {
    QByteArray name;
    quint16 method = 0;
    quint16 flags = 0;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 uncompressed = 0;
    quint64 offset = 0; // of the local header
    QByteArray data;
};

inline bool needs64(quint64 v) { return v >= Marker32; }
inline quint64 field32(quint64 v) { return needs64(v) ? Marker32 : v; }

constexpr quint32 DosTime = 0x50216000;      // 2020-01-01 12:00
constexpr quint16 MadeByUnix = 0x031E;       // host 3, version 3.0
constexpr quint32 RegularFile = 0x81A40000u; // rw-r--r--

inline QByteArray localHeader(const SparseEntry& e)
{
    const bool zip64 = needs64(e.compressed) || needs64(e.uncompressed);
    rawzip::LocalFields f;
    f.version = zip64 ? 45 : 20;
    f.flags = e.flags;
    f.method = e.method;
    f.dosTime = DosTime;
    f.crc = e.crc;
    f.compressedSize = quint32(zip64 ? Marker32 : e.compressed);
    f.uncompressedSize = quint32(zip64 ? Marker32 : e.uncompressed);
    f.name = e.name;
    if (zip64)
        f.extra = le(1, 2) + le(16, 2) + le(e.uncompressed, 8) + le(e.compressed, 8);
    return rawzip::localHeader(f);
}

inline QByteArray centralRecord(const SparseEntry& e)
{
    QByteArray values;
    if (needs64(e.uncompressed))
        values += le(e.uncompressed, 8);
    if (needs64(e.compressed))
        values += le(e.compressed, 8);
    if (needs64(e.offset))
        values += le(e.offset, 8);
    rawzip::CentralFields f;
    f.madeBy = MadeByUnix;
    f.version = values.isEmpty() ? 20 : 45;
    f.flags = e.flags;
    f.method = e.method;
    f.dosTime = DosTime;
    f.crc = e.crc;
    f.compressedSize = quint32(field32(e.compressed));
    f.uncompressedSize = quint32(field32(e.uncompressed));
    f.name = e.name;
    if (!values.isEmpty())
        f.extra = le(1, 2) + le(quint64(values.size()), 2) + values;
    f.externalAttributes = RegularFile;
    f.localHeaderOffset = quint32(field32(e.offset));
    return rawzip::centralHeader(f);
}

// The end of the archive for a central directory of count records, size bytes at offset: the
// ZIP64 end record and locator where a value needs them, then the end record.
inline QByteArray endRecords(quint64 count, quint64 size, quint64 offset)
{
    QByteArray out;
    if (count >= 0xFFFF || needs64(size) || needs64(offset))
        out += rawzip::zip64EndRecord(count, size, offset) + rawzip::zip64Locator(offset + size);
    return out + rawzip::endRecord(count >= 0xFFFF ? 0xFFFF : count, field32(size), field32(offset));
}

// Writes the entries (in offset order) into a sparse file, the central directory right after
// the last one's stored bytes. Returns the file's size, or -1 when it could not be written.
inline qint64 writeSparseArchive(const QString& path, const std::vector<SparseEntry>& entries)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    quint64 end = 0;
    QByteArray central;
    for (const SparseEntry& e : entries) {
        const QByteArray header = localHeader(e);
        if (!file.seek(qint64(e.offset)) || file.write(header + e.data) != header.size() + e.data.size())
            return -1;
        end = e.offset + quint64(header.size()) + e.compressed;
        central += centralRecord(e);
    }
    const QByteArray tail = central + endRecords(entries.size(), quint64(central.size()), end);
    if (!file.resize(qint64(end)) || !file.seek(qint64(end)) || file.write(tail) != tail.size())
        return -1;
    return qint64(end) + tail.size();
}

// A random-access device held as the pieces written to it; the bytes between them read as
// zeros, so it may report positions and a size of terabytes. Writes of zeros past the end only
// move the end: a copy of gigabytes of zeros through it costs no memory.
class SparseMemoryDevice : public QIODevice {
public:
    SparseMemoryDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    // The bytes written at [at, at + length), zeros where nothing was.
    QByteArray bytesAt(qint64 at, qint64 length) const
    {
        QByteArray out(int(length), '\0');
        for (auto it = m_pieces.begin(); it != m_pieces.end(); ++it) {
            const qint64 from = qMax(at, it->first);
            const qint64 to = qMin(at + length, it->first + it->second.size());
            if (from < to)
                memcpy(out.data() + (from - at), it->second.constData() + (from - it->first), size_t(to - from));
        }
        return out;
    }
    const std::map<qint64, QByteArray>& pieces() const { return m_pieces; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMax<qint64>(0, qMin(maxSize, m_size - pos()));
        const QByteArray b = bytesAt(pos(), n);
        memcpy(data, b.constData(), size_t(n));
        return n;
    }
    qint64 writeData(const char* data, qint64 length) override
    {
        const qint64 at = pos();
        bool zeros = at >= m_size;
        for (qint64 i = 0; zeros && i < length; ++i)
            zeros = data[i] == 0;
        if (!zeros) {
            // Saving writes forward: a write continues the last piece or starts a new one.
            auto last = m_pieces.empty() ? m_pieces.end() : std::prev(m_pieces.end());
            if (last != m_pieces.end() && last->first + last->second.size() == at)
                last->second.append(data, int(length));
            else
                m_pieces[at] = QByteArray(data, int(length));
        }
        m_size = qMax(m_size, at + length);
        return length;
    }

private:
    std::map<qint64, QByteArray> m_pieces;
    qint64 m_size = 0;
};

} // namespace zip64support

#pragma once
// Little-endian integers in test bytes: read out of records the library wrote, written into
// records a test puts together.
#include <QtCore/QByteArray>
#include <gtest/gtest.h>

namespace lebytes {

// The width-byte value at offset at. A read past the bytes fails the test and gives 0.
inline quint64 leAt(const QByteArray& b, qint64 at, int width)
{
    if (at < 0 || width < 1 || width > 8 || at + width > b.size()) {
        ADD_FAILURE() << "reading " << width << " bytes at " << at << " of " << b.size();
        return 0;
    }
    quint64 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(int(at + i)));
    return v;
}
inline quint16 u16(const QByteArray& b, qint64 at) { return quint16(leAt(b, at, 2)); }
inline quint32 u32(const QByteArray& b, qint64 at) { return quint32(leAt(b, at, 4)); }
inline quint64 u64(const QByteArray& b, qint64 at) { return leAt(b, at, 8); }

// v as width bytes (the low ones).
inline QByteArray le(quint64 v, int width)
{
    QByteArray b(width, '\0');
    for (int i = 0; i < width; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

} // namespace lebytes

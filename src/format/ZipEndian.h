#pragma once
// Little-endian access to the integers of zip records (APPNOTE 4.4: all values little-endian).
// Records are plain byte arrays: no struct packing, no alignment assumptions.
#include <QtCore/qglobal.h>

namespace jovzip {

inline quint16 get16(const unsigned char* p) { return quint16(p[0] | (p[1] << 8)); }
inline quint32 get32(const unsigned char* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
inline quint64 get64(const unsigned char* p) { return quint64(get32(p)) | (quint64(get32(p + 4)) << 32); }

inline void put16(unsigned char* p, quint16 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, quint32 v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}
inline void put64(unsigned char* p, quint64 v)
{
    put32(p, static_cast<quint32>(v));
    put32(p + 4, static_cast<quint32>(v >> 32));
}

} // namespace jovzip

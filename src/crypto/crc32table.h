#pragma once
#include <QtCore/qglobal.h>
#include <cstddef>

namespace jovzip {

// The standard byte-wise table of the reflected polynomial 0xEDB88320.
extern const quint32 crc32Table[256];

inline quint32 crc32Step(quint32 crc, unsigned char b) { return (crc >> 8) ^ crc32Table[(crc ^ b) & 0xFF]; }

// Running CRC-32 over a block, in the inverted form: start at 0, feed blocks, the value is the
// CRC of everything fed (zlib's convention). Same result as the table walk, faster.
quint32 crc32Block(quint32 crc, const char* data, std::size_t length);

} // namespace jovzip

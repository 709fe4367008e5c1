#pragma once
// One LZMA block of an entry's stored data: raw LZMA data of at most 65,536 content bytes,
// no properties, no size, no end marker. Every block uses the same fixed properties.
#include <QtCore/qglobal.h>
#include <cstddef>

namespace jovzip {

constexpr int LzmaBlockSize = 65536;          // content bytes per block
constexpr int LzmaBlockOutputCapacity = 131072; // room for one compressed block
extern const unsigned char LzmaFixedProps[5];   // 0x5D 0x00 0x00 0x00 0x01: lc 3, lp 0, pb 2, 16 MiB

// Compresses length (<= LzmaBlockSize) bytes into out (LzmaBlockOutputCapacity bytes of room).
// Returns the LZMA SDK result (0 = SZ_OK); *outLength receives the bytes produced.
int lzmaCompressBlock(const unsigned char* data, std::size_t length, unsigned char* out, std::size_t* outLength);

// Decodes one block that must yield exactly expected bytes into out. Returns the SDK result
// (0 = SZ_OK); *produced receives the bytes decoded. Input that ends before expected bytes
// were produced, or data that is not valid LZMA, gives a non-zero result.
int lzmaDecodeBlock(const unsigned char* data, std::size_t length, unsigned char* out, std::size_t expected,
                    std::size_t* produced);

} // namespace jovzip

/*
 * Wraps libdeflate's one-call compression, decompression and CRC-32, with the whole input and
 * output in memory. Each class allocates its libdeflate object once, reuses it for every call and
 * frees it in the destructor. A failed allocation does not throw: it leaves a null pointer that
 * compress() and inflate() report in their results.
 */
#include "LibdeflateCodec.h"
#include <libdeflate.h>

namespace jovzip {

// A level outside 0..12 is never passed to libdeflate; it gives the same null pointer as a failed
// allocation.
LibdeflateCompressor::LibdeflateCompressor(int level)
    : m_compressor(level >= 0 && level <= 12 ? libdeflate_alloc_compressor(level) : nullptr)
    , m_level(level)
{
}

LibdeflateCompressor::~LibdeflateCompressor() { libdeflate_free_compressor(m_compressor); }

qint64 LibdeflateCompressor::bound(qint64 length) const
{
    return static_cast<qint64>(libdeflate_deflate_compress_bound(m_compressor, static_cast<size_t>(length)));
}

qint64 LibdeflateCompressor::compress(const char* data, qint64 length, char* out, qint64 capacity)
{
    // Checked before the casts: as size_t, a length of -1 would become the largest possible size.
    if (!m_compressor || length < 0 || capacity < 0)
        return -1;
    // 0 means "did not fit", which the caller handles by keeping zlib's streaming path.
    return static_cast<qint64>(libdeflate_deflate_compress(m_compressor, data, static_cast<size_t>(length), out,
                                                           static_cast<size_t>(capacity)));
}

LibdeflateDecompressor::LibdeflateDecompressor()
    : m_decompressor(libdeflate_alloc_decompressor())
{
}

LibdeflateDecompressor::~LibdeflateDecompressor() { libdeflate_free_decompressor(m_decompressor); }

LibdeflateDecompressor::Result LibdeflateDecompressor::inflate(const char* data, qint64 length, char* out,
                                                               qint64 expectedSize)
{
    if (!m_decompressor)
        return {Status::NoMemory, 0, 0};
    if (length < 0 || expectedSize < 0)
        return {Status::DataError, 0, 0};
    size_t consumed = 0;
    size_t produced = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(m_decompressor, data, static_cast<size_t>(length), out,
                                         static_cast<size_t>(expectedSize), &consumed, &produced);
    switch (result) {
    case LIBDEFLATE_SUCCESS:
        // Asking for the produced count makes a short stream a success for libdeflate, so the size
        // is compared here: 80 bytes where 100 were expected is TooShort.
        return {static_cast<qint64>(produced) == expectedSize ? Status::Ok : Status::TooShort,
                static_cast<qint64>(produced), static_cast<qint64>(consumed)};
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        // The count is only the room offered; how far the stream would have gone is not known.
        return {Status::TooLong, expectedSize, 0};
    case LIBDEFLATE_SHORT_OUTPUT: // only without the produced count, which is always asked for
    case LIBDEFLATE_BAD_DATA:
    default:
        return {Status::DataError, 0, 0};
    }
}

quint32 libdeflateCrc32(quint32 crc, const char* data, std::size_t length)
{
    return libdeflate_crc32(crc, data, length);
}

} // namespace jovzip

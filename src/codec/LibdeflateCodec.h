#pragma once
// Whole-buffer raw deflate (no zlib or gzip framing) and CRC-32 on libdeflate: input and output
// both in memory, so only for entries below the in-memory threshold (see DeflateChoice.h).
// Faster than zlib at equal size; the output is plain raw deflate, the same bytes every run.
#include "WholeDeflater.h"
#include <QtCore/qglobal.h>
#include <cstddef>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace jovzip {

// Not shareable between threads (the compressor holds its match finder); keep one per thread
// and level. Its state is 200 to 650 KB (levels 1..9) and about 8.6 MB (10..12), as the
// codec survey measures it.
class LibdeflateCompressor : public WholeDeflater {
public:
    // level: libdeflate's own, 0..12 (0: stored blocks only); see DeflateChoice.h for the
    // library's levels.
    explicit LibdeflateCompressor(int level);
    ~LibdeflateCompressor() override;
    LibdeflateCompressor(const LibdeflateCompressor&) = delete;
    LibdeflateCompressor& operator=(const LibdeflateCompressor&) = delete;

    bool isValid() const override { return m_compressor != nullptr; } // false: level out of range or no memory
    int level() const { return m_level; }
    qint64 bound(qint64 length) const override;
    qint64 compress(const char* data, qint64 length, char* out, qint64 capacity) override;

private:
    libdeflate_compressor* m_compressor;
    int m_level;
};

// Not shareable between threads; cheap to keep one per thread (about 10 KB).
class LibdeflateDecompressor {
public:
    enum class Status {
        Ok,
        DataError, // not valid raw deflate, or it ends before its final block
        TooShort,  // a complete stream with fewer bytes than expected
        TooLong,   // the stream would produce more than expected
        NoMemory   // the decompressor could not be allocated
    };
    struct Result {
        Status status;
        qint64 produced; // bytes written to out (all of them only when Ok or TooShort)
        qint64 consumed; // input bytes the stream took; the rest follows its final block
    };

    LibdeflateDecompressor();
    ~LibdeflateDecompressor();
    LibdeflateDecompressor(const LibdeflateDecompressor&) = delete;
    LibdeflateDecompressor& operator=(const LibdeflateDecompressor&) = delete;

    bool isValid() const { return m_decompressor != nullptr; }
    // Inflates the whole raw deflate stream in data into out, which holds exactly
    // expectedSize bytes (the uncompressed size of the records). Bytes after the end of the
    // stream are not an error: Result::consumed tells where it ended.
    Result inflate(const char* data, qint64 length, char* out, qint64 expectedSize);

private:
    libdeflate_decompressor* m_decompressor;
};

// Running CRC-32 in zlib's convention: start at 0, feed blocks in order.
quint32 libdeflateCrc32(quint32 crc, const char* data, std::size_t length);

} // namespace jovzip

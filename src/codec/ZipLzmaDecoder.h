#pragma once
// Streaming decoder of zip method 14 (LZMA, APPNOTE 5.8.8) on the LZMA SDK's LzmaDec: a 4-byte
// header (the SDK version that wrote it, major and minor, then the 2-byte size of the
// properties, 5), the 5 properties bytes (lc/lp/pb and the dictionary size), then raw LZMA
// data. The end-of-stream marker is there when general-purpose flag bit 1 says so; otherwise
// the data ends at the uncompressed size of the records. In ZlibInflater's shape, reporting
// with zlib's status values so that one decode loop serves every decoder.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

// Not shareable between threads; keep one per thread and reset() it between entries.
class ZipLzmaDecoder {
public:
    // Why the data was refused.
    enum class Fault {
        None,
        PropertiesSize, // the header's properties size is not 5
        Properties,     // lc/lp/pb out of range
        Data,           // damaged LZMA data
        EndsEarly,      // an end marker before the uncompressed size was reached
        RunsPast,       // end marker expected at the uncompressed size, more data found
        Memory          // the dictionary could not be allocated
    };

    // endMarker: flag bit 1 of the entry. uncompressedSize: from the records; required (>= 0)
    // without the marker, -1 (unknown) allowed with it.
    ZipLzmaDecoder(bool endMarker, qint64 uncompressedSize);
    ~ZipLzmaDecoder();
    ZipLzmaDecoder(const ZipLzmaDecoder&) = delete;
    ZipLzmaDecoder& operator=(const ZipLzmaDecoder&) = delete;

    // Z_OK, or Z_STREAM_ERROR for a size of -1 without the end marker.
    int initStatus() const { return m_initStatus; }
    // Feeds one chunk of stored bytes (header included) and drains what it yields to sink in
    // pieces of at most WindowSize bytes. Never produces more than uncompressedSize bytes.
    // Returns Z_OK while more input is wanted (input that ends here is truncated), Z_STREAM_END
    // once the content is complete, Z_DATA_ERROR (fault() tells why), Z_MEM_ERROR, or Z_ERRNO
    // when the sink refused bytes. A failure is final until reset().
    //
    // Without the marker the content ends at the size and the bytes after it (an end marker
    // written anyway, padding) are left alone; with it, the marker must come right at the size.
    // Either way unusedInput() counts this chunk's bytes after the end.
    int feed(const char* data, qint64 length, const ZlibSink& sink);
    // Pull form, as ZlibInflater's: setInput, then next() for at most one window at a time (a
    // view of the dictionary).
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inLeft; }
    int next(DecodedPiece* piece);
    int refuse() { return fail(Fault::None, Z_ERRNO); }
    // Ready for the next entry, keeping the dictionary and probability tables when the next
    // stream's properties need the same sizes.
    bool reset(bool endMarker, qint64 uncompressedSize);

    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_finished; }
    qint64 produced() const { return m_produced; }
    Fault fault() const { return m_fault; }
    // The allocation that could not be had, for Fault::Memory.
    qint64 memoryWanted() const { return m_memoryWanted; }
    // The header's SDK version bytes (major, minor), informational; -1 until read.
    int writerVersion() const { return m_headerLength >= 2 ? (m_header[0] << 8) | m_header[1] : -1; }

    static constexpr int HeaderSize = 9; // 4 header bytes and 5 properties bytes
    static constexpr int WindowSize = 65536;

private:
    struct State;
    int fail(Fault fault, int status);
    int startDecoder();
    int stalled(qint64 inputLeft);

    std::unique_ptr<State> m_state;
    unsigned char m_header[HeaderSize] = {};
    int m_headerLength = 0;
    bool m_endMarker;
    qint64 m_size;
    qint64 m_produced = 0;
    qint64 m_unused = 0;
    int m_initStatus = Z_OK;
    int m_failure = Z_OK;
    Fault m_fault = Fault::None;
    qint64 m_memoryWanted = 0;
    bool m_decoding = false;
    bool m_finished = false;
    const unsigned char* m_in = nullptr;
    qint64 m_inLeft = 0;
};

} // namespace jovzip

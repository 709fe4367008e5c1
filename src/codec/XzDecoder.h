#pragma once
// Streaming decoder of zip method 95 (xz, as 7-Zip and libzip write it) on liblzma's stream
// decoder, in ZlibInflater's shape and with zlib's status values so that one decode loop serves
// every decoder. The entry holds one xz stream; liblzma checks its blocks' integrity checks
// (CRC-32, CRC-64 or SHA-256) and its index.
//
// Memory is bounded: a stream whose decoding needs more than MemoryLimit (a dictionary of up to
// 128 MiB; xz -9 and 7-Zip's strongest levels use 64 MiB) is refused as memory that cannot be
// had (Z_MEM_ERROR, memoryWanted() what liblzma asked for), before its dictionary is allocated.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

// Not shareable between threads; keep one per thread and reset() it between entries.
class XzDecoder {
public:
    enum class Fault {
        None,
        NotXz,   // no xz stream at all
        Options, // filters or options liblzma cannot decode
        Data,    // damaged data, or a check that does not match
        Memory   // beyond MemoryLimit, or an allocation that failed
    };

    XzDecoder();
    ~XzDecoder();
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    int initStatus() const { return m_initStatus; } // Z_OK or Z_MEM_ERROR
    // As ZlibInflater's feed: Z_OK while more input is wanted, Z_STREAM_END at the stream's end,
    // Z_DATA_ERROR (fault()), Z_MEM_ERROR, Z_ERRNO when the sink refused bytes. A failure is
    // final until reset().
    int feed(const char* data, qint64 length, const ZlibSink& sink);
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inLeft; }
    int next(DecodedPiece* piece);
    int refuse() { return fail(Fault::None, Z_ERRNO); }
    // Ready for the next entry, keeping liblzma's state unless a large dictionary made it big.
    bool reset();

    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_finished; }
    qint64 produced() const { return m_produced; }
    Fault fault() const { return m_fault; }
    qint64 memoryWanted() const { return m_memoryWanted; }

    static constexpr qint64 MemoryLimit = (qint64(128) << 20) + (qint64(1) << 20);
    static constexpr int WindowSize = 65536;
    static constexpr qint64 KeptState = 16 << 20;

private:
    struct Stream;
    int fail(Fault fault, int status);
    int start();

    std::unique_ptr<Stream> m_stream;
    char* m_window = nullptr;
    int m_initStatus = Z_MEM_ERROR;
    int m_failure = Z_OK;
    Fault m_fault = Fault::None;
    qint64 m_produced = 0;
    qint64 m_unused = 0;
    qint64 m_memoryWanted = 0;
    bool m_finished = false;
    const char* m_in = nullptr;
    qint64 m_inLeft = 0;
};

} // namespace jovzip

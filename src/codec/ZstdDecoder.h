#pragma once
// Streaming decoder of zip method 93 (Zstandard, as libzip and WinZip write it) on libzstd's
// streaming decompression, in ZlibInflater's shape and with zlib's status values so that one
// decode loop serves every decoder.
//
// Memory is bounded: a frame whose window is larger than MaxWindow (128 MiB, libzstd's own
// default limit and what its strongest level, 22, uses) is refused as memory that cannot be
// had (Z_MEM_ERROR, memoryWanted() the window), before anything is allocated for it.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>

struct ZSTD_DCtx_s;

namespace jovzip {

// Not shareable between threads; keep one per thread and reset() it between entries.
class ZstdDecoder {
public:
    enum class Fault {
        None,
        NotZstd,    // no Zstandard frame at all
        Dictionary, // the frame needs a dictionary the entry does not come with
        Checksum,   // the frame's content checksum does not match
        Data,       // damaged data
        Memory      // a window beyond MaxWindow, or an allocation that failed
    };

    // uncompressedSize: from the records (-1: unknown). The content is the frames up to the one
    // that reaches it; a writer may split it into several frames (and skippable frames).
    explicit ZstdDecoder(qint64 uncompressedSize);
    ~ZstdDecoder();
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    int initStatus() const { return m_initStatus; } // Z_OK or Z_MEM_ERROR
    // As ZlibInflater's feed: Z_OK while more input is wanted, Z_STREAM_END at the end of the
    // frame that completes the content, Z_DATA_ERROR (fault()), Z_MEM_ERROR, Z_ERRNO when the sink
    // refused bytes. A failure is final until reset().
    int feed(const char* data, qint64 length, const ZlibSink& sink);
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inLeft; }
    int next(DecodedPiece* piece);
    int refuse() { return fail(Fault::None, Z_ERRNO); }
    // Ready for the next entry, keeping libzstd's buffers unless a large window made them big.
    bool reset(qint64 uncompressedSize);

    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_finished; }
    qint64 produced() const { return m_produced; }
    Fault fault() const { return m_fault; }
    qint64 memoryWanted() const { return m_memoryWanted; }
    // libzstd's name for the last error (null when it gave none).
    const char* libraryMessage() const { return m_message; }

    static constexpr qint64 MaxWindow = qint64(1) << 27;
    static constexpr int WindowSize = 65536;
    // The state kept for the next entry at most; a larger one (a window of many MiB) is let go.
    static constexpr qint64 KeptState = 16 << 20;

private:
    int fail(Fault fault, int status);
    int start();
    bool windowFits(); // at a frame's start: false (failed) for a window beyond MaxWindow

    ZSTD_DCtx_s* m_context = nullptr;
    char* m_window = nullptr;
    int m_initStatus = Z_MEM_ERROR;
    int m_failure = Z_OK;
    Fault m_fault = Fault::None;
    const char* m_message = nullptr;
    qint64 m_size = -1;
    qint64 m_produced = 0;
    qint64 m_unused = 0;
    qint64 m_memoryWanted = 0;
    bool m_atFrameStart = true;
    int m_frames = 0; // frames decoded whole
    bool m_finished = false;
    const char* m_in = nullptr;
    qint64 m_inLeft = 0;
};

} // namespace jovzip

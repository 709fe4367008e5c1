#pragma once
// Streaming bzip2 decoder (zip method 12) on libbz2, in ZlibInflater's shape: it knows buffers
// and libbz2's return codes, not devices, and reports with zlib's status values so that one
// decode loop serves every decoder.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>
#include <bzlib.h>
#include <cstddef>
#include <vector>

namespace jovzip {

// Not shareable between threads; keep one per thread and reset() it between entries.
class Bzip2Decoder {
public:
    Bzip2Decoder();
    ~Bzip2Decoder();
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    // Z_OK, or Z_MEM_ERROR when libbz2 could not set up its state.
    int initStatus() const { return m_initStatus; }
    // Feeds one chunk of input and drains all output it yields to sink, in pieces of at most
    // WindowSize bytes. Returns Z_OK while more input is wanted, Z_STREAM_END once the stream
    // is complete, Z_DATA_ERROR for data that is not bzip2 or is damaged (libraryCode() tells
    // which), Z_MEM_ERROR, or Z_ERRNO when the sink refused bytes. A failure is final until
    // reset().
    //
    // A zip entry holds one bzip2 stream: decoding ends at the end of the first stream, and
    // the bytes of this chunk after it are left alone and counted by unusedInput(), as
    // ZlibInflater does (Info-ZIP's unzip and Python's zipfile also read one stream).
    int feed(const char* data, qint64 length, const ZlibSink& sink);
    // Pull form, as ZlibInflater's: setInput, then next() for at most one window at a time.
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inLeft; }
    int next(DecodedPiece* piece);
    int refuse() { return m_failure = Z_ERRNO; }
    // Ready for a new stream. The block-sorting arrays libbz2 asks for (up to 3.6 MB for
    // 900k blocks) are kept and handed back to it, so entry after entry allocates nothing.
    bool reset();
    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_finished; }
    // The last BZ_ code libbz2 returned (BZ_DATA_ERROR_MAGIC: not a bzip2 stream at all).
    int libraryCode() const { return m_libraryCode; }
    // The allocation libbz2 asked for that could not be had (0: none failed).
    qint64 failedAllocation() const { return m_failedAllocation; }

    static constexpr int WindowSize = 65536;

private:
    struct Block {
        void* memory;
        std::size_t size;
        bool inUse;
    };
    static void* allocate(void* opaque, int items, int size);
    static void release(void* opaque, void* address);
    int start();

    bz_stream m_stream{};
    std::vector<Block> m_blocks; // everything libbz2 allocated through us, kept for reuse
    char* m_window = nullptr;
    int m_initStatus = Z_MEM_ERROR;
    int m_libraryCode = BZ_OK;
    int m_failure = Z_OK; // sticky: libbz2 accepts no input after an error
    bool m_started = false;
    bool m_finished = false;
    qint64 m_unused = 0;
    qint64 m_failedAllocation = 0;
    const char* m_in = nullptr;
    qint64 m_inLeft = 0;
};

} // namespace jovzip

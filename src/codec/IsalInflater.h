#pragma once
// Streaming raw inflate (no zlib or gzip framing) and CRC-32 on Intel's ISA-L: the same
// interface and status values as ZlibInflater(-15), so a pipeline can take either.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>
#include <cstddef>
#include <memory>

struct inflate_state;

namespace jovzip {

// Not shareable between threads; keep one per thread (its state is about 90 KB with the
// window) and reset() it between entries.
//
// When ISA-L refuses a stream (Z_DATA_ERROR), zlib is the authority: it reads a few valid
// streams other decoders are strict about. Decode the entry again from its first stored byte
// with ZlibInflater(-15) through skippingFirst(produced(), sink), so that the sink sees each
// byte once; only zlib's verdict on the data stands.
class IsalInflater {
public:
    IsalInflater();
    ~IsalInflater();
    IsalInflater(const IsalInflater&) = delete;
    IsalInflater& operator=(const IsalInflater&) = delete;

    int initStatus() const { return m_initStatus; } // Z_OK or Z_MEM_ERROR
    // Feeds one chunk of input and drains all output it yields. Returns Z_OK while more input
    // is wanted, Z_STREAM_END once the stream is complete, Z_DATA_ERROR (libraryCode() has
    // ISA-L's reason), or Z_ERRNO when the sink refused bytes. After Z_STREAM_END,
    // unusedInput() tells how many bytes of this chunk followed the end of the stream.
    int feed(const char* data, qint64 length, const ZlibSink& sink);
    // Pull form, as ZlibInflater's: setInput, then next() for at most one window at a time.
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inLeft; }
    int next(DecodedPiece* piece);
    int refuse() { return m_failure = Z_ERRNO; }
    bool reset();
    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_finished; }
    qint64 produced() const { return m_produced; } // bytes handed out since reset()
    int libraryCode() const { return m_libraryCode; }
    // What one inflater holds: ISA-L's state (with its history) and the output window.
    static constexpr qint64 MemoryNeeded = 90 * 1024 + 65536;

    static constexpr int WindowSize = 65536;

private:
    std::unique_ptr<inflate_state> m_state;
    std::unique_ptr<unsigned char[]> m_window;
    int m_initStatus;
    int m_libraryCode = 0;
    int m_failure = Z_OK;
    bool m_finished = false;
    qint64 m_unused = 0;
    qint64 m_produced = 0;
    const char* m_in = nullptr;
    qint64 m_inLeft = 0;
    qint64 m_given = 0; // the length setInput was given
};

// A sink that drops the first count bytes and passes the rest on: the second decoding of an
// entry after a first decoder gave up part way.
ZlibSink skippingFirst(qint64 count, const ZlibSink& sink);

// Running CRC-32 in zlib's convention (start at 0, feed blocks in order), with the carry-less
// multiply instructions where the processor has them.
quint32 isalCrc32(quint32 crc, const char* data, std::size_t length);

} // namespace jovzip

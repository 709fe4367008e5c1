/*
 * Runs zlib in both directions, each object with one output window of its own. Deflating pushes:
 * feed() empties the window into the sink as often as zlib fills it. Inflating pulls: setInput()
 * lends a chunk, and each next() decodes at most one window, a view that the following next()
 * overwrites. The init status is set at construction, and feed(), next() and reset() do no work
 * unless it is Z_OK.
 */
#include "ZlibStream.h"
#include <jovcommon/jovcommon.h>
#include <limits>

namespace jovzip {

namespace {
constexpr int DeflateWindowSize = 65536;

// zlib counts input in uInt; feed huge chunks in pieces it can hold.
constexpr qint64 MaxZlibChunk = std::numeric_limits<uInt>::max() / 2;
} // namespace

void ZlibWindowDeleter::operator()(char* p) const { kFree(p); }

ZlibDeflater::ZlibDeflater(int level, int windowBits)
    : m_initStatus(deflateInit2(&m_stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY))
{
    if (m_initStatus == Z_OK)
        m_window.reset(static_cast<char*>(kMalloc(DeflateWindowSize)));
}

ZlibDeflater::~ZlibDeflater()
{
    if (m_initStatus == Z_OK)
        deflateEnd(&m_stream);
}

bool ZlibDeflater::reset() { return m_initStatus == Z_OK && deflateReset(&m_stream) == Z_OK; }

int ZlibDeflater::feed(const char* data, qint64 length, bool finish, const ZlibSink& sink)
{
    if (m_initStatus != Z_OK)
        return m_initStatus;
    int status = Z_OK;
    do {
        const qint64 piece = qMin(length, MaxZlibChunk);
        // Only the piece that uses up the input may finish the stream. With a 32-bit uInt,
        // 3,000,000,000 bytes go in as 2,147,483,647 without a flush, then 852,516,353 with
        // Z_FINISH.
        const bool last = finish && piece == length;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(piece);
        // A full window may mean that zlib holds more output, so go round again; on the last
        // piece, go on until the status is no longer Z_OK.
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(m_window.get());
            m_stream.avail_out = DeflateWindowSize;
            status = deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return status;
            const qint64 produced = DeflateWindowSize - m_stream.avail_out;
            // The refused bytes have already left zlib, so the stream cannot be resumed without a
            // gap; it needs reset().
            if (produced > 0 && !sink(m_window.get(), produced))
                return Z_ERRNO;
        } while (m_stream.avail_out == 0 || (last && status == Z_OK));
        data += piece;
        length -= piece;
    } while (length > 0);
    // With input used up and no flush, deflate reports "no progress possible", which is the
    // normal end of a chunk.
    return status;
}

ZlibInflater::ZlibInflater(int windowBits) : m_initStatus(inflateInit2(&m_stream, windowBits))
{
    if (m_initStatus == Z_OK)
        m_window.reset(static_cast<char*>(kMalloc(WindowSize)));
}

ZlibInflater::~ZlibInflater()
{
    if (m_initStatus == Z_OK)
        inflateEnd(&m_stream);
}

bool ZlibInflater::reset()
{
    m_finished = false;
    m_unused = 0;
    m_in = nullptr;
    m_inLeft = 0;
    return m_initStatus == Z_OK && inflateReset(&m_stream) == Z_OK;
}

int ZlibInflater::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

// Keeps only the pointer: data must stay valid until next() has taken it, and input still left
// over is dropped.
void ZlibInflater::setInput(const char* data, qint64 length)
{
    m_in = data;
    m_inLeft = length;
}

int ZlibInflater::next(DecodedPiece* piece)
{
    *piece = DecodedPiece();
    if (m_initStatus != Z_OK)
        return m_initStatus;
    // Input set after the end is not decoded; all of it counts as unused.
    if (m_finished) {
        m_unused = m_inLeft;
        return Z_STREAM_END;
    }
    // What exceeds the cap stays in m_inLeft for later calls.
    const uInt given = static_cast<uInt>(qMin(m_inLeft, MaxZlibChunk));
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_in));
    m_stream.avail_in = given;
    m_stream.next_out = reinterpret_cast<Bytef*>(m_window.get());
    m_stream.avail_out = WindowSize;
    int status = inflate(&m_stream, Z_NO_FLUSH);
    const qint64 taken = given - m_stream.avail_in;
    m_in += taken;
    m_inLeft -= taken;
    switch (status) {
    case Z_OK:
    case Z_STREAM_END:
        break;
    case Z_BUF_ERROR: // no progress: input used up with the window not full
        status = Z_OK;
        break;
    case Z_NEED_DICT:
        return Z_DATA_ERROR; // zip entries never carry a preset dictionary
    default:
        return status; // Z_DATA_ERROR, Z_STREAM_ERROR, Z_MEM_ERROR
    }
    piece->data = m_window.get();
    piece->length = WindowSize - m_stream.avail_out;
    if (status == Z_STREAM_END) {
        m_finished = true;
        m_unused = m_inLeft;
    }
    // Z_STREAM_END can come with a non-empty piece, so the caller must use the piece before
    // stopping.
    return status;
}

} // namespace jovzip

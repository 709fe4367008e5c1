/*
 * Pushes caller-supplied chunks through zlib's deflate or inflate and hands the output to a sink
 * from one fixed window, which is refilled until zlib has nothing more to give. The z_stream
 * carries the state from one feed() to the next, so chunks must arrive in stream order, with
 * reset() between streams. The status kept by the constructor gates the rest: after a failed init
 * there is no window, and feed() returns that status before touching it.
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

// The windows come from kMalloc, so they have to go back through kFree rather than delete.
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
        // Z_FINISH may go only with the piece that ends the chunk. An empty last chunk works too:
        // piece and length are both 0, and the outer loop still runs once, which writes out what
        // deflate holds back.
        const bool last = finish && piece == length;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(piece);
        // A full window can mean that more output is pending, so deflate is called again even with
        // no input left. When finishing, Z_OK also means another round, until Z_STREAM_END.
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(m_window.get());
            m_stream.avail_out = DeflateWindowSize;
            status = deflate(&m_stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return status;
            const qint64 produced = DeflateWindowSize - m_stream.avail_out;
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
    return m_initStatus == Z_OK && inflateReset(&m_stream) == Z_OK;
}

int ZlibInflater::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_finished) {
        // The count is per chunk, so it is replaced, not added to.
        m_unused = length;
        return Z_STREAM_END;
    }
    while (length > 0) {
        const qint64 piece = qMin(length, MaxZlibChunk);
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(piece);
        int status;
        // Input may be used up while inflate still holds output. If the last bytes filled the
        // window exactly, the extra round yields Z_BUF_ERROR and 0 bytes, and the loop ends.
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(m_window.get());
            m_stream.avail_out = WindowSize;
            status = inflate(&m_stream, Z_NO_FLUSH);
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
            const qint64 produced = WindowSize - m_stream.avail_out;
            if (produced > 0 && !sink(m_window.get(), produced))
                return Z_ERRNO;
            if (status == Z_STREAM_END) {
                m_finished = true;
                // avail_in covers the current piece only; the rest of the chunk was never shown to
                // zlib and is added here.
                m_unused = static_cast<qint64>(m_stream.avail_in) + (length - piece);
                return Z_STREAM_END;
            }
        } while (m_stream.avail_out == 0 || m_stream.avail_in > 0);
        data += piece;
        length -= piece;
    }
    return Z_OK;
}

} // namespace jovzip

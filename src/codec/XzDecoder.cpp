#include "XzDecoder.h"
#include <jovcommon/jovcommon.h>
// xz's liblzma, from /usr/include (it pulls its lzma/*.h); the LZMA SDK's headers share that
// folder and are never on this file's path.
#include <lzma.h>

namespace jovzip {

struct XzDecoder::Stream {
    lzma_stream stream = LZMA_STREAM_INIT;
    bool started = false;
    ~Stream()
    {
        if (started)
            lzma_end(&stream);
    }
};

XzDecoder::XzDecoder()
    : m_stream(new Stream)
    , m_window(static_cast<char*>(kMalloc(WindowSize)))
{
    m_initStatus = m_window ? start() : Z_MEM_ERROR;
}

XzDecoder::~XzDecoder() { kFree(m_window); }

int XzDecoder::start()
{
    // Again on a started stream, liblzma keeps what it can of its state.
    const lzma_ret result = lzma_stream_decoder(&m_stream->stream, quint64(MemoryLimit), 0);
    m_stream->started = m_stream->started || result == LZMA_OK;
    switch (result) {
    case LZMA_OK:
        return Z_OK;
    case LZMA_MEM_ERROR:
        return Z_MEM_ERROR;
    default:
        return Z_STREAM_ERROR;
    }
}

bool XzDecoder::reset()
{
    if (!m_window)
        return false;
    if (m_stream->started && qint64(lzma_memusage(&m_stream->stream)) > KeptState) {
        lzma_end(&m_stream->stream);
        m_stream->stream = LZMA_STREAM_INIT;
        m_stream->started = false;
    }
    m_produced = 0;
    m_unused = 0;
    m_memoryWanted = 0;
    m_failure = Z_OK;
    m_fault = Fault::None;
    m_finished = false;
    m_in = nullptr;
    m_inLeft = 0;
    m_initStatus = start();
    return m_initStatus == Z_OK;
}

int XzDecoder::fail(Fault fault, int status)
{
    m_fault = fault;
    return m_failure = status;
}

int XzDecoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

void XzDecoder::setInput(const char* data, qint64 length)
{
    m_in = data;
    m_inLeft = length;
}

int XzDecoder::next(DecodedPiece* piece)
{
    *piece = DecodedPiece();
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    if (m_finished) {
        m_unused = m_inLeft;
        return Z_STREAM_END;
    }
    lzma_stream& s = m_stream->stream;
    s.next_in = reinterpret_cast<const uint8_t*>(m_in);
    s.avail_in = size_t(m_inLeft);
    s.next_out = reinterpret_cast<uint8_t*>(m_window);
    s.avail_out = size_t(WindowSize);
    // LZMA_RUN: the stream says where it ends; the stored bytes after it are no content.
    const lzma_ret result = lzma_code(&s, LZMA_RUN);
    const qint64 taken = m_inLeft - qint64(s.avail_in);
    m_in += taken;
    m_inLeft -= taken;
    const qint64 produced = WindowSize - qint64(s.avail_out);
    switch (result) {
    case LZMA_OK:
    case LZMA_STREAM_END:
        break;
    case LZMA_FORMAT_ERROR:
        return fail(Fault::NotXz, Z_DATA_ERROR);
    case LZMA_OPTIONS_ERROR:
        return fail(Fault::Options, Z_DATA_ERROR);
    case LZMA_MEMLIMIT_ERROR:
        m_memoryWanted = qint64(lzma_memusage(&s));
        return fail(Fault::Memory, Z_MEM_ERROR);
    case LZMA_MEM_ERROR:
        m_memoryWanted = qMax<qint64>(qint64(lzma_memusage(&s)), 1);
        return fail(Fault::Memory, Z_MEM_ERROR);
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR: // no progress possible: the data cannot go on
    default:
        return fail(Fault::Data, Z_DATA_ERROR);
    }
    piece->data = m_window;
    piece->length = produced;
    m_produced += produced;
    if (result == LZMA_STREAM_END) {
        m_finished = true;
        m_unused = m_inLeft;
        return Z_STREAM_END;
    }
    if (produced == 0 && taken == 0 && m_inLeft > 0) {
        *piece = DecodedPiece();
        return fail(Fault::Data, Z_DATA_ERROR); // input neither taken nor refused: never spin on it
    }
    return Z_OK;
}

} // namespace jovzip

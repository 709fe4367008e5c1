#include "IsalInflater.h"
#include <isa-l.h>
#include <limits>
#include <new>

namespace jovzip {

namespace {
// ISA-L counts input in uint32_t; feed huge chunks in pieces it can hold.
constexpr qint64 MaxIsalChunk = std::numeric_limits<uint32_t>::max() / 2;
} // namespace

// m_initStatus tests both pointers, so it must stay declared after them.
IsalInflater::IsalInflater()
    : m_state(new (std::nothrow) inflate_state)
    , m_window(new (std::nothrow) unsigned char[WindowSize])
    , m_initStatus(m_state && m_window ? Z_OK : Z_MEM_ERROR)
{
    reset();
}

// Defined here because unique_ptr needs the complete inflate_state to delete it.
IsalInflater::~IsalInflater() = default;

bool IsalInflater::reset()
{
    if (m_initStatus != Z_OK)
        return false;
    isal_inflate_init(m_state.get());
    m_state->crc_flag = ISAL_DEFLATE; // raw deflate, no checksum of its own
    m_state->hist_bits = 0;           // the full 32 KiB window
    m_finished = false;
    m_unused = 0;
    m_produced = 0;
    m_failure = Z_OK;
    m_libraryCode = ISAL_DECOMP_OK;
    m_in = nullptr;
    m_inLeft = 0;
    m_given = 0;
    return true;
}

int IsalInflater::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

void IsalInflater::setInput(const char* data, qint64 length)
{
    m_in = data;
    m_inLeft = length;
    m_given = length;
}

int IsalInflater::next(DecodedPiece* piece)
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
    inflate_state* state = m_state.get();
    const uint32_t given = static_cast<uint32_t>(qMin(m_inLeft, MaxIsalChunk));
    state->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(m_in));
    state->avail_in = given;
    state->next_out = m_window.get();
    state->avail_out = WindowSize;
    m_libraryCode = isal_inflate(state);
    const qint64 taken = given - state->avail_in;
    m_in += taken;
    m_inLeft -= taken;
    switch (m_libraryCode) {
    case ISAL_DECOMP_OK:
    case ISAL_END_INPUT:
    case ISAL_OUT_OVERFLOW:
        break;
    case ISAL_INVALID_BLOCK:
    case ISAL_INVALID_SYMBOL:
    case ISAL_INVALID_LOOKBACK:
    case ISAL_NEED_DICT: // zip entries never carry a preset dictionary
    default:
        return m_failure = Z_DATA_ERROR;
    }
    const qint64 produced = WindowSize - state->avail_out;
    m_produced += produced;
    piece->data = reinterpret_cast<const char*>(m_window.get());
    piece->length = produced;
    if (state->block_state == ISAL_BLOCK_FINISH) {
        // ISA-L reads ahead into its bit buffer: the whole bytes still there follow the
        // stream too (counted within this chunk, as ZlibInflater counts them).
        const qint64 buffered = state->read_in_length > 0 ? state->read_in_length / 8 : 0;
        m_finished = true;
        m_unused = qMin(m_given, m_inLeft + buffered);
        return Z_STREAM_END;
    }
    if (produced == 0 && taken == 0 && m_inLeft > 0) {
        *piece = DecodedPiece();
        return m_failure = Z_DATA_ERROR; // input ISA-L neither takes nor rejects: never spin
    }
    return Z_OK;
}

ZlibSink skippingFirst(qint64 count, const ZlibSink& sink)
{
    // The lambda's own count runs down across calls: with count 100 and blocks of 64, the first is
    // dropped, then 36 bytes are skipped and 28 passed on.
    return [count, sink](const char* data, qint64 length) mutable {
        if (count >= length) {
            count -= length;
            return true;
        }
        const qint64 skip = count;
        count = 0;
        return sink(data + skip, length - skip);
    };
}

quint32 isalCrc32(quint32 crc, const char* data, std::size_t length)
{
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), length);
}

} // namespace jovzip

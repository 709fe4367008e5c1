/*
 * Decodes Zstandard frames through libzstd, one output window at a time, translating its errors
 * into zlib status values plus a fault. setInput() supplies a chunk, next() repeatedly consumes
 * it, and feed() wraps both for callers with a sink. Each frame's header is checked for its window
 * before libzstd sees it. The first failure sticks and is returned by later next() calls until
 * reset().
 */
#include "ZstdDecoder.h"
#include <jovcommon/jovcommon.h>
#include <zstd.h>
#include <zstd_errors.h>
#include <limits>

namespace jovzip {

namespace {

constexpr int MaxWindowLog = 27;
static_assert((qint64(1) << MaxWindowLog) == ZstdDecoder::MaxWindow, "one limit");
constexpr quint32 FrameMagic = 0xFD2FB528u;

// The window a frame's header asks for (its content size for a single-segment frame); 0 where
// the bytes hold no whole frame header (libzstd then has the last word).
qint64 frameWindow(const unsigned char* p, qint64 n)
{
    // Skippable frames carry other magic numbers, so they also yield 0 and pass on to libzstd.
    if (n < 6 || (p[0] | p[1] << 8 | p[2] << 16 | quint32(p[3]) << 24) != FrameMagic)
        return 0;
    const unsigned descriptor = p[4];
    if (!(descriptor & 0x20)) { // a window descriptor follows
        // The top five bits give a power of two, the low three add eighths of it: 0x88 is exactly
        // 128 MiB, which is accepted, while 0x89 is 144 MiB and refused.
        const unsigned exponent = p[5] >> 3;
        const qint64 base = qint64(1) << (10 + exponent);
        return base + (base / 8) * (p[5] & 7);
    }
    static const int DictionaryIdSizes[4] = {0, 1, 2, 4};
    static const int ContentSizeSizes[4] = {1, 2, 4, 8};
    const int at = 5 + DictionaryIdSizes[descriptor & 3];
    const int size = ContentSizeSizes[descriptor >> 6];
    if (n < at + size)
        return 0;
    quint64 content = 0;
    for (int i = size - 1; i >= 0; --i)
        content = (content << 8) | p[at + i];
    // A two-byte size field is stored less 256, so bytes 00 00 mean 256.
    if (size == 2)
        content += 256;
    // Clamped because a size above the signed range would turn negative and slip under the
    // MaxWindow comparison.
    return content > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(content);
}

} // namespace

ZstdDecoder::ZstdDecoder(qint64 uncompressedSize)
    : m_window(static_cast<char*>(kMalloc(WindowSize)))
    , m_size(uncompressedSize)
{
    m_initStatus = m_window ? start() : Z_MEM_ERROR;
}

ZstdDecoder::~ZstdDecoder()
{
    ZSTD_freeDCtx(m_context);
    kFree(m_window);
}

int ZstdDecoder::start()
{
    if (!m_context)
        m_context = ZSTD_createDCtx();
    if (!m_context)
        return Z_MEM_ERROR;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, MaxWindowLog)))
        return Z_STREAM_ERROR;
    return Z_OK;
}

bool ZstdDecoder::reset(qint64 uncompressedSize)
{
    if (!m_window)
        return false;
    // Freed here, the context is created anew by start() below, which also sets its window limit
    // again.
    if (m_context && qint64(ZSTD_sizeof_DCtx(m_context)) > KeptState) {
        ZSTD_freeDCtx(m_context);
        m_context = nullptr;
    }
    // Drops a half-decoded frame, yet keeps the context's parameters and buffers.
    if (m_context)
        ZSTD_DCtx_reset(m_context, ZSTD_reset_session_only);
    m_size = uncompressedSize;
    m_produced = 0;
    m_unused = 0;
    m_memoryWanted = 0;
    m_failure = Z_OK;
    m_fault = Fault::None;
    m_message = nullptr;
    m_atFrameStart = true;
    m_frames = 0;
    m_finished = false;
    m_in = nullptr;
    m_inLeft = 0;
    m_initStatus = start();
    return m_initStatus == Z_OK;
}

int ZstdDecoder::fail(Fault fault, int status)
{
    m_fault = fault;
    return m_failure = status;
}

int ZstdDecoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

void ZstdDecoder::setInput(const char* data, qint64 length)
{
    m_in = data;
    m_inLeft = length;
}

bool ZstdDecoder::windowFits()
{
    // Recorded even for a window that fits, so that a later allocation failure can report the
    // amount.
    const qint64 window = frameWindow(reinterpret_cast<const unsigned char*>(m_in), m_inLeft);
    if (window > 0)
        m_memoryWanted = window;
    if (window > MaxWindow) {
        fail(Fault::Memory, Z_MEM_ERROR);
        return false;
    }
    return true;
}

int ZstdDecoder::next(DecodedPiece* piece)
{
    *piece = DecodedPiece();
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    if (m_finished) {
        // Input set after the end is not decoded; it counts wholly as unused.
        m_unused = m_inLeft;
        return Z_STREAM_END;
    }
    if (m_atFrameStart && m_inLeft > 0 && !windowFits())
        return m_failure;
    ZSTD_inBuffer in{m_in, size_t(m_inLeft), 0};
    ZSTD_outBuffer out{m_window, size_t(WindowSize), 0};
    // Runs even with no input left, since libzstd may still hold output that did not fit the last
    // window.
    const size_t result = ZSTD_decompressStream(m_context, &out, &in);
    m_in += in.pos;
    m_inLeft -= qint64(in.pos);
    if (ZSTD_isError(result)) {
        m_message = ZSTD_getErrorName(result);
        switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_prefix_unknown:
            // Once a frame has decoded, unknown bytes where the next should start are damage, not
            // a foreign format.
            return fail(m_frames == 0 ? Fault::NotZstd : Fault::Data, Z_DATA_ERROR);
        case ZSTD_error_dictionary_wrong:
        case ZSTD_error_dictionary_corrupted:
            return fail(Fault::Dictionary, Z_DATA_ERROR);
        case ZSTD_error_checksum_wrong:
            return fail(Fault::Checksum, Z_DATA_ERROR);
        case ZSTD_error_frameParameter_windowTooLarge:
            if (m_memoryWanted <= MaxWindow)
                m_memoryWanted = 2 * MaxWindow; // its header straddled two chunks: at least that
            return fail(Fault::Memory, Z_MEM_ERROR);
        case ZSTD_error_memory_allocation:
            if (m_memoryWanted == 0)
                m_memoryWanted = MaxWindow;
            return fail(Fault::Memory, Z_MEM_ERROR);
        default:
            return fail(Fault::Data, Z_DATA_ERROR);
        }
    }
    // The next chunk now begins inside the frame, where its bytes must not be read as a header.
    if (in.pos > 0)
        m_atFrameStart = false;
    piece->data = m_window;
    piece->length = qint64(out.pos);
    m_produced += piece->length;
    if (result == 0) { // a frame decoded and all of it handed out
        m_atFrameStart = true;
        ++m_frames;
        // With a size of 100 and frames of 60 and 40 bytes, the first returns Z_OK and the second
        // ends the stream. An unknown size ends at the first completed frame.
        if (m_size < 0 || m_produced >= m_size) {
            m_finished = true;
            m_unused = m_inLeft;
            return Z_STREAM_END;
        }
    }
    return Z_OK;
}

} // namespace jovzip

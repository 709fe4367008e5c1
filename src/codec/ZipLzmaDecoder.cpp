#include "ZipLzmaDecoder.h"
#include <LzmaDec.h>
#include <cstdlib>

namespace jovzip {

namespace {

void* lzmaAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void lzmaFree(void*, void* address) { std::free(address); }
ISzAlloc lzmaAllocator = {lzmaAlloc, lzmaFree};

constexpr quint32 SmallestDictionary = 65536; // below it, rounding buys nothing

// The dictionary never needs to be larger than the content: entries of a few KB with a
// 64 MiB dictionary property would otherwise allocate 64 MiB each. Rounded up to a power of
// two so that entries of similar sizes reuse one allocation.
quint32 dictionaryFor(quint32 property, qint64 contentSize)
{
    if (contentSize < 0 || static_cast<quint64>(contentSize) >= property)
        return property;
    quint32 size = SmallestDictionary;
    while (size < static_cast<quint64>(contentSize) && size < 0x80000000u)
        size <<= 1;
    return size < property ? size : property;
}

} // namespace

struct ZipLzmaDecoder::State {
    CLzmaDec decoder;
    bool allocated = false;
    unsigned char window[WindowSize];

    State() { LzmaDec_Construct(&decoder); }
    ~State()
    {
        if (allocated)
            LzmaDec_Free(&decoder, &lzmaAllocator);
    }
};

ZipLzmaDecoder::ZipLzmaDecoder(bool endMarker, qint64 uncompressedSize)
    : m_state(new State)
    , m_endMarker(endMarker)
    , m_size(uncompressedSize)
{
    reset(endMarker, uncompressedSize);
}

ZipLzmaDecoder::~ZipLzmaDecoder() = default;

bool ZipLzmaDecoder::reset(bool endMarker, qint64 uncompressedSize)
{
    m_endMarker = endMarker;
    m_size = uncompressedSize;
    m_headerLength = 0;
    m_produced = 0;
    m_unused = 0;
    m_failure = Z_OK;
    m_fault = Fault::None;
    m_decoding = false;
    m_finished = false;
    m_initStatus = (uncompressedSize >= 0 || (endMarker && uncompressedSize == -1)) ? Z_OK : Z_STREAM_ERROR;
    return m_initStatus == Z_OK;
}

int ZipLzmaDecoder::fail(Fault fault, int status)
{
    m_fault = fault;
    return m_failure = status;
}

// No progress: fine when the chunk is used up, but input the SDK neither takes nor rejects must
// not be dropped as if it had been decoded.
int ZipLzmaDecoder::stalled(qint64 inputLeft)
{
    return inputLeft > 0 ? fail(Fault::Data, Z_DATA_ERROR) : Z_OK;
}

int ZipLzmaDecoder::startDecoder()
{
    const unsigned propertiesSize = m_header[2] | (m_header[3] << 8);
    if (propertiesSize != LZMA_PROPS_SIZE)
        return fail(Fault::PropertiesSize, Z_DATA_ERROR);
    unsigned char props[LZMA_PROPS_SIZE];
    for (int i = 0; i < LZMA_PROPS_SIZE; ++i)
        props[i] = m_header[4 + i];
    const quint32 property = props[1] | (props[2] << 8) | (props[3] << 16) | (quint32(props[4]) << 24);
    const quint32 dictionary = dictionaryFor(property, m_size);
    for (int i = 0; i < 4; ++i)
        props[1 + i] = static_cast<unsigned char>(dictionary >> (8 * i));
    const SRes result = LzmaDec_Allocate(&m_state->decoder, props, LZMA_PROPS_SIZE, &lzmaAllocator);
    switch (result) {
    case SZ_OK:
        break;
    case SZ_ERROR_MEM:
        m_state->allocated = false; // LzmaDec_Allocate frees what it had on failure
        return fail(Fault::Memory, Z_MEM_ERROR);
    case SZ_ERROR_UNSUPPORTED: // lc, lp or pb out of range
    default:
        return fail(Fault::Properties, Z_DATA_ERROR);
    }
    m_state->allocated = true;
    LzmaDec_Init(&m_state->decoder);
    m_decoding = true;
    return Z_OK;
}

int ZipLzmaDecoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    while (!m_decoding && length > 0 && !m_finished) {
        m_header[m_headerLength++] = *in++;
        --length;
        if (m_headerLength == 4 && (m_header[2] | (m_header[3] << 8)) != LZMA_PROPS_SIZE)
            return fail(Fault::PropertiesSize, Z_DATA_ERROR);
        if (m_headerLength == HeaderSize) {
            const int status = startDecoder();
            if (status != Z_OK)
                return status;
        }
    }
    if (!m_decoding)
        return Z_OK; // the header is not complete yet
    CLzmaDec* decoder = &m_state->decoder;
    for (;;) {
        if (m_finished) {
            m_unused = length;
            return Z_STREAM_END;
        }
        const qint64 left = m_size < 0 ? WindowSize : m_size - m_produced;
        if (left == 0 && !m_endMarker) {
            m_finished = true; // the size of the records ends the content
            continue;
        }
        // Without the marker, stop at the size whatever follows (FINISH_ANY): the records say
        // where the content ends, and the CRC-32 vouches for it. With it, the last window asks
        // the SDK to find the marker right at the size (FINISH_END).
        SizeT outLength = static_cast<SizeT>(qMin<qint64>(left, WindowSize));
        const ELzmaFinishMode mode = (m_endMarker && m_size >= 0 && left <= WindowSize) ? LZMA_FINISH_END : LZMA_FINISH_ANY;
        SizeT inLength = static_cast<SizeT>(length);
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result = LzmaDec_DecodeToBuf(decoder, m_state->window, &outLength, in, &inLength, mode, &status);
        in += inLength;
        length -= static_cast<qint64>(inLength);
        m_produced += static_cast<qint64>(outLength);
        if (outLength > 0 && !sink(reinterpret_cast<const char*>(m_state->window), static_cast<qint64>(outLength)))
            return fail(Fault::None, Z_ERRNO);
        switch (result) {
        case SZ_OK:
            break;
        case SZ_ERROR_DATA:
            // At the size with a marker expected, data that decodes to anything else runs past.
            return fail(m_endMarker && m_size >= 0 && m_produced == m_size ? Fault::RunsPast : Fault::Data,
                        Z_DATA_ERROR);
        default:
            return fail(Fault::Data, Z_DATA_ERROR);
        }
        switch (status) {
        case LZMA_STATUS_FINISHED_WITH_MARK:
            if (m_size >= 0 && m_produced < m_size)
                return fail(Fault::EndsEarly, Z_DATA_ERROR);
            m_finished = true;
            break;
        case LZMA_STATUS_NEEDS_MORE_INPUT:
            return Z_OK; // all of this chunk is taken
        case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK:
            // The range coder stands at a possible end. With the marker expected and the size
            // reached, the encoder left it out: the content is all there, accept it.
            if (m_size >= 0 && m_produced == m_size)
                m_finished = true;
            else if (outLength == 0 && inLength == 0)
                return stalled(length);
            break;
        case LZMA_STATUS_NOT_FINISHED:
        case LZMA_STATUS_NOT_SPECIFIED:
            if (outLength == 0 && inLength == 0)
                return stalled(length);
            break;
        }
    }
}

} // namespace jovzip

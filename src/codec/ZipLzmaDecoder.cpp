#include "ZipLzmaDecoder.h"
#include <LzmaDec.h>
#include <cstdlib>

namespace jovzip {

namespace {

// The probabilities the decoder needs for lc + lp (LzmaDec.c's LzmaProps_GetNumProbs).
constexpr qint64 lzmaProbabilityCount(unsigned lcPlusLp) { return 1846 + (qint64(0x300) << lcPlusLp); }

void* lzmaAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void lzmaFree(void*, void* address) { std::free(address); }
ISzAlloc lzmaAllocator = {lzmaAlloc, lzmaFree};

constexpr quint32 SmallestDictionary = 65536; // below it, rounding buys nothing
constexpr size_t FirstDictionaryBlock = 256 * 1024; // where the dictionary starts before it grows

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

// The dictionary is the decoder's output buffer (LzmaDec_DecodeToDic), and it grows with what is
// decoded: a header that claims gigabytes of content and a gigabyte dictionary costs only what
// the stored bytes really decode to. Until the buffer has its full size, the decoder never
// wraps, so nothing has moved when it grows; only at its full size does it become a ring.
struct ZipLzmaDecoder::State {
    CLzmaDec decoder;
    bool probsAllocated = false;
    unsigned char* buffer = nullptr; // kept from one entry to the next
    size_t capacity = 0;
    size_t target = 0; // the full size the dictionary may grow to for this entry

    State() { LzmaDec_Construct(&decoder); }
    ~State()
    {
        if (probsAllocated)
            LzmaDec_FreeProbs(&decoder, &lzmaAllocator);
        std::free(buffer);
    }

    // Makes room for output: the buffer grows while below its full size, then wraps. *wanted:
    // the size that could not be had.
    bool makeRoom(qint64* wantedOut)
    {
        if (decoder.dicPos < decoder.dicBufSize)
            return true;
        if (decoder.dicBufSize >= target) {
            decoder.dicPos = 0;
            return true;
        }
        const size_t wanted = qMin(target, qMax(FirstDictionaryBlock, 2 * decoder.dicBufSize));
        if (wanted > capacity) {
            auto* grown = static_cast<unsigned char*>(std::realloc(buffer, wanted));
            if (!grown) {
                *wantedOut = static_cast<qint64>(wanted);
                return false;
            }
            buffer = grown;
            capacity = wanted;
        }
        decoder.dic = buffer;
        decoder.dicBufSize = wanted;
        return true;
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
    m_memoryWanted = 0;
    m_decoding = false;
    m_finished = false;
    m_in = nullptr;
    m_inLeft = 0;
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
    const SRes result = LzmaDec_AllocateProbs(&m_state->decoder, props, LZMA_PROPS_SIZE, &lzmaAllocator);
    switch (result) {
    case SZ_OK:
        break;
    case SZ_ERROR_MEM: {
        m_state->probsAllocated = false; // LzmaDec_AllocateProbs frees what it had on failure
        const unsigned lcPlusLp = props[0] % 9 + (props[0] / 9) % 5;
        m_memoryWanted = qint64(lzmaProbabilityCount(lcPlusLp)) * qint64(sizeof(CLzmaProb));
        return fail(Fault::Memory, Z_MEM_ERROR);
    }
    case SZ_ERROR_UNSUPPORTED: // lc, lp or pb out of range
    default:
        return fail(Fault::Properties, Z_DATA_ERROR);
    }
    m_state->probsAllocated = true;
    // The SDK's ring must hold the whole dictionary the properties now say.
    m_state->target = qMax<size_t>(m_state->decoder.prop.dicSize, 1);
    m_state->decoder.dic = m_state->buffer;
    m_state->decoder.dicBufSize = 0;
    LzmaDec_Init(&m_state->decoder);
    m_state->decoder.dicPos = 0;
    m_decoding = true;
    return Z_OK;
}

int ZipLzmaDecoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

void ZipLzmaDecoder::setInput(const char* data, qint64 length)
{
    m_in = reinterpret_cast<const unsigned char*>(data);
    m_inLeft = length;
}

int ZipLzmaDecoder::next(DecodedPiece* piece)
{
    *piece = DecodedPiece();
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    while (!m_decoding && m_inLeft > 0 && !m_finished) {
        m_header[m_headerLength++] = *m_in++;
        --m_inLeft;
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
            m_unused = m_inLeft;
            return Z_STREAM_END;
        }
        const qint64 left = m_size < 0 ? WindowSize : m_size - m_produced;
        if (left == 0 && !m_endMarker) {
            m_finished = true; // the size of the records ends the content
            continue;
        }
        if (!m_state->makeRoom(&m_memoryWanted))
            return fail(Fault::Memory, Z_MEM_ERROR);
        // Without the marker, stop at the size whatever follows (FINISH_ANY): the records say
        // where the content ends, and the CRC-32 vouches for it. With it, the piece that reaches
        // the size asks the SDK to find the marker right there (FINISH_END).
        const qint64 room = static_cast<qint64>(decoder->dicBufSize - decoder->dicPos);
        const qint64 want = qMin<qint64>(qMin<qint64>(left, WindowSize), room);
        const ELzmaFinishMode mode = (m_endMarker && m_size >= 0 && want == left) ? LZMA_FINISH_END : LZMA_FINISH_ANY;
        const SizeT start = decoder->dicPos;
        SizeT inLength = static_cast<SizeT>(m_inLeft);
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result = LzmaDec_DecodeToDic(decoder, start + static_cast<SizeT>(want), m_in, &inLength, mode, &status);
        const SizeT outLength = decoder->dicPos - start;
        m_in += inLength;
        m_inLeft -= static_cast<qint64>(inLength);
        m_produced += static_cast<qint64>(outLength);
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
        piece->data = reinterpret_cast<const char*>(decoder->dic + start);
        piece->length = static_cast<qint64>(outLength);
        switch (status) {
        case LZMA_STATUS_FINISHED_WITH_MARK:
            if (m_size >= 0 && m_produced < m_size) {
                *piece = DecodedPiece();
                return fail(Fault::EndsEarly, Z_DATA_ERROR);
            }
            m_finished = true;
            m_unused = m_inLeft;
            return Z_STREAM_END;
        case LZMA_STATUS_NEEDS_MORE_INPUT:
            return Z_OK; // all of this chunk is taken
        case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK:
            // The range coder stands at a possible end. With the marker expected and the size
            // reached, the encoder left it out: the content is all there, accept it.
            if (m_size >= 0 && m_produced == m_size) {
                m_finished = true;
                m_unused = m_inLeft;
                return Z_STREAM_END;
            }
            if (outLength == 0 && inLength == 0)
                return stalled(m_inLeft);
            break;
        case LZMA_STATUS_NOT_FINISHED:
        case LZMA_STATUS_NOT_SPECIFIED:
            if (outLength == 0 && inLength == 0)
                return stalled(m_inLeft);
            break;
        }
        if (outLength > 0)
            return Z_OK;
    }
}

} // namespace jovzip

/*
 * Decodes length-prefixed LZMA blocks, one for each next() call, in two buffers borrowed from the
 * scratch. A piece points into the plain buffer, so the next call overwrites it. m_produced
 * carries the position between calls and decides how much the next block must yield.
 */
#include "LzmaBlocksDecoder.h"
#include "../codec/LzmaBlockCodec.h"
#include "../foundation/ErrorCatalogue.h"
#include "../format/ZipEndian.h"

namespace jovzip {

LzmaBlocksDecoder::LzmaBlocksDecoder(StoredInput& in, qint64 uncompressedSize, DecodeScratch& scratch)
    : m_in(in), m_size(uncompressedSize)
{
    // Both buffers are made together, so testing one is enough.
    if (!scratch.lzmaPacked) {
        scratch.lzmaPacked.reset(new unsigned char[LzmaBlockOutputCapacity]);
        scratch.lzmaPlain.reset(new unsigned char[LzmaBlockSize]);
    }
    m_packed = scratch.lzmaPacked.get();
    m_plain = scratch.lzmaPlain.get();
}

ContentDecoder::Status LzmaBlocksDecoder::next(DecodedPiece* piece)
{
    if (m_produced >= m_size)
        return Status::End;
    unsigned char lengthBytes[4];
    const qint64 got = m_in.read(reinterpret_cast<char*>(lengthBytes), 4);
    if (got == 0)
        return Status::End; // no more blocks: a size mismatch shows in the check after decoding
    // One to three bytes are a cut-off length field, unlike the clean end at zero bytes above.
    if (got != 4)
        return readShort(m_in);
    const quint32 blockLength = get32(lengthBytes);
    // Must come before the read below, which would otherwise run past the packed buffer.
    if (blockLength == 0 || blockLength > quint32(LzmaBlockOutputCapacity))
        return damaged(reasonText(Reason::LzmaBlockDamaged));
    if (blockLength > m_in.remaining())
        return damaged(reasonText(Reason::DataEndsEarly));
    if (m_in.read(reinterpret_cast<char*>(m_packed), blockLength) != blockLength)
        return readShort(m_in);
    // Only the last block may be short: 100,000 content bytes are expected as 65,536 and then
    // 34,464. A block yielding any other amount counts as damaged.
    const size_t expected = static_cast<size_t>(qMin<qint64>(LzmaBlockSize, m_size - m_produced));
    size_t decoded = 0;
    if (lzmaDecodeBlock(m_packed, blockLength, m_plain, expected, &decoded) != 0 || decoded != expected)
        return damaged(reasonText(Reason::LzmaBlockDamaged));
    m_produced += static_cast<qint64>(decoded);
    piece->data = reinterpret_cast<const char*>(m_plain);
    piece->length = static_cast<qint64>(decoded);
    return decoded > 0 ? Status::Piece : Status::End;
}

} // namespace jovzip

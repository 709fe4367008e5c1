#include "EntryDecoder.h"
#include "../crypto/crc32table.h"

namespace jovzip {

namespace {
// An LZMA decoder keeps its dictionary for the next entry only up to this content size: it is
// as large as the content (up to the dictionary size its properties name).
constexpr qint64 KeptLzmaDictionary = 1 << 20;
} // namespace

EntryDecoder::EntryDecoder(const DecodeFacts& facts, QIODevice* storedBytes, std::unique_ptr<Decipher> decipher,
                           DecodeScratch& scratch, const DecoderOptions& options)
    : m_facts(facts)
    , m_scratch(scratch)
    , m_decipher(std::move(decipher))
    , m_in(storedBytes, m_decipher.get())
    , m_decoder(makeContentDecoder(m_facts, m_in, scratch, options))
{
}

EntryDecoder::~EntryDecoder()
{
    m_decoder.reset();
    if (m_facts.decoding == Decoding::ZipLzma && m_facts.uncompressedSize > KeptLzmaDictionary)
        m_scratch.lzma.reset();
}

EntryDecoder::Status EntryDecoder::next(DecodedPiece* piece)
{
    if (m_result != Result::Running)
        return verdict() == Sound && m_cipherStatus == AesZipStatus::Ok ? Status::End : Status::Failed;
    if (!m_started) {
        m_started = true;
        if (!m_in.start())
            return conclude(Result::DataError); // the header no longer passes: changed since it was checked
    }
    switch (m_decoder->next(piece)) {
    case ContentDecoder::Status::Piece:
        if (piece->length > m_facts.uncompressedSize - m_total) {
            m_overflow = true;
            return conclude(Result::Stopped);
        }
        m_crc = crc32Block(m_crc, piece->data, static_cast<size_t>(piece->length));
        m_total += piece->length;
        return Status::Piece;
    case ContentDecoder::Status::End:
        return conclude(Result::Ok);
    case ContentDecoder::Status::DataError:
    case ContentDecoder::Status::Refused:
        break;
    }
    return conclude(Result::DataError);
}

void EntryDecoder::stop()
{
    if (m_result == Result::Running)
        conclude(Result::Stopped);
}

EntryDecoder::Status EntryDecoder::conclude(Result result)
{
    m_result = result;
    m_cipherStatus = m_in.finish(m_scratch.buffer.data());
    return next(nullptr);
}

int EntryDecoder::verdict() const
{
    switch (m_result) {
    case Result::DataError:
        return Undecodable;
    case Result::Ok:
        if (!m_overflow && m_total == m_facts.uncompressedSize && (!m_facts.crcRecorded || m_crc == m_facts.crc))
            return Sound;
        return Mismatch;
    case Result::Running:
    case Result::Stopped:
        break;
    }
    return Mismatch;
}

int decodeForVerdict(EntryDecoder& decoder)
{
    DecodedPiece piece;
    while (decoder.next(&piece) == EntryDecoder::Status::Piece) {
    }
    return decoder.verdict();
}

} // namespace jovzip

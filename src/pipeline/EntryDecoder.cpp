/*
 * Runs an entry from stored bytes to checked content. Each next() pulls a piece from the content
 * decoder, which draws on the input and its decipher, and adds it to the running size and CRC. The
 * end, a failure or stop() goes through conclude(), which fixes the result and finishes the input;
 * outcome() then judges size and CRC. Pieces are handed out before those checks, so a caller can
 * rely on the content only once next() has returned End.
 */
#include "EntryDecoder.h"
#include "AesDecipher.h"
#include "../crypto/crc32table.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include <new>

namespace jovzip {

namespace {
// An LZMA decoder keeps its dictionary for the next entry only up to this content size: it is
// as large as the content (up to the dictionary size its properties name).
constexpr qint64 KeptLzmaDictionary = 1 << 20;
} // namespace

// The input takes a pointer to the decipher and the decoder works on the input, so the class must
// declare these members in this order, which is the order C++ initialises them in.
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
    // The decoder goes first, as it may still refer to the scratch's LZMA decoder freed below.
    // Content of exactly 1,048,576 bytes keeps that decoder; one byte more frees it.
    m_decoder.reset();
    if (m_facts.decoding == Decoding::ZipLzma && m_facts.uncompressedSize > KeptLzmaDictionary)
        m_scratch.lzma.reset();
}

EntryDecoder::Status EntryDecoder::next(DecodedPiece* piece)
{
    // Once concluded, further calls repeat the answer and leave piece alone. Content of the right
    // size and CRC still fails if the cipher's status is not Ok.
    if (m_result != Result::Running)
        return outcome() == Outcome::Sound && m_cipherStatus == AesZipStatus::Ok ? Status::End : Status::Failed;
    if (!m_started) {
        m_started = true;
        if (!m_in.start()) // cannot be read, or the header no longer passes: changed since it was checked
            return conclude(Result::ReadFailed);
    }
    ContentDecoder::Status status;
    try {
        status = m_decoder->next(piece);
    } catch (const std::bad_alloc&) {
        // The exception does not say how much was asked for, so the chunk size stands in for it.
        m_failure.memoryWanted = PipelineChunk;
        return conclude(Result::NoMemory);
    }
    switch (status) {
    case ContentDecoder::Status::Piece:
        // With 100 bytes recorded and 90 handed out, a piece of 20 exceeds the 10 left: it is
        // neither counted nor passed on. Subtracting avoids a sum that could overflow.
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
    case ContentDecoder::Status::NoMemory:
        m_failure = m_decoder->failure();
        return conclude(Result::NoMemory);
    case ContentDecoder::Status::ReadFailed:
        return conclude(Result::ReadFailed);
    case ContentDecoder::Status::TooShort:
        return conclude(Result::Ok); // the size check finds it shorter
    case ContentDecoder::Status::TooLong:
        m_overflow = true;
        return conclude(Result::Stopped);
    }
    m_failure = m_decoder->failure();
    return conclude(Result::DataError);
}

void EntryDecoder::stop()
{
    // A result already reached stands, so calling this after the end changes nothing.
    if (m_result == Result::Running)
        conclude(Result::Stopped);
}

EntryDecoder::Status EntryDecoder::conclude(Result result)
{
    // The result must be set before next() is called with null: that call then only reports, where
    // a running decoder would write through the pointer.
    m_result = result;
    m_cipherStatus = m_in.finish(m_scratch.buffer.data());
    return next(nullptr);
}

EntryDecoder::Outcome EntryDecoder::outcome() const
{
    switch (m_result) {
    case Result::DataError:
        return Outcome::Damaged;
    case Result::NoMemory:
        return Outcome::NoMemory;
    case Result::ReadFailed:
        return Outcome::ReadFailed;
    case Result::Ok:
        // Size comes before the CRC, so content that ends early is reported as Shorter and not as
        // a CRC mismatch.
        if (m_total != m_facts.uncompressedSize)
            return Outcome::Shorter;
        if (m_facts.crcRecorded && m_crc != m_facts.crc)
            return Outcome::CrcMismatch;
        return Outcome::Sound;
    case Result::Stopped:
        // Tells content that ran past its recorded size from a caller's own stop(), which leaves
        // m_overflow unset.
        if (m_overflow)
            return Outcome::Longer;
        break;
    case Result::Running:
        break;
    }
    return Outcome::Stopped;
}

EntryDecoder::Outcome decodeForOutcome(EntryDecoder& decoder)
{
    DecodedPiece piece;
    while (decoder.next(&piece) == EntryDecoder::Status::Piece) {
    }
    return decoder.outcome();
}

void raiseDecodeFailure(const EntryDecoder& decoder, const QString& name, QIODevice* stored)
{
    // The cipher's status outranks the decoder's outcome, so damaged content that also fails
    // authentication is reported as the latter.
    if (decoder.cipherStatus() != AesZipStatus::Ok) {
        if (decoder.cipherFailed())
            raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, decoder.cipherError());
        if (decoder.readFailed())
            raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, stored, {displayName(name)});
        raiseAuthenticationFailure(name);
    }
    // The cases without a break rely on the raising calls not returning; otherwise Damaged would
    // run on into NoMemory.
    switch (decoder.outcome()) {
    case EntryDecoder::Outcome::Damaged:
        raiseError(JOVZIP_ERROR_DATA_DAMAGED, {displayName(name), decoder.decoderFailure().reason});
    case EntryDecoder::Outcome::NoMemory:
        raiseError(JOVZIP_ERROR_OUT_OF_MEMORY, {displayName(name), memoryNotHad(decoder.decoderFailure().memoryWanted)});
    case EntryDecoder::Outcome::ReadFailed:
        raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, stored, {displayName(name)});
    case EntryDecoder::Outcome::Shorter:
        raiseError(JOVZIP_ERROR_CONTENT_SIZE_MISMATCH,
                   {displayName(name), QString::number(decoder.total()), QString::number(decoder.recordedSize())});
    case EntryDecoder::Outcome::Longer:
        // Decoding stopped at the first excess piece, so the true size is unknown and the message
        // can only say more than the recorded one.
        raiseError(JOVZIP_ERROR_CONTENT_SIZE_MISMATCH,
                   {displayName(name), moreThan(decoder.recordedSize()), QString::number(decoder.recordedSize())});
    case EntryDecoder::Outcome::Sound:
    case EntryDecoder::Outcome::CrcMismatch:
    case EntryDecoder::Outcome::Stopped:
        break;
    }
    // Call this only after a failure: a Sound decoder would raise the CRC error too.
    raiseError(JOVZIP_ERROR_CRC32_CHECK, {name});
}

} // namespace jovzip

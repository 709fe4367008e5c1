#include "DeflateDecoder.h"
#include "../codec/DeflateChoice.h"
#include "../foundation/ErrorCatalogue.h"
#include "../staging/StagingBudget.h"

namespace jovzip {

DeflateDecoder::DeflateDecoder(const DecodeFacts& facts, StoredInput& in, DecodeScratch& scratch,
                               const DecoderOptions& options)
    : m_facts(facts), m_in(in), m_scratch(scratch), m_options(options)
{
}

ContentDecoder::Status DeflateDecoder::next(DecodedPiece* piece)
{
    switch (m_mode) {
    case Mode::Start:
        if (m_in.remaining() == 0) {
            m_mode = Mode::Ended; // no stored bytes at all: earlier versions of this library wrote empty entries so
            return Status::End;
        }
        if (m_options.wholeAllowed &&
            inflateWhole(m_facts.uncompressedSize, m_in.remaining(), StagingBudget::limit())) {
            // Without the room now, the entry streams: the content is the same either way.
            m_whole.reset(new WholeBuffers(m_in.remaining(), m_facts.uncompressedSize, WholeBuffers::Place::MemoryOnly));
            if (m_whole->isValid()) {
                m_mode = Mode::Whole;
                return nextWhole(piece);
            }
            m_whole.reset();
        }
        {
            IsalInflater* isal = m_scratch.isalInflater();
            if (isal->initStatus() == Z_OK) {
                m_isal.reset(new StreamDecoder<IsalInflater>(*isal, m_in, m_scratch.buffer.data()));
                m_mode = Mode::Isal;
            } else {
                m_zlib.reset(new StreamDecoder<ZlibInflater>(*m_scratch.rawInflater(), m_in, m_scratch.buffer.data()));
                m_mode = Mode::Zlib;
            }
        }
        return next(piece);
    case Mode::Whole:
        return nextWhole(piece);
    case Mode::ZlibOverWhole: {
        // The stored bytes are all in memory already: zlib reads them there, as the streaming
        // path would, and must reach the end of the stream within them.
        ZlibInflater& zlib = *m_scratch.inflater;
        for (;;) {
            const qint64 before = zlib.inputLeft();
            const int status = zlib.next(piece);
            switch (status) {
            case Z_OK:
                if (piece->length > 0)
                    return Status::Piece;
                if (zlib.inputLeft() == 0)
                    return damaged(reasonText(Reason::DataEndsEarly)); // ran out before the end of its stream
                if (zlib.inputLeft() == before)
                    return damaged(reasonText(Reason::DeflateDamaged));
                continue;
            case Z_STREAM_END:
                m_mode = Mode::Ended;
                return piece->length > 0 ? Status::Piece : Status::End;
            default: {
                const Status failed = describeFailure(zlib, status, &m_failure);
                return failed == Status::Refused ? Status::DataError : failed;
            }
            }
        }
    }
    case Mode::Isal: {
        const Status status = m_isal->next(piece);
        // ISA-L takes some code sets zlib and libdeflate refuse, and reads on: a stream that ends
        // at another size than the records give is decoded again by zlib, so that its verdict
        // (damage, or a size mismatch) is the one whole-entry decoding gives too.
        const bool sizeDiffers = status == Status::End && m_facts.uncompressedSize >= 0 &&
                                 m_scratch.isal->produced() != m_facts.uncompressedSize;
        if (status != Status::Refused && !sizeDiffers)
            return failedAs(status, *m_isal);
        return restartWithZlib() == Status::Piece ? next(piece) : Status::ReadFailed;
    }
    case Mode::Zlib:
        return failedAs(m_zlib->next(piece), *m_zlib);
    case Mode::ZlibAfterIsal:
        for (;;) {
            const Status status = failedAs(m_zlib->next(piece), *m_zlib);
            if (status != Status::Piece || m_skip == 0)
                return status;
            if (m_skip >= piece->length) {
                m_skip -= piece->length;
                continue;
            }
            piece->data += m_skip;
            piece->length -= m_skip;
            m_skip = 0;
            return status;
        }
    case Mode::Ended:
        m_whole.reset(); // the content is handed on: its room goes back
        break;
    }
    return Status::End;
}

// A sub-decoder's failure is this one's; its refusals are damage.
ContentDecoder::Status DeflateDecoder::failedAs(Status status, const ContentDecoder& from)
{
    switch (status) {
    case Status::Piece:
    case Status::End:
        return status;
    case Status::Refused:
        status = Status::DataError;
        break;
    case Status::DataError:
    case Status::NoMemory:
    case Status::ReadFailed:
    case Status::TooShort:
    case Status::TooLong:
        break;
    }
    m_failure = from.failure();
    return status;
}

ContentDecoder::Status DeflateDecoder::nextWhole(DecodedPiece* piece)
{
    const qint64 stored = m_in.remaining();
    char* const packed = m_whole->first();
    char* const plain = m_whole->second();
    if (m_in.read(packed, stored) != stored)
        return readShort(m_in);
    const LibdeflateDecompressor::Result r =
        m_scratch.libdeflate()->inflate(packed, stored, plain, m_facts.uncompressedSize);
    if (r.status == LibdeflateDecompressor::Status::Ok) {
        m_mode = Mode::Ended;
        piece->data = plain;
        piece->length = r.produced;
        return r.produced > 0 ? Status::Piece : Status::End;
    }
    ZlibInflater& zlib = *m_scratch.rawInflater();
    if (zlib.initStatus() != Z_OK)
        return describeFailure(zlib, zlib.initStatus(), &m_failure);
    zlib.setInput(packed, stored);
    m_mode = Mode::ZlibOverWhole;
    return next(piece);
}

// Status::Piece: restarted.
ContentDecoder::Status DeflateDecoder::restartWithZlib()
{
    m_skip = m_scratch.isal->produced();
    m_isal.reset();
    if (!m_in.start())
        return Status::ReadFailed; // the stored bytes no longer read as they did
    m_zlib.reset(new StreamDecoder<ZlibInflater>(*m_scratch.rawInflater(), m_in, m_scratch.buffer.data()));
    m_mode = Mode::ZlibAfterIsal;
    return Status::Piece;
}

} // namespace jovzip

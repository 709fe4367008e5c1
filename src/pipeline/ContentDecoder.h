#pragma once
// The decoder stage: stored data (deciphered) in, content out, a piece at a time, on demand.
// Each piece is a view of the stage's own buffer, valid until its next call, so a reader takes
// what it needs and a writer hands whole pieces on without a copy.
#include "DecodeScratch.h"
#include "EntryFacts.h"
#include "StoredInput.h"
#include <memory>

namespace jovzip {

// Why a decoder stopped short: its words on damaged data, or the memory it could not have.
struct DecoderFailure {
    QString reason;
    qint64 memoryWanted = 0;
};

class ContentDecoder {
public:
    enum class Status {
        Piece,      // *piece holds content (never empty)
        End,        // the data is complete; nothing more comes
        DataError,  // the data cannot be decoded (failure() says why)
        Refused,    // ISA-L gave up on deflate data zlib may read: decode again from the start
        NoMemory,   // the decoder could not have the memory it needs (failure() says how much)
        ReadFailed, // the stored bytes could not be read
        TooShort,   // the data says the content ends before the recorded size (an end marker)
        TooLong     // the data goes on past the recorded size
    };
    virtual ~ContentDecoder() = default;
    virtual Status next(DecodedPiece* piece) = 0;
    const DecoderFailure& failure() const { return m_failure; }

protected:
    Status damaged(const QString& reason)
    {
        m_failure.reason = reason;
        return Status::DataError;
    }
    // After a read that gave less than asked: the device failed, or the data ran out.
    Status readShort(const StoredInput& in);

    DecoderFailure m_failure;
};

// A codec decoder's own words on a failure it reported with status (a zlib status value), into
// failure; the status the stage reports for it.
ContentDecoder::Status describeFailure(const ZlibInflater& engine, int status, DecoderFailure* failure);
ContentDecoder::Status describeFailure(const IsalInflater& engine, int status, DecoderFailure* failure);
ContentDecoder::Status describeFailure(const Bzip2Decoder& engine, int status, DecoderFailure* failure);
ContentDecoder::Status describeFailure(const ZipLzmaDecoder& engine, int status, DecoderFailure* failure);
ContentDecoder::Status describeFailure(const Deflate64Decoder& engine, int status, DecoderFailure* failure);
ContentDecoder::Status describeFailure(const ZstdDecoder& engine, int status, DecoderFailure* failure);
ContentDecoder::Status describeFailure(const XzDecoder& engine, int status, DecoderFailure* failure);

struct DecoderOptions {
    // Small deflate entries may be inflated whole (their stored bytes and content in memory,
    // from the staging budget) where the budget has the room now. A stream reader, which would
    // hold that room for as long as its caller takes, streams instead: the content is the same.
    bool wholeAllowed = true;
};

// The decoder for facts.decoding over in (started). Uses scratch's buffer and decoders for as
// long as it lives.
std::unique_ptr<ContentDecoder> makeContentDecoder(const DecodeFacts& facts, StoredInput& in, DecodeScratch& scratch,
                                                   const DecoderOptions& options);

} // namespace jovzip

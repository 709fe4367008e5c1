#pragma once
// The decoder stage: stored data (deciphered) in, content out, a piece at a time, on demand.
// Each piece is a view of the stage's own buffer, valid until its next call, so a reader takes
// what it needs and a writer hands whole pieces on without a copy.
#include "DecodeScratch.h"
#include "EntryFacts.h"
#include "StoredInput.h"
#include <memory>

namespace jovzip {

class ContentDecoder {
public:
    enum class Status {
        Piece,     // *piece holds content (never empty)
        End,       // the data is complete; nothing more comes
        DataError, // the data cannot be decoded (or could not be read)
        Refused    // ISA-L gave up on deflate data zlib may read: decode again from the start
    };
    virtual ~ContentDecoder() = default;
    virtual Status next(DecodedPiece* piece) = 0;
};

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

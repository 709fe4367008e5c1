#include "ContentDecoder.h"
#include "DeflateDecoder.h"
#include "LzmaBlocksDecoder.h"
#include "StreamDecoder.h"
#include "../format/ZipRecordLayout.h"

namespace jovzip {

namespace {

// Stored content is the data itself.
class StoredCopy : public ContentDecoder {
public:
    StoredCopy(StoredInput& in, char* buffer) : m_in(in), m_buffer(buffer) {}

    Status next(DecodedPiece* piece) override
    {
        const qint64 got = m_in.read(m_buffer, PipelineChunk);
        if (got < 0)
            return Status::DataError;
        if (got == 0)
            return Status::End;
        piece->data = m_buffer;
        piece->length = got;
        return Status::Piece;
    }

private:
    StoredInput& m_in;
    char* m_buffer;
};

// A streaming decoder whose refusals are damage (only ISA-L's are worth a second decoding).
template <typename Engine>
class DamagedWhenRefused : public StreamDecoder<Engine> {
public:
    using StreamDecoder<Engine>::StreamDecoder;
    ContentDecoder::Status next(DecodedPiece* piece) override
    {
        const ContentDecoder::Status status = StreamDecoder<Engine>::next(piece);
        return status == ContentDecoder::Status::Refused ? ContentDecoder::Status::DataError : status;
    }
};

} // namespace

std::unique_ptr<ContentDecoder> makeContentDecoder(const DecodeFacts& facts, StoredInput& in, DecodeScratch& scratch,
                                                   const DecoderOptions& options)
{
    switch (facts.decoding) {
    case Decoding::Stored:
        return std::unique_ptr<ContentDecoder>(new StoredCopy(in, scratch.buffer.data()));
    case Decoding::Deflate:
        return std::unique_ptr<ContentDecoder>(new DeflateDecoder(facts, in, scratch, options));
    case Decoding::Bzip2:
        return std::unique_ptr<ContentDecoder>(
            new DamagedWhenRefused<Bzip2Decoder>(*scratch.bzip2Decoder(), in, scratch.buffer.data()));
    case Decoding::ZipLzma: {
        const bool endMarker = (facts.flags & GeneralFlag::LzmaEndMarker) != 0;
        return std::unique_ptr<ContentDecoder>(new DamagedWhenRefused<ZipLzmaDecoder>(
            *scratch.lzmaDecoder(endMarker, facts.uncompressedSize), in, scratch.buffer.data()));
    }
    case Decoding::LzmaBlocks:
        break;
    }
    return std::unique_ptr<ContentDecoder>(new LzmaBlocksDecoder(in, facts.uncompressedSize));
}

} // namespace jovzip

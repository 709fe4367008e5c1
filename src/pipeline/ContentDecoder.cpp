/*
 * Picks the decoder stage for an entry and turns each codec's own failure codes into the statuses
 * of the pipeline. makeContentDecoder maps facts.decoding to a stage that pulls from the given
 * StoredInput and borrows buffer and engines from the scratch, so both must outlive it. When an
 * engine fails, the describeFailure overload for its type fills a DecoderFailure with a reason or
 * an amount of memory and returns the matching status. Of these overloads, only those for zlib and
 * ISA-L can answer Refused.
 */
#include "ContentDecoder.h"
#include "DeflateDecoder.h"
#include "LzmaBlocksDecoder.h"
#include "StreamDecoder.h"
#include "../foundation/ErrorCatalogue.h"
#include "../format/ZipRecordLayout.h"

namespace jovzip {

// A device failure is tested first and leaves m_failure untouched, so its cause has to come from
// the device. Otherwise a failed cipher is told apart from data that simply ran out, and both
// count as damage.
ContentDecoder::Status ContentDecoder::readShort(const StoredInput& in)
{
    if (in.readFailed())
        return Status::ReadFailed;
    return damaged(reasonText(in.cipherFailed() ? Reason::DecoderFailed : Reason::DataEndsEarly));
}

namespace {

// Sets only the amount; reason keeps whatever it held, so callers must go by the status to know
// which field counts.
ContentDecoder::Status noMemory(qint64 wanted, DecoderFailure* failure)
{
    failure->memoryWanted = wanted;
    return ContentDecoder::Status::NoMemory;
}

ContentDecoder::Status damagedBecause(const QString& reason, DecoderFailure* failure)
{
    failure->reason = reason;
    return ContentDecoder::Status::DataError;
}

} // namespace

// The reason is filled in for Refused as well, so the words are there even if no second decoding
// follows. zlib may leave its message null, and then the general text for damaged deflate data is
// used. The status damagedBecause returns is dropped here because the last line chooses between
// Refused and DataError.
ContentDecoder::Status describeFailure(const ZlibInflater& engine, int status, DecoderFailure* failure)
{
    if (status == Z_MEM_ERROR)
        return noMemory(ZlibInflater::MemoryNeeded, failure);
    damagedBecause(engine.message() ? QString::fromLatin1(engine.message()) : reasonText(Reason::DeflateDamaged),
                   failure);
    return status == Z_DATA_ERROR ? ContentDecoder::Status::Refused : ContentDecoder::Status::DataError;
}

// The engine is unnamed because nothing is asked of it: the amount of memory is a constant and the
// reason a fixed text. Z_DATA_ERROR becomes Refused, and other codes except Z_MEM_ERROR become
// DataError.
ContentDecoder::Status describeFailure(const IsalInflater&, int status, DecoderFailure* failure)
{
    if (status == Z_MEM_ERROR)
        return noMemory(IsalInflater::MemoryNeeded, failure);
    damagedBecause(reasonText(Reason::DeflateDamaged), failure);
    return status == Z_DATA_ERROR ? ContentDecoder::Status::Refused : ContentDecoder::Status::DataError;
}

ContentDecoder::Status describeFailure(const Bzip2Decoder& engine, int status, DecoderFailure* failure)
{
    // Without a recorded failed allocation, a fixed 3600000 is reported, so the amount is never
    // zero.
    if (status == Z_MEM_ERROR)
        return noMemory(engine.failedAllocation() > 0 ? engine.failedAllocation() : 3600000, failure);
    // A wrong signature at the start means the data is not bzip2 at all, which gets its own words;
    // other data errors count as damage within a bzip2 stream.
    if (status == Z_DATA_ERROR)
        return damagedBecause(reasonText(engine.libraryCode() == BZ_DATA_ERROR_MAGIC ? Reason::NotBzip2
                                                                                       : Reason::Bzip2Damaged),
                              failure);
    return damagedBecause(reasonText(Reason::DecoderFailed), failure);
}

ContentDecoder::Status describeFailure(const ZipLzmaDecoder& engine, int status, DecoderFailure* failure)
{
    // The fault is tested besides the status, so a memory fault reported under another status
    // still becomes NoMemory. This has to come before the switch, where Memory would end as a
    // plain DecoderFailed.
    if (status == Z_MEM_ERROR || engine.fault() == ZipLzmaDecoder::Fault::Memory)
        return noMemory(engine.memoryWanted(), failure);
    // Stays as it is when the engine failed without recording a fault.
    Reason reason = Reason::DecoderFailed;
    switch (engine.fault()) {
    case ZipLzmaDecoder::Fault::PropertiesSize:
        reason = Reason::LzmaPropertiesSize;
        break;
    case ZipLzmaDecoder::Fault::Properties:
        reason = Reason::LzmaProperties;
        break;
    case ZipLzmaDecoder::Fault::Data:
        reason = Reason::LzmaDamaged;
        break;
    case ZipLzmaDecoder::Fault::EndsEarly: // the content is complete, and shorter than recorded
        return ContentDecoder::Status::TooShort;
    // As with EndsEarly, failure is left unfilled: the status alone carries the meaning.
    case ZipLzmaDecoder::Fault::RunsPast:
        return ContentDecoder::Status::TooLong;
    case ZipLzmaDecoder::Fault::Memory:
    case ZipLzmaDecoder::Fault::None:
        break;
    }
    return damagedBecause(reasonText(reason), failure);
}

ContentDecoder::Status describeFailure(const Deflate64Decoder& engine, int status, DecoderFailure* failure)
{
    // The amount is a constant of the decoder, so unlike the LZMA, zstd and xz engines this one is
    // not asked what it wanted.
    if (status == Z_MEM_ERROR)
        return noMemory(Deflate64Decoder::MemoryNeeded, failure);
    Reason reason = Reason::DecoderFailed;
    switch (engine.fault()) {
    case Deflate64Decoder::Fault::BlockType:
        reason = Reason::Deflate64BlockType;
        break;
    case Deflate64Decoder::Fault::StoredLength:
        reason = Reason::Deflate64StoredLength;
        break;
    case Deflate64Decoder::Fault::CodeLengths:
        reason = Reason::Deflate64CodeLengths;
        break;
    case Deflate64Decoder::Fault::InvalidCode:
        reason = Reason::Deflate64InvalidCode;
        break;
    case Deflate64Decoder::Fault::DistanceTooFar:
        reason = Reason::Deflate64DistanceTooFar;
        break;
    case Deflate64Decoder::Fault::None:
        break;
    }
    return damagedBecause(reasonText(reason), failure);
}

ContentDecoder::Status describeFailure(const ZstdDecoder& engine, int status, DecoderFailure* failure)
{
    // As for LZMA, either sign of a memory shortage is enough, and the engine's own figure is
    // passed on unchanged.
    if (status == Z_MEM_ERROR || engine.fault() == ZstdDecoder::Fault::Memory)
        return noMemory(engine.memoryWanted(), failure);
    Reason reason = Reason::DecoderFailed;
    switch (engine.fault()) {
    case ZstdDecoder::Fault::NotZstd:
        reason = Reason::NotZstd;
        break;
    case ZstdDecoder::Fault::Dictionary:
        reason = Reason::ZstdDictionary;
        break;
    case ZstdDecoder::Fault::Checksum:
        reason = Reason::ZstdChecksum;
        break;
    case ZstdDecoder::Fault::Data:
        reason = Reason::ZstdDamaged;
        break;
    case ZstdDecoder::Fault::Memory:
    case ZstdDecoder::Fault::None:
        break;
    }
    return damagedBecause(reasonText(reason), failure);
}

ContentDecoder::Status describeFailure(const XzDecoder& engine, int status, DecoderFailure* failure)
{
    // If the engine names no amount, its memory limit is reported instead, so the caller does not
    // see zero.
    if (status == Z_MEM_ERROR || engine.fault() == XzDecoder::Fault::Memory)
        return noMemory(engine.memoryWanted() > 0 ? engine.memoryWanted() : XzDecoder::MemoryLimit, failure);
    Reason reason = Reason::DecoderFailed;
    switch (engine.fault()) {
    case XzDecoder::Fault::NotXz:
        reason = Reason::NotXz;
        break;
    case XzDecoder::Fault::Options:
        reason = Reason::XzOptions;
        break;
    case XzDecoder::Fault::Data:
        reason = Reason::XzDamaged;
        break;
    case XzDecoder::Fault::Memory:
    case XzDecoder::Fault::None:
        break;
    }
    return damagedBecause(reasonText(reason), failure);
}

namespace {

// Stored content is the data itself.
class StoredCopy : public ContentDecoder {
public:
    // The buffer is borrowed and must hold at least PipelineChunk bytes, the most one read asks
    // for.
    StoredCopy(StoredInput& in, char* buffer) : m_in(in), m_buffer(buffer) {}

    Status next(DecodedPiece* piece) override
    {
        const qint64 got = m_in.read(m_buffer, PipelineChunk);
        if (got < 0)
            return readShort(m_in);
        // Zero is the regular end, while a negative count was a failure. Returning here keeps the
        // promise that a Piece is never empty.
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
    // Only the status changes. The reason in m_failure stays as the base class left it, so the
    // caller still learns why the data was turned down.
    ContentDecoder::Status next(DecodedPiece* piece) override
    {
        const ContentDecoder::Status status = StreamDecoder<Engine>::next(piece);
        return status == ContentDecoder::Status::Refused ? ContentDecoder::Status::DataError : status;
    }
};

} // namespace

// The streaming stages hold references to the scratch's engines and decode into its one buffer.
// Two decoders alive on the same scratch would overwrite each other's pieces, so one must be
// finished with before the next is made.
std::unique_ptr<ContentDecoder> makeContentDecoder(const DecodeFacts& facts, StoredInput& in, DecodeScratch& scratch,
                                                   const DecoderOptions& options)
{
    switch (facts.decoding) {
    case Decoding::Stored:
        return std::unique_ptr<ContentDecoder>(new StoredCopy(in, scratch.buffer.data()));
    case Decoding::Deflate:
        // Gets the whole scratch and the options, as the choice between inflating whole and
        // streaming concerns deflate alone.
        return std::unique_ptr<ContentDecoder>(new DeflateDecoder(facts, in, scratch, options));
    case Decoding::Bzip2:
        return std::unique_ptr<ContentDecoder>(
            new DamagedWhenRefused<Bzip2Decoder>(*scratch.bzip2Decoder(), in, scratch.buffer.data()));
    case Decoding::ZipLzma: {
        // The engine is told both whether an end marker is expected and the recorded size; its
        // EndsEarly and RunsPast faults are about content that does not match that size.
        const bool endMarker = (facts.flags & GeneralFlag::LzmaEndMarker) != 0;
        return std::unique_ptr<ContentDecoder>(new DamagedWhenRefused<ZipLzmaDecoder>(
            *scratch.lzmaDecoder(endMarker, facts.uncompressedSize), in, scratch.buffer.data()));
    }
    case Decoding::Deflate64:
        return std::unique_ptr<ContentDecoder>(
            new DamagedWhenRefused<Deflate64Decoder>(*scratch.deflate64Decoder(), in, scratch.buffer.data()));
    case Decoding::Zstd:
        return std::unique_ptr<ContentDecoder>(new DamagedWhenRefused<ZstdDecoder>(
            *scratch.zstdDecoder(facts.uncompressedSize), in, scratch.buffer.data()));
    case Decoding::Xz:
        return std::unique_ptr<ContentDecoder>(
            new DamagedWhenRefused<XzDecoder>(*scratch.xzDecoder(), in, scratch.buffer.data()));
    // Leaves the switch for the return below, which also gives the function a result on every
    // path.
    case Decoding::LzmaBlocks:
        break;
    }
    return std::unique_ptr<ContentDecoder>(new LzmaBlocksDecoder(in, facts.uncompressedSize, scratch));
}

} // namespace jovzip

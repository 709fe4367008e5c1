#pragma once
// Deflate as a decode stage, through the fastest library that takes the data:
// - a small entry whose stored bytes and content the staging budget has room for now is
//   inflated whole by libdeflate; its result counts only when it is exactly the recorded size,
//   anything else (damage, a stream longer or shorter than the records say) is left to zlib
//   over the same bytes, so that hostile data fails exactly as it does when streamed;
// - larger entries stream through ISA-L; where ISA-L refuses a stream, zlib decodes it again
//   from the first stored byte (the cipher keyed anew) and passes over the content already
//   handed out, so the reader above sees each byte once and only zlib's verdict stands;
// - zlib alone where ISA-L cannot be set up.
#include "ContentDecoder.h"
#include "StreamDecoder.h"
#include "../staging/WholeBuffers.h"
#include <memory>

namespace jovzip {

class DeflateDecoder : public ContentDecoder {
public:
    DeflateDecoder(const DecodeFacts& facts, StoredInput& in, DecodeScratch& scratch, const DecoderOptions& options);
    Status next(DecodedPiece* piece) override;

private:
    enum class Mode { Start, Whole, ZlibOverWhole, Isal, Zlib, ZlibAfterIsal, Ended };
    Status nextWhole(DecodedPiece* piece);
    Status failedAs(Status status, const ContentDecoder& from);
    Status restartWithZlib();

    const DecodeFacts& m_facts;
    StoredInput& m_in;
    DecodeScratch& m_scratch;
    DecoderOptions m_options;
    Mode m_mode = Mode::Start;
    std::unique_ptr<WholeBuffers> m_whole;
    std::unique_ptr<StreamDecoder<IsalInflater>> m_isal;
    std::unique_ptr<StreamDecoder<ZlibInflater>> m_zlib;
    qint64 m_skip = 0; // content zlib passes over: what ISA-L handed out before it gave up
};

} // namespace jovzip

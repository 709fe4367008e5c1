#pragma once
// This library's LZMA blocks as a decode stage: each block a 32-bit length and raw LZMA data of
// up to 65,536 content bytes, offered exactly the content it must yield, so that a valid block
// decodes with SZ_OK; the walk ends at the recorded uncompressed size.
#include "ContentDecoder.h"

namespace jovzip {

class LzmaBlocksDecoder : public ContentDecoder {
public:
    // The buffers are scratch's, kept from one entry to the next.
    LzmaBlocksDecoder(StoredInput& in, qint64 uncompressedSize, DecodeScratch& scratch);
    Status next(DecodedPiece* piece) override;

private:
    StoredInput& m_in;
    qint64 m_size;
    qint64 m_produced = 0;
    unsigned char* m_packed;
    unsigned char* m_plain;
};

} // namespace jovzip

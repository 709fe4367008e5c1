#pragma once
// This library's LZMA blocks as a decode stage: each block a 32-bit length and raw LZMA data of
// up to 65,536 content bytes, offered exactly the content it must yield, so that a valid block
// decodes with SZ_OK; the walk ends at the recorded uncompressed size.
#include "ContentDecoder.h"
#include <vector>

namespace jovzip {

class LzmaBlocksDecoder : public ContentDecoder {
public:
    LzmaBlocksDecoder(StoredInput& in, qint64 uncompressedSize);
    Status next(DecodedPiece* piece) override;

private:
    StoredInput& m_in;
    qint64 m_size;
    qint64 m_produced = 0;
    std::vector<unsigned char> m_packed;
    std::vector<unsigned char> m_plain;
};

} // namespace jovzip

#pragma once
// Where the last block of a raw deflate stream begins and where the stream ends, to the bit: what
// it takes to continue a stream that a whole-buffer compressor (libdeflate) closed. Its final
// block's BFINAL bit is cleared and an empty stored block brings it to a byte boundary, as zlib's
// sync flush ends a piece. The stream's Huffman codes are walked, no output is made: about a
// tenth of libdeflate's compression time at its level 7 (PieceDeflater.h).
#include <QtCore/qglobal.h>

namespace jovzip {

struct FinalBlock {
    quint64 headerBit = 0; // the bit offset of the final block's BFINAL bit
    quint64 endBit = 0;    // the bit offset just after its end (its end-of-block code, or a stored block's last byte)
};

// Walks the complete raw deflate stream in data. False when it is not one (damaged, cut short, a
// code that does not decode): then *block is left as it was.
bool findFinalBlock(const unsigned char* data, qint64 length, FinalBlock* block);

} // namespace jovzip

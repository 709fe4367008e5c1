#pragma once
// One piece of a raw deflate stream cut into fixed pieces of content, each compressed on its own
// (on any thread) and the pieces joined in order into one stream: every piece but the last ends
// with an empty stored block on a byte boundary (what zlib's sync flush writes), so the next one
// starts on a fresh byte; the last one ends the stream. Which library compresses a piece at each
// level is DeflateChoice.h's PieceDeflateForLevel: zlib, which starts each piece from the 32 KiB
// before it (its preset dictionary), or libdeflate, which takes no dictionary and always closes
// its stream: its final block's BFINAL bit is cleared (DeflateBlockScan.h) and the stored block
// added. The bytes of a piece depend on its content, the 32 KiB before it and whether it is
// the last, nothing else: the same pieces make the same stream on any number of threads.
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

class PieceDeflater {
public:
    static constexpr qint64 DictionarySize = 32768;

    virtual ~PieceDeflater() = default;
    virtual bool isValid() const = 0;
    // Whether compress() reads the DictionarySize bytes before the piece.
    virtual bool usesDictionary() const = 0;
    // The room compress() may need for length content bytes, the piece's ending included.
    virtual qint64 bound(qint64 length) const = 0;
    // Compresses data (length bytes, preceded in memory by dictionaryLength bytes of the content
    // before it when usesDictionary()) into out. last: the stream's final piece. Returns the
    // bytes written, or -1 when the compressor failed or capacity was short of bound(length).
    virtual qint64 compress(const char* data, qint64 length, qint64 dictionaryLength, bool last, char* out,
                            qint64 capacity) = 0;
};

// The piece compressor at a level (1..9). Not shareable between threads: one per thread.
std::unique_ptr<PieceDeflater> makePieceDeflater(int level);

// The bytes that end an empty raw deflate stream: one final fixed-Huffman block with nothing in it.
constexpr unsigned char EmptyDeflateStream[2] = {0x03, 0x00};

} // namespace jovzip

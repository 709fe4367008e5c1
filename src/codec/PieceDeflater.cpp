/*
 * Turns one piece of content into raw deflate behind a common interface, through zlib or
 * libdeflate as the level decides. A caller sizes its buffer with bound() and then calls
 * compress(), which gives -1 for anything smaller. The zlib side flushes or finishes the stream
 * itself. The libdeflate side gets a finished stream back and, for a piece that isn't the last,
 * rewrites its closing bits so that another piece can follow.
 */
#include "PieceDeflater.h"
#include "DeflateBlockScan.h"
#include "DeflateChoice.h"
#include <libdeflate.h>
#include <zlib.h>
#include <climits>

namespace jovzip {

namespace {

// What a sync flush leaves at the end of a piece: an empty stored block (three header bits,
// the rest of the byte, then its length 0 and that length's complement).
constexpr unsigned char StoredBlockLength[4] = {0x00, 0x00, 0xFF, 0xFF};
// Worst case of 5 bytes: one for header bits that don't fit in the piece's last byte, and four for
// the lengths.
constexpr qint64 PieceEndingRoom = 1 + sizeof StoredBlockLength;

// zlib counts input and output in uInt, so a longer buffer would be cut silently by the casts in
// compress().
bool fitsZlib(qint64 length) { return length >= 0 && length <= qint64(UINT_MAX); }

class ZlibPieceDeflater : public PieceDeflater {
public:
    explicit ZlibPieceDeflater(int level)
    {
        // Negative window bits select raw deflate; 15 gives a 32 KiB window, the same reach as
        // DictionarySize.
        m_valid = deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ZlibPieceDeflater() override
    {
        if (m_valid)
            deflateEnd(&m_stream);
    }
    bool isValid() const override { return m_valid; }
    bool usesDictionary() const override { return true; }
    qint64 bound(qint64 length) const override
    {
        // deflateBound counts a stream ended by Z_FINISH; a sync flush adds its stored block.
        return static_cast<qint64>(deflateBound(const_cast<z_stream*>(&m_stream), static_cast<uLong>(length))) +
               PieceEndingRoom + 8;
    }
    qint64 compress(const char* data, qint64 length, qint64 dictionaryLength, bool last, char* out,
                    qint64 capacity) override
    {
        // The length is checked before bound() casts it. The reset comes last and makes the piece
        // independent of what this object compressed before; it must precede the dictionary, which
        // it would discard.
        if (!m_valid || !fitsZlib(length) || !fitsZlib(capacity) || capacity < bound(length) ||
            dictionaryLength < 0 || dictionaryLength > DictionarySize || deflateReset(&m_stream) != Z_OK)
            return -1;
        if (dictionaryLength > 0 &&
            deflateSetDictionary(&m_stream, reinterpret_cast<const Bytef*>(data - dictionaryLength),
                                 static_cast<uInt>(dictionaryLength)) != Z_OK)
            return -1;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(length);
        m_stream.next_out = reinterpret_cast<Bytef*>(out);
        m_stream.avail_out = static_cast<uInt>(capacity);
        const int status = deflate(&m_stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A sync flush is complete only if output room is left over: with avail_out at 0, zlib may
        // still hold bytes back.
        const bool done = last ? status == Z_STREAM_END
                               : status == Z_OK && m_stream.avail_in == 0 && m_stream.avail_out > 0;
        return done ? capacity - static_cast<qint64>(m_stream.avail_out) : -1;
    }

private:
    z_stream m_stream{};
    bool m_valid = false;
};

class LibdeflatePieceDeflater : public PieceDeflater {
public:
    explicit LibdeflatePieceDeflater(int level) : m_compressor(libdeflate_alloc_compressor(level)) {}
    ~LibdeflatePieceDeflater() override { libdeflate_free_compressor(m_compressor); }
    bool isValid() const override { return m_compressor != nullptr; }
    bool usesDictionary() const override { return false; }
    qint64 bound(qint64 length) const override
    {
        return static_cast<qint64>(libdeflate_deflate_compress_bound(m_compressor, static_cast<size_t>(length))) +
               PieceEndingRoom;
    }
    qint64 compress(const char* data, qint64 length, qint64, bool last, char* out, qint64 capacity) override
    {
        // An empty piece is refused here, whichever value last has.
        if (!m_compressor || length <= 0 || capacity < bound(length))
            return -1;
        // The ending's room is withheld from libdeflate, so the bytes appended below always fit in
        // capacity. A result of 0 means the output did not fit.
        qint64 made = static_cast<qint64>(libdeflate_deflate_compress(
            m_compressor, data, static_cast<size_t>(length), out, static_cast<size_t>(capacity - PieceEndingRoom)));
        if (made <= 0)
            return -1;
        if (last)
            return made;
        unsigned char* const bytes = reinterpret_cast<unsigned char*>(out);
        FinalBlock final;
        // The end found must lie in the last byte written, since the code below edits that byte as
        // the stream's end.
        if (!findFinalBlock(bytes, made, &final) || (final.endBit + 7) / 8 != quint64(made))
            return -1;
        // Deflate numbers bits from the low end of each byte: headerBit 19 is bit 3 of byte 2,
        // cleared with the mask ~0x08.
        bytes[final.headerBit / 8] &= static_cast<unsigned char>(~(1u << (final.headerBit % 8)));
        // With made = 100 and endBit = 797, used is 5: the three free bits hold the header and the
        // piece ends at 104 bytes. With endBit = 798, used is 6, the header runs into an added
        // zero byte, and the piece takes 105. Unused bits are zeroed because a non-final stored
        // block's header is three zero bits.
        const int used = static_cast<int>(final.endBit % 8); // bits of the last byte the stream uses
        if (used != 0)
            bytes[made - 1] &= static_cast<unsigned char>((1u << used) - 1);
        // The stored block's three header bits go into the last byte's free bits where they fit,
        // else into a byte of their own.
        if (used == 0 || used > 5)
            bytes[made++] = 0;
        for (unsigned char b : StoredBlockLength)
            bytes[made++] = b;
        return made;
    }

private:
    libdeflate_compressor* m_compressor;
};

} // namespace

std::unique_ptr<PieceDeflater> makePieceDeflater(int level)
{
    // The level passed on is the chosen library's own, not the caller's. Allocation may have
    // failed, so isValid() needs checking before use.
    const PieceDeflate choice = pieceDeflateFor(level);
    if (choice.library == PieceLibrary::Zlib)
        return std::unique_ptr<PieceDeflater>(new ZlibPieceDeflater(choice.level));
    return std::unique_ptr<PieceDeflater>(new LibdeflatePieceDeflater(choice.level));
}

} // namespace jovzip

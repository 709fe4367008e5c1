#pragma once
// Streaming decoder of zip method 9, Deflate64 ("enhanced deflate", PKWARE's): deflate with a
// 64 KiB window, length code 285 meaning 3 + 16 extra bits (lengths 3 to 65,538) instead of 258,
// and distance codes 30 and 31 (14 extra bits each, distances up to 65,536) in use. No Debian
// library decodes it, so this one is the library's own, in ZlibInflater's shape and with zlib's
// status values so that one decode loop serves every decoder.
//
// Table-driven: each Huffman code is a table of 2^10 (literal/length) or 2^8 (distance) entries
// with subtables for longer codes, read from a 64-bit bit buffer refilled a word at a time. It
// accepts and refuses exactly what zlib's inflate does for a stream that uses none of Deflate64's
// differences (fuzz_deflate64 checks that), code-length rules included.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

// Not shareable between threads; keep one per thread and reset() it between entries.
class Deflate64Decoder {
public:
    // Why the data was refused.
    enum class Fault {
        None,
        BlockType,     // a block of the reserved type 3
        StoredLength,  // a stored block whose length and its complement disagree
        CodeLengths,   // too many symbols, a code that is over-subscribed or incomplete, a bad
                       // repeat, or no end-of-block code
        InvalidCode,   // a literal/length or distance code the block does not define
        DistanceTooFar // a distance back before the first byte of the content
    };

    Deflate64Decoder();
    ~Deflate64Decoder();
    Deflate64Decoder(const Deflate64Decoder&) = delete;
    Deflate64Decoder& operator=(const Deflate64Decoder&) = delete;

    // Z_OK, or Z_MEM_ERROR when the window could not be allocated.
    int initStatus() const { return m_initStatus; }
    // Feeds one chunk of input and drains all output it yields to sink, in pieces of at most
    // WindowSize bytes. Returns Z_OK while more input is wanted, Z_STREAM_END once the final
    // block has ended, Z_DATA_ERROR (fault() tells why), or Z_ERRNO when the sink refused
    // bytes. A failure is final until reset(). After Z_STREAM_END unusedInput() counts the
    // bytes after the stream's last byte.
    int feed(const char* data, qint64 length, const ZlibSink& sink);
    // Pull form, as ZlibInflater's: setInput once the last chunk is used up, then next() for at
    // most WindowSize bytes at a time, a view of the decoder's window valid until its next call.
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inEnd - m_in; }
    int next(DecodedPiece* piece);
    int refuse() { return m_failure = Z_ERRNO; }
    // Ready for a new stream, keeping the window.
    bool reset();

    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_state == State::Done; }
    qint64 produced() const { return m_produced; }
    Fault fault() const { return m_fault; }
    // Whether the stream so far used a code that means something else in deflate (length code
    // 285, distance codes 30 and 31) or more than 30 distance codes: a stream that did not is
    // plain deflate and decodes as zlib decodes it.
    bool usedDeflate64Codes() const { return m_deflate64Codes; }

    static constexpr int WindowSize = 65536;   // the most one next() hands out
    static constexpr int History = 65536;      // the farthest a distance reaches back
    static constexpr int OutputRoom = 4 * 65536; // decoded between two moves of the history
    // The window (history, room and the slack of 8-byte copies) and the code tables.
    static constexpr qint64 MemoryNeeded = History + OutputRoom + 64 + (1024 + 256 + 2560 + 768 + 128) * 4 + 512;

private:
    enum class State {
        Header,        // BFINAL and BTYPE
        StoredHeader,  // LEN and NLEN, at a byte boundary
        Stored,        // m_storedLeft bytes as they are
        DynamicCounts, // HLIT, HDIST, HCLEN
        CodeLengthLengths,
        CodeLengths,
        Data,          // Huffman-coded symbols until end-of-block
        Done,
    };
    enum class Stop { OutputFull, NeedInput, BlockEnd, Failed };
    struct Tables;

    int fail(Fault fault);
    void refill();
    bool take(unsigned count, quint32* value); // false: not that many bits yet
    Stop decodeData(unsigned char* limit);
    Stop copyStored(unsigned char* limit);
    bool readHeaders(); // false: failed or more input wanted
    bool buildDataTables();

    std::unique_ptr<Tables> m_tables;
    unsigned char* m_window = nullptr; // History + OutputRoom + slack bytes
    qint64 m_pos = 0;                  // the next byte of the window to write
    bool m_handedOut = false;
    int m_initStatus = Z_MEM_ERROR;
    int m_failure = Z_OK;
    Fault m_fault = Fault::None;
    State m_state = State::Header;
    bool m_finalBlock = false;
    bool m_deflate64Codes = false;
    // The bit buffer: m_count bits, low first; the bits above them are the input's next bits.
    quint64 m_bits = 0;
    unsigned m_count = 0;
    const unsigned char* m_in = nullptr;
    const unsigned char* m_inEnd = nullptr;
    // Between calls: a match being copied, or a length whose distance is still to come.
    unsigned m_copyLeft = 0;
    unsigned m_copyDistance = 0;
    unsigned m_length = 0;
    unsigned m_storedLeft = 0;
    // The dynamic header being read.
    unsigned m_literalCount = 0;
    unsigned m_distanceCount = 0;
    unsigned m_codeLengthCount = 0;
    unsigned m_have = 0;
    qint64 m_produced = 0;
    qint64 m_unused = 0;
};

} // namespace jovzip

#pragma once
// Chunk-level zlib engines shared by the stream codec and the entry pipelines: they know
// buffers and zlib's return codes, not devices.
#include <QtCore/qglobal.h>
#include <zlib.h>
#include <functional>
#include <memory>

namespace jovzip {

// The output window of an engine, from the common library's allocator.
struct ZlibWindowDeleter {
    void operator()(char* p) const;
};
using ZlibWindow = std::unique_ptr<char, ZlibWindowDeleter>;

// Consumes produced bytes; returns false to stop (the target refused them).
using ZlibSink = std::function<bool(const char* data, qint64 length)>;

// Output a decoder hands out in its pull form: a view of its own window, valid until its next
// call.
struct DecodedPiece {
    const char* data = nullptr;
    qint64 length = 0;
};

// The push form of a pull decoder: feeds one chunk and drains all output it yields to sink.
// Returns Z_OK once the chunk is used up and no output is pending, Z_STREAM_END, an error, or
// Z_ERRNO when the sink refused bytes (decoder.refuse() makes that final where the decoder
// keeps failures).
template <typename Decoder>
int feedThroughSink(Decoder& decoder, const char* data, qint64 length, const ZlibSink& sink)
{
    decoder.setInput(data, length);
    for (;;) {
        const qint64 before = decoder.inputLeft();
        DecodedPiece piece;
        const int status = decoder.next(&piece);
        if (piece.length > 0 && !sink(piece.data, piece.length))
            return decoder.refuse();
        if (status != Z_OK)
            return status;
        if (piece.length == 0 && (decoder.inputLeft() == 0 || decoder.inputLeft() == before))
            return decoder.inputLeft() == 0 ? Z_OK : Z_DATA_ERROR; // never spin on input left
    }
}

class ZlibDeflater {
public:
    // level and windowBits as for deflateInit2 (15: zlib wrapper, -15: raw deflate).
    explicit ZlibDeflater(int level = Z_DEFAULT_COMPRESSION, int windowBits = 15);
    ~ZlibDeflater();
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;

    int initStatus() const { return m_initStatus; }
    // Feeds one chunk; finish on the last. Produced bytes go to sink in window-sized pieces.
    // Returns the last deflate status (Z_OK, Z_BUF_ERROR, Z_STREAM_END) or a negative error;
    // Z_ERRNO when the sink refused bytes.
    int feed(const char* data, qint64 length, bool finish, const ZlibSink& sink);
    // Ready for a new stream with the same parameters, keeping the allocated state.
    bool reset();
    uLong adler() const { return m_stream.adler; }

private:
    z_stream m_stream{};
    int m_initStatus;
    ZlibWindow m_window;
};

class ZlibInflater {
public:
    // windowBits as for inflateInit2 (15: zlib wrapper, -15: raw deflate).
    explicit ZlibInflater(int windowBits = 15);
    ~ZlibInflater();
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    int initStatus() const { return m_initStatus; }
    // Feeds one chunk of input and drains all output it yields. Returns Z_OK while more
    // input is wanted, Z_STREAM_END once the stream is complete, a negative zlib error, or
    // Z_ERRNO when the sink refused bytes. After Z_STREAM_END, unusedInput() tells how
    // many bytes of this chunk followed the end of the stream.
    int feed(const char* data, qint64 length, const ZlibSink& sink);

    // Pull form, for a reader that takes output as it needs it: setInput gives the next chunk
    // once the last is used up (inputLeft() 0); next() decodes at most one window of it.
    // Z_OK with the bytes produced in *piece (none with inputLeft() 0: more input is wanted),
    // Z_STREAM_END once the stream is complete (*piece holds its last bytes; unusedInput()
    // counts the chunk's bytes after it), or a negative zlib error (nothing in *piece).
    void setInput(const char* data, qint64 length);
    qint64 inputLeft() const { return m_inLeft; }
    int next(DecodedPiece* piece);
    int refuse() { return Z_ERRNO; }
    // zlib's word on the last failure (null when it gave none).
    const char* message() const { return m_stream.msg; }
    // What one inflater holds: zlib's state and its 32 KiB window, and the output window.
    static constexpr qint64 MemoryNeeded = 7 * 1024 + 32768 + 61440;

    // Ready for a new stream with the same windowBits, keeping the allocated state.
    bool reset();
    qint64 unusedInput() const { return m_unused; }
    bool finished() const { return m_finished; }
    uLong adler() const { return m_stream.adler; }

    static constexpr int WindowSize = 61440;

private:
    z_stream m_stream{};
    int m_initStatus;
    ZlibWindow m_window;
    bool m_finished = false;
    qint64 m_unused = 0;
    const char* m_in = nullptr;
    qint64 m_inLeft = 0;
};

} // namespace jovzip

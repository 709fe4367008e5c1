#pragma once
// The decoder stage over a streaming decoder of the codec layer (zlib, ISA-L, bzip2, zip LZMA):
// stored data is read a chunk at a time as the decoder wants it. The data must reach the end of
// its stream: a stream that runs out first is damaged, whatever it produced. Bytes after the end
// (this library's earlier versions stored a zlib Adler-32 trailer after deflate data) are no
// content; the CRC-32 vouches for what was produced.
#include "ContentDecoder.h"

namespace jovzip {

template <typename Engine>
class StreamDecoder : public ContentDecoder {
public:
    // buffer: PipelineChunk bytes for the stored data.
    StreamDecoder(Engine& engine, StoredInput& in, char* buffer) : m_engine(engine), m_in(in), m_buffer(buffer) {}

    Status next(DecodedPiece* piece) override
    {
        if (m_ended)
            return Status::End;
        if (!m_begun) {
            m_begun = true;
            if (m_in.remaining() == 0)
                return end(); // no stored bytes at all: earlier versions of this library wrote empty entries so
            if (m_engine.initStatus() != Z_OK)
                return describeFailure(m_engine, m_engine.initStatus(), &m_failure);
        }
        for (;;) {
            if (m_wantInput) {
                const qint64 got = m_in.read(m_buffer, PipelineChunk);
                if (got <= 0)
                    return readShort(m_in);
                m_engine.setInput(m_buffer, got);
                m_wantInput = false;
            }
            const qint64 before = m_engine.inputLeft();
            const int status = m_engine.next(piece);
            switch (status) {
            case Z_OK:
                if (piece->length > 0)
                    return Status::Piece;
                if (m_engine.inputLeft() == 0)
                    m_wantInput = true;
                else if (m_engine.inputLeft() == before)
                    return describeFailure(m_engine, Z_DATA_ERROR, &m_failure); // input neither taken nor rejected
                continue;
            case Z_STREAM_END:
                m_ended = true;
                return piece->length > 0 ? Status::Piece : Status::End;
            default:
                return describeFailure(m_engine, status, &m_failure);
            }
        }
    }

private:
    Status end()
    {
        m_ended = true;
        return Status::End;
    }

    Engine& m_engine;
    StoredInput& m_in;
    char* m_buffer;
    bool m_begun = false;
    bool m_wantInput = true;
    bool m_ended = false;
};

} // namespace jovzip

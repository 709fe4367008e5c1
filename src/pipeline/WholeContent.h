#pragma once
// Content small enough to be compressed whole: read at once (which gives its CRC-32 before
// anything is written), compressed in one call (WholeDeflater). Both buffers are counted in the
// staging budget while they exist (WholeBuffers).
#include "ContentSource.h"
#include "../codec/WholeDeflater.h"
#include "../staging/WholeBuffers.h"

namespace jovzip {

class WholeContent {
public:
    WholeContent(qint64 size, qint64 outputRoom)
        : m_buffers(size + 1, outputRoom, WholeBuffers::Place::MemoryOrFile) // one more: content that grew shows
        , m_size(size)
        , m_outputRoom(outputRoom)
    {
    }
    bool isValid() const { return m_buffers.isValid(); }
    char* input() const { return m_buffers.first(); }
    qint64 size() const { return m_size; }
    char* output() const { return m_buffers.second(); }
    qint64 outputRoom() const { return m_outputRoom; }
    // Reads the content through source (made over input()); false unless exactly size bytes
    // came (source tells why).
    bool read(ContentSource& source) { return source.next(m_size + 1) == m_size && !source.failed(); }
    // Compresses the content into output(); false when the compressor failed. packed() then
    // holds the compressed size, which may be more than the content's.
    bool compress(WholeDeflater& compressor)
    {
        m_packed = compressor.compress(input(), m_size, output(), m_outputRoom);
        return m_packed > 0;
    }
    qint64 packed() const { return m_packed; }

private:
    WholeBuffers m_buffers;
    qint64 m_size;
    qint64 m_outputRoom;
    qint64 m_packed = 0;
};

} // namespace jovzip

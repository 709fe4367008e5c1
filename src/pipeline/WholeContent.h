#pragma once
// Content small enough to be deflated whole: read at once (which gives its CRC-32 before
// anything is written), compressed by libdeflate in one call. Both buffers are counted in the
// staging budget while they exist (WholeBuffers).
#include "ContentSource.h"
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

private:
    WholeBuffers m_buffers;
    qint64 m_size;
    qint64 m_outputRoom;
};

} // namespace jovzip

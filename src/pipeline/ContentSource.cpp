/*
 * Gathers device reads into full chunks, so that a short count from next() can only mean that the
 * content ended or the source failed.
 */
#include "ContentSource.h"
#include "../crypto/crc32table.h"

namespace jovzip {

qint64 ContentSource::next(qint64 want)
{
    qint64 got = 0;
    while (got < want) {
        const qint64 r = m_source->read(m_buffer + got, want - got);
        if (r < 0) {
            m_failed = true;
            break;
        }
        // Zero counts as the end of the content, not as a failure.
        if (r == 0)
            break;
        got += r;
    }
    if (m_checksummed)
        m_crc = crc32Block(m_crc, m_buffer, static_cast<size_t>(got));
    m_total += got;
    return got;
}

} // namespace jovzip

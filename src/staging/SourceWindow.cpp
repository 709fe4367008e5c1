/*
 * Serves small pieces of a source from one cached block and reads again only when a piece is not
 * wholly inside it.
 */
#include "SourceWindow.h"

namespace jovzip {

const unsigned char* SourceWindow::bytesAt(qint64 offset, qint64 length)
{
    m_failed = false;
    if (offset < 0 || length < 0)
        return nullptr;
    if (offset >= m_start && offset - m_start + length <= m_held)
        return reinterpret_cast<const unsigned char*>(m_block.get()) + (offset - m_start);
    // Just past the block, or within its reach: the walk goes on forward, read more at once.
    const bool near = m_held > 0 && offset >= m_start && offset < m_start + m_held + m_next;
    // The first read takes 4 KiB, as nothing is held yet; near ones then take 8, 16 and so on up
    // to 1 MiB.
    m_next = near ? qMin(m_next * 2, LargestBlock) : SmallestBlock;
    const qint64 want = qMax(length, m_next);
    if (want > m_capacity) {
        m_block.reset(new char[static_cast<size_t>(want)]);
        m_capacity = want;
    }
    m_start = offset;
    m_held = m_source->readAt(offset, m_block.get(), want);
    // A failed read leaves nothing held, so its count of -1 never enters the range checks of the
    // next call.
    if (m_held < 0) {
        m_held = 0;
        m_failed = true;
        return nullptr;
    }
    return m_held >= length ? reinterpret_cast<const unsigned char*>(m_block.get()) : nullptr;
}

void SourceWindow::release()
{
    m_block.reset();
    m_capacity = 0;
    m_held = 0;
    m_next = SmallestBlock;
}

} // namespace jovzip

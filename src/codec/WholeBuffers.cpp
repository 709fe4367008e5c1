#include "WholeBuffers.h"
#include "StagingBudget.h"
#include "UnlinkedTempFile.h"
#include <QtCore/QFile>
#include <new>

namespace jovzip {

WholeBuffers::WholeBuffers(qint64 firstSize, qint64 secondSize, Place place)
{
    // Never a zero-length buffer: an empty side still gets a valid pointer.
    const qint64 first = qMax<qint64>(firstSize, 1);
    const qint64 total = first + qMax<qint64>(secondSize, 1);
    const qint64 needed = firstSize + secondSize;
    if (StagingBudget::acquireTransient(needed, place == Place::MemoryOrFile)) {
        m_room = needed;
    } else if (place == Place::MemoryOnly) {
        return;
    } else {
        QString reason;
        std::unique_ptr<QFile> file = openUnlinkedTempFile(&reason);
        if (file && file->resize(total))
            m_mapped = file->map(0, total);
        if (m_mapped) {
            m_file = std::move(file);
            m_first = reinterpret_cast<char*>(m_mapped);
            m_second = m_first + first;
            return;
        }
        // No file either: memory all the same, as the codec's staging does without a file.
        StagingBudget::reserve(needed, true);
        m_forced = needed;
    }
    m_memory.reset(new (std::nothrow) char[static_cast<size_t>(total)]);
    if (m_memory) {
        m_first = m_memory.get();
        m_second = m_first + first;
    }
}

WholeBuffers::~WholeBuffers()
{
    if (m_file) {
        m_file->unmap(m_mapped);
        m_file.reset();
    }
    m_memory.reset();
    if (m_room > 0)
        StagingBudget::releaseTransient(m_room);
    if (m_forced > 0)
        StagingBudget::release(m_forced);
}

} // namespace jovzip

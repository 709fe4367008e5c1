#include "WholeBuffers.h"
#include "StagingBudget.h"
#include "ThreadScratch.h"
#include "UnlinkedTempFile.h"
#include <QtCore/QFile>
#include <new>

namespace jovzip {

// A thread's mapping of an unlinked temporary file, grown as entries need it.
struct MappedScratch {
    std::unique_ptr<QFile> file;
    uchar* mapped = nullptr;
    qint64 capacity = 0;

    ~MappedScratch() { unmap(); }
    void unmap()
    {
        if (mapped)
            file->unmap(mapped);
        mapped = nullptr;
        capacity = 0;
    }
    char* reserve(qint64 size)
    {
        if (size > capacity) {
            unmap();
            QString reason;
            if (!file)
                file = openUnlinkedTempFile(&reason);
            if (!file || !file->resize(size))
                return nullptr;
            mapped = file->map(0, size);
            if (!mapped)
                return nullptr;
            capacity = size;
        }
        return reinterpret_cast<char*>(mapped);
    }
};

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
        m_mapped.reset(new ThreadScratchLease<MappedScratch>);
        if (char* const at = (*m_mapped)->reserve(total)) {
            m_first = at;
            m_second = at + first;
            return;
        }
        m_mapped.reset();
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
    m_mapped.reset();
    m_memory.reset();
    if (m_room > 0)
        StagingBudget::releaseTransient(m_room);
    if (m_forced > 0)
        StagingBudget::release(m_forced);
}

} // namespace jovzip

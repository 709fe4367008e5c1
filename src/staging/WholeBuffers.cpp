#include "WholeBuffers.h"
#include "StagingBudget.h"
#include "ThreadScratch.h"
#include "UnlinkedTempFile.h"
#include <QtCore/QFile>
#include <new>
#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/mman.h>
#endif

namespace jovzip {

// A thread's mapping of an unlinked temporary file, grown as entries need it (in powers of two
// from 1 MiB, so a thread makes only a few).
constexpr qint64 MinimumMapping = qint64(1) << 20;

// The file's blocks are allocated before it is mapped: a write through the mapping to a hole the
// disk has no room for would be a SIGBUS, not an error to report.
static bool allocate(QFile& file, qint64 size)
{
#if defined(Q_OS_UNIX)
    return ::posix_fallocate(file.handle(), 0, static_cast<off_t>(size)) == 0;
#else
    return file.resize(size);
#endif
}

struct MappedScratch {
    std::unique_ptr<QFile> file;
    uchar* mapped = nullptr;
    qint64 capacity = 0;

    ~MappedScratch() { unmap(); }
    void unmap()
    {
#if defined(Q_OS_UNIX)
        if (mapped)
            ::munmap(mapped, static_cast<size_t>(capacity));
#else
        if (mapped)
            file->unmap(mapped);
#endif
        mapped = nullptr;
        capacity = 0;
    }
    // mmap itself where there is one: Qt's map warns on a file opened by descriptor, whose size it
    // does not see.
    uchar* map(qint64 size)
    {
#if defined(Q_OS_UNIX)
        void* const at = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, file->handle(), 0);
        return at == MAP_FAILED ? nullptr : static_cast<uchar*>(at);
#else
        return file->map(0, size);
#endif
    }
    char* reserve(qint64 size)
    {
        if (size > capacity) {
            unmap();
            qint64 grown = MinimumMapping;
            while (grown < size)
                grown *= 2;
            size = grown;
            file.reset();
            QString reason;
            file = openUnlinkedTempFile(&reason);
            if (!file || !allocate(*file, size))
                return nullptr;
            mapped = map(size);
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
    // Never waiting for other workers' room: with four workers on entries of about 1 MiB, the
    // default 4 MiB budget let two work at a time. Their buffers go to the file instead.
    if (StagingBudget::reserve(needed, false)) {
        m_reserved = needed;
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
        m_reserved = needed;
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
    if (m_reserved > 0)
        StagingBudget::release(m_reserved);
}

} // namespace jovzip

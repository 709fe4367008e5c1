#include "SpillArena.h"
#include "StagingDevice.h"
#include "UnlinkedTempFile.h"
#include "../foundation/zipraise.h"
#include <QtCore/QFile>
#include <algorithm>
#include <cstring>
#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace jovzip {

namespace {

qint64 alignDown(qint64 value, qint64 block) { return value / block * block; }
qint64 alignUp(qint64 value, qint64 block) { return (value + block - 1) / block * block; }

// Adds [offset, offset + length) to a coalesced map of ranges; returns the range it became part of.
std::map<qint64, qint64>::iterator addRange(std::map<qint64, qint64>& ranges, qint64 offset, qint64 length)
{
    qint64 start = offset;
    qint64 end = offset + length;
    auto next = ranges.lower_bound(start);
    if (next != ranges.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second >= start) {
            start = previous->first;
            end = std::max(end, previous->first + previous->second);
            ranges.erase(previous);
        }
    }
    while (next != ranges.end() && next->first <= end) {
        end = std::max(end, next->first + next->second);
        next = ranges.erase(next);
    }
    return ranges.emplace_hint(next, start, end - start);
}

} // namespace

SpillArena::SpillArena() = default;

SpillArena::~SpillArena() = default; // closing the file is all it takes: it has no name

bool SpillArena::createFile(QString* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return ensureFile(error);
}

bool SpillArena::ensureFile(QString* error)
{
    if (m_file)
        return true;
    m_file = openUnlinkedTempFile(error);
    if (!m_file)
        return false;
#ifdef Q_OS_LINUX
    struct stat info;
    if (::fstat(m_file->handle(), &info) == 0 && info.st_blksize > 0)
        m_blockSize = info.st_blksize;
    m_canPunch = true;
#endif
    return true;
}

bool SpillArena::writeFile(qint64 offset, const char* data, qint64 length, QString* error)
{
    if (m_file->seek(offset) && writeFully(m_file.get(), data, length))
        return true;
    *error = writeFailureReason(m_file.get());
    return false;
}

qint64 SpillArena::writeNew(qint64 after, const char* data, qint64 length, qint64* taken, QString* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    *taken = 0;
    if (!ensureFile(error))
        return -1;
    // Free space right after the device's last extent keeps it in one piece; otherwise the
    // lowest free space, so that the file's end tends to come free and can be cut off.
    auto region = m_free.end();
    if (after >= 0)
        region = m_free.find(after);
    if (region == m_free.end())
        region = m_free.begin();
    if (region == m_free.end()) {
        const qint64 at = m_end;
        if (!writeFile(at, data, length, error)) {
            m_file->resize(at); // what did get written past the end is nobody's
            return -1;
        }
        m_end += length;
        *taken = length;
        return at;
    }
    const qint64 at = region->first;
    const qint64 n = std::min(length, region->second);
    if (!writeFile(at, data, n, error)) {
        // A hole given back to the file system may have taken blocks again before it failed.
        if (m_canPunch)
            addUnpunched(at, n);
        return -1;
    }
    const qint64 rest = region->second - n;
    m_free.erase(region);
    if (rest > 0)
        m_free.emplace(at + n, rest);
    *taken = n;
    return at;
}

bool SpillArena::writeAt(qint64 offset, const char* data, qint64 length, QString* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file) {
        *error = reasonText(Reason::NoDevice);
        return false;
    }
    return writeFile(offset, data, length, error);
}

bool SpillArena::readAt(qint64 offset, char* data, qint64 length, QString* error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file || !m_file->seek(offset)) {
        *error = m_file ? readFailureReason(m_file.get()) : reasonText(Reason::NoDevice);
        return false;
    }
    const qint64 got = readFully(m_file.get(), data, length);
    if (got == length)
        return true;
    *error = got < 0 ? readFailureReason(m_file.get()) : reasonText(Reason::EndedEarly);
    return false;
}

void SpillArena::release(qint64 offset, qint64 length) noexcept
{
    if (length <= 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        const auto region = addRange(m_free, offset, length);
        if (region->first + region->second >= m_end) {
            const qint64 newEnd = region->first;
            m_free.erase(region);
            cutEnd(newEnd);
            return;
        }
        if (m_canPunch) {
            // The whole free region it joined: ranges freed next to each other, or next to
            // space given back before, then go back in one call.
            addRange(m_unpunched, region->first, region->second);
            m_unpunchedBytes += length;
            if (m_unpunchedBytes > PunchSlack)
                punchPending();
        }
    } catch (...) {
        // Out of memory for the free list: the space is lost to reuse, not to its owner.
    }
}

void SpillArena::addUnpunched(qint64 offset, qint64 length)
{
    addRange(m_unpunched, offset, length);
    m_unpunchedBytes += length;
}

void SpillArena::cutEnd(qint64 newEnd)
{
    m_end = newEnd;
    m_file->resize(newEnd); // a failure keeps bytes nobody reads; they are written over later
    auto first = m_unpunched.lower_bound(newEnd);
    if (first != m_unpunched.begin()) {
        auto previous = std::prev(first);
        if (previous->first + previous->second > newEnd)
            previous->second = newEnd - previous->first;
    }
    m_unpunched.erase(first, m_unpunched.end());
}

// Gives back the whole blocks of free space around each range freed since the last time; a
// block that still holds a byte of an extent stays.
void SpillArena::punchPending()
{
#ifdef Q_OS_LINUX
    const qint64 block = m_blockSize;
    for (const auto& range : m_unpunched) {
        const qint64 low = alignDown(range.first, block);
        const qint64 high = alignUp(range.first + range.second, block);
        auto region = m_free.upper_bound(low);
        if (region != m_free.begin())
            --region;
        for (; region != m_free.end() && region->first < high; ++region) {
            const qint64 from = alignUp(std::max(region->first, low), block);
            const qint64 to = alignDown(std::min(region->first + region->second, high), block);
            if (to <= from)
                continue;
            if (::fallocate(m_file->handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) != 0 &&
                (errno == EOPNOTSUPP || errno == ENOSYS)) {
                m_canPunch = false; // this file system keeps freed blocks until the file goes
                break;
            }
        }
        if (!m_canPunch)
            break;
    }
#endif
    m_unpunched.clear();
    m_unpunchedBytes = 0;
}

SpillDevice::SpillDevice(std::shared_ptr<SpillArena> arena) : m_arena(std::move(arena))
{
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

SpillDevice::~SpillDevice()
{
    for (const Extent& e : m_extents)
        m_arena->release(e.offset, e.length);
}

bool SpillDevice::seek(qint64 pos)
{
    return pos >= 0 && QIODevice::seek(pos);
}

size_t SpillDevice::extentAt(qint64 pos) const
{
    auto it = std::upper_bound(m_extents.begin(), m_extents.end(), pos,
                               [](qint64 p, const Extent& e) { return p < e.start; });
    return static_cast<size_t>(it - m_extents.begin()) - 1;
}

qint64 SpillDevice::appendBytes(const char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 after = m_extents.empty() ? -1 : m_extents.back().offset + m_extents.back().length;
        qint64 taken = 0;
        QString error;
        const qint64 at = m_arena->writeNew(after, data + done, length - done, &taken, &error);
        if (at < 0) {
            setErrorString(error);
            return done;
        }
        if (at == after)
            m_extents.back().length += taken; // the extent simply grew
        else
            m_extents.push_back({m_size, at, taken});
        m_size += taken;
        done += taken;
    }
    return done;
}

bool SpillDevice::resize(qint64 newSize)
{
    if (newSize < 0)
        return false;
    if (newSize > m_size) {
        static const char zeros[4096] = {};
        while (m_size < newSize) {
            const qint64 n = std::min<qint64>(sizeof zeros, newSize - m_size);
            if (appendBytes(zeros, n) != n)
                return false;
        }
        return true;
    }
    while (!m_extents.empty() && m_extents.back().start >= newSize) {
        m_arena->release(m_extents.back().offset, m_extents.back().length);
        m_extents.pop_back();
    }
    if (!m_extents.empty()) {
        Extent& last = m_extents.back();
        const qint64 kept = newSize - last.start;
        if (kept < last.length) {
            m_arena->release(last.offset + kept, last.length - kept);
            last.length = kept;
        }
    }
    m_size = newSize;
    if (isOpen() && pos() > m_size)
        QIODevice::seek(m_size);
    return true;
}

qint64 SpillDevice::readData(char* data, qint64 maxSize)
{
    qint64 at = pos();
    const qint64 total = std::min(maxSize, m_size - at);
    if (total <= 0)
        return 0;
    qint64 done = 0;
    size_t i = extentAt(at);
    QString error;
    while (done < total) {
        const Extent& e = m_extents[i];
        const qint64 n = std::min(total - done, e.start + e.length - at);
        if (!m_arena->readAt(e.offset + (at - e.start), data + done, n, &error)) {
            setErrorString(error);
            return done > 0 ? done : -1;
        }
        done += n;
        at += n;
        ++i;
    }
    return done;
}

qint64 SpillDevice::writeData(const char* data, qint64 length)
{
    if (length <= 0)
        return 0;
    qint64 at = pos();
    if (at > m_size && !resize(at)) // a gap past the end reads as zeros
        return -1;
    qint64 done = 0;
    // Bytes over existing content are written in place, the rest appended.
    if (at < m_size) {
        size_t i = extentAt(at);
        QString error;
        while (done < length && at < m_size) {
            const Extent& e = m_extents[i];
            const qint64 n = std::min(length - done, e.start + e.length - at);
            if (!m_arena->writeAt(e.offset + (at - e.start), data + done, n, &error)) {
                setErrorString(error);
                return done > 0 ? done : -1;
            }
            done += n;
            at += n;
            ++i;
        }
    }
    if (done < length)
        done += appendBytes(data + done, length - done);
    return done > 0 ? done : -1;
}

} // namespace jovzip

/*
 * Keeps the bytes of many devices interleaved in one temporary file. Each SpillDevice translates
 * its own positions into file offsets through an ordered list of extents; the arena then seeks and
 * transfers under one mutex, so no other device can move the file position in between. Overwrites
 * go to the extents already there, and growth goes to the end of the file. The mutex covers the
 * file, its end and the error text, but not a device's extents or size.
 */
#include "SpillArena.h"
#include "StagingDevice.h"
#include "../foundation/zipraise.h"
#include <QtCore/QFile>
#include <algorithm>
#include <cstring>

namespace jovzip {

SpillArena::SpillArena() = default;

SpillArena::~SpillArena()
{
    if (m_file)
        m_file->remove();
}

// Runs with m_lock already held by append(), so it must not lock again. After a failure m_file
// stays empty and the next append tries anew.
bool SpillArena::ensureFile()
{
    if (m_file)
        return true;
    // The same unique, automatically removed file the other staging devices get. Its failure
    // becomes the devices' error string: they are written from inside QIODevice::write.
    try {
        // A size one above the threshold, with temporary files allowed and no arena passed, leads
        // straight to a plain temporary file; the cast to QFile relies on that.
        StagingDevice staging(QStringLiteral("spill"), StagingThreshold + 1, QString(), true, StagingThreshold);
        m_file.reset(static_cast<QFile*>(staging.device));
    } catch (const JOVException& e) {
        m_error = e.reason.isEmpty() ? e.message : e.reason;
        return false;
    }
    return true;
}

qint64 SpillArena::append(const char* data, qint64 length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!ensureFile())
        return -1;
    const qint64 at = m_end;
    if (!m_file->seek(at) || !writeFully(m_file.get(), data, length)) {
        m_error = writeFailureReason(m_file.get());
        return -1;
    }
    // The end moves only after a complete write, so the next append overwrites whatever a failed
    // one left behind.
    m_end += length;
    return at;
}

bool SpillArena::writeAt(qint64 offset, const char* data, qint64 length)
{
    // Doesn't create the file: a valid offset can only come from an earlier append.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file || !m_file->seek(offset) || !writeFully(m_file.get(), data, length)) {
        m_error = m_file ? writeFailureReason(m_file.get()) : reasonText(Reason::NoDevice);
        return false;
    }
    return true;
}

qint64 SpillArena::readAt(qint64 offset, char* data, qint64 length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file || !m_file->seek(offset)) {
        m_error = m_file ? readFailureReason(m_file.get()) : reasonText(Reason::NoDevice);
        return -1;
    }
    const qint64 got = readFully(m_file.get(), data, length);
    // All or nothing: a short read counts as a failure, so callers see either the full length or
    // -1.
    if (got == length)
        return length;
    m_error = got < 0 ? readFailureReason(m_file.get()) : reasonText(Reason::EndedEarly);
    return -1;
}

QString SpillArena::errorString() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

SpillDevice::SpillDevice(std::shared_ptr<SpillArena> arena) : m_arena(std::move(arena))
{
    // Without QIODevice's buffer there is no read-ahead to go stale after a write, and pos() is
    // the place where readData and writeData start.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

SpillDevice::~SpillDevice() = default;

// A position past the end is accepted; the gap is filled only when something is written there.
bool SpillDevice::seek(qint64 pos)
{
    return pos >= 0 && QIODevice::seek(pos);
}

size_t SpillDevice::extentAt(qint64 pos) const
{
    // Finds the last extent starting at or before pos. With starts 0, 100 and 250, position 100
    // gives index 1. The extents cover 0 to m_size without gaps, and pos must lie inside that
    // range: with no extents the subtraction would wrap.
    auto it = std::upper_bound(m_extents.begin(), m_extents.end(), pos,
                               [](qint64 p, const Extent& e) { return p < e.start; });
    return static_cast<size_t>(it - m_extents.begin()) - 1;
}

bool SpillDevice::appendBytes(const char* data, qint64 length)
{
    const qint64 at = m_arena->append(data, length);
    if (at < 0) {
        setErrorString(m_arena->errorString());
        return false;
    }
    // An extent ending at 1200 in the file grows if the new bytes landed at 1200. After a
    // shortening its end lies before the arena's, so the next append starts a new extent.
    if (!m_extents.empty() && m_extents.back().offset + m_extents.back().length == at)
        m_extents.back().length += length; // nobody wrote in between: one extent
    else
        m_extents.push_back({m_size, at, length});
    m_size += length;
    return true;
}

bool SpillDevice::resize(qint64 newSize)
{
    if (newSize < 0)
        return false;
    if (newSize > m_size) {
        // Growth writes real zeros, block by block: 10,000 bytes go out as 4096, 4096 and 1808. If
        // a block fails, the device keeps the size reached so far.
        static const char zeros[4096] = {};
        while (m_size < newSize)
            if (!appendBytes(zeros, std::min<qint64>(sizeof zeros, newSize - m_size)))
                return false;
        return true;
    }
    // With starts 0, 100 and 250, a new size of 180 drops the third extent and cuts the second to
    // 80 bytes.
    while (!m_extents.empty() && m_extents.back().start >= newSize)
        m_extents.pop_back();
    if (!m_extents.empty())
        m_extents.back().length = std::min(m_extents.back().length, newSize - m_extents.back().start);
    m_size = newSize;
    if (isOpen() && pos() > m_size)
        QIODevice::seek(m_size);
    return true;
}

qint64 SpillDevice::readData(char* data, qint64 maxSize)
{
    qint64 at = pos();
    // Returning early at or past the end also keeps extentAt() within its range.
    const qint64 total = std::min(maxSize, m_size - at);
    if (total <= 0)
        return 0;
    qint64 done = 0;
    size_t i = extentAt(at);
    while (done < total) {
        const Extent& e = m_extents[i];
        // One extent per turn; since extents adjoin, at then stands on the next one's start. Bytes
        // copied before a failure are still reported, and -1 means none were.
        const qint64 n = std::min(total - done, e.start + e.length - at);
        if (m_arena->readAt(e.offset + (at - e.start), data + done, n) != n) {
            setErrorString(m_arena->errorString());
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
    qint64 at = pos();
    // Once the gap is filled, at equals m_size, so the whole write is appended.
    if (at > m_size && !resize(at)) // a gap past the end reads as zeros
        return -1;
    qint64 done = 0;
    // Bytes over existing content are written in place, the rest appended.
    if (at < m_size) {
        size_t i = extentAt(at);
        while (done < length && at < m_size) {
            const Extent& e = m_extents[i];
            // Writing 100 bytes at 250 in a device of 300 puts 50 in place and leaves 50 for the
            // append below.
            const qint64 n = std::min(length - done, e.start + e.length - at);
            if (!m_arena->writeAt(e.offset + (at - e.start), data + done, n)) {
                setErrorString(m_arena->errorString());
                return done > 0 ? done : -1;
            }
            done += n;
            at += n;
            ++i;
        }
    }
    if (done < length && !appendBytes(data + done, length - done))
        return done > 0 ? done : -1;
    return length;
}

} // namespace jovzip

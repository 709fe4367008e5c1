#include "jovcommon/KBlockMemoryStream.h"
#include "jovcommon/jovcommon.h"
#include <QtCore/QByteArray>
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {
constexpr qint64 LoadChunk = KBlockMemoryStream::BlockSize;

constexpr qint64 SmallestBlock = 256;

// Room for used bytes in the last block: a power of two from 256 up to the block size.
qint64 capacityFor(qint64 used)
{
    qint64 capacity = SmallestBlock;
    while (capacity < used && capacity < KBlockMemoryStream::BlockSize)
        capacity *= 2;
    return capacity;
}
} // namespace

std::unique_ptr<char[]> KBlockMemoryStream::newBlock(qint64 capacity)
{
    return std::unique_ptr<char[]>(new char[static_cast<size_t>(capacity)]());
}

// Cuts the last block down to capacity bytes when memory allows; a failed cut keeps it as it is.
void KBlockMemoryStream::trimLastBlock(qint64 capacity)
{
    if (m_blocks.empty() || capacity >= m_lastCapacity)
        return;
    try {
        std::unique_ptr<char[]> block = newBlock(capacity);
        std::memcpy(block.get(), m_blocks.back().get(), static_cast<size_t>(capacity));
        m_blocks.back() = std::move(block);
        m_lastCapacity = capacity;
    } catch (const std::bad_alloc&) {
    }
}

// Allocates (zeroed) room for newSize bytes; m_size is left to the caller. Everything that can
// fail happens before the first member changes, so a failure leaves the stream as it was.
bool KBlockMemoryStream::grow(qint64 newSize)
{
    const qint64 blocks = (newSize + BlockSize - 1) / BlockSize;
    const qint64 have = static_cast<qint64>(m_blocks.size());
    const qint64 used = have > 0 ? m_size - (have - 1) * BlockSize : 0; // bytes in use in the last block
    std::unique_ptr<char[]> lastReplacement; // for the current last block, when it must be larger
    qint64 replacementCapacity = m_lastCapacity;
    std::vector<std::unique_ptr<char[]>> added;
    qint64 addedLastCapacity = 0;
    try {
        if (blocks > have) {
            replacementCapacity = BlockSize; // no longer the last: it must be a full block
            const qint64 lastUsed = newSize - (blocks - 1) * BlockSize;
            addedLastCapacity = capacityFor(lastUsed);
            m_blocks.reserve(static_cast<size_t>(blocks)); // the commit below cannot reallocate
            added.reserve(static_cast<size_t>(blocks - have));
            while (static_cast<qint64>(added.size()) < blocks - have - 1)
                added.push_back(newBlock(BlockSize));
            added.push_back(newBlock(addedLastCapacity));
        } else if (blocks > 0) {
            replacementCapacity = std::max(m_lastCapacity, capacityFor(newSize - (blocks - 1) * BlockSize));
        }
        if (have > 0 && replacementCapacity != m_lastCapacity) {
            lastReplacement = newBlock(replacementCapacity);
            std::memcpy(lastReplacement.get(), m_blocks.back().get(), static_cast<size_t>(used));
        }
    } catch (const std::bad_alloc&) {
        setErrorString(QStringLiteral("Out of memory"));
        return false;
    }

    // Commit; nothing here allocates.
    if (lastReplacement) {
        m_blocks.back() = std::move(lastReplacement);
        m_lastCapacity = replacementCapacity;
    } else if (have > 0 && used < m_lastCapacity) {
        // Bytes past the old end may hold data of an earlier, longer content.
        std::memset(m_blocks.back().get() + used, 0, static_cast<size_t>(m_lastCapacity - used));
    }
    for (std::unique_ptr<char[]>& block : added)
        m_blocks.push_back(std::move(block));
    if (!added.empty())
        m_lastCapacity = addedLastCapacity;
    return true;
}

KBlockMemoryStream::KBlockMemoryStream(QIODevice::OpenMode mode, QObject* parent) : QIODevice(parent)
{
    if (mode != QIODevice::NotOpen)
        open(mode);
}

KBlockMemoryStream::~KBlockMemoryStream() = default;

// Unbuffered like QBuffer: the bytes are in memory already, a read-ahead copy would only cost.
// The content is kept (the stream is reopened to read back what was written before close());
// Truncate and Append keep their QIODevice meaning.
bool KBlockMemoryStream::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::Truncate)
        clearData();
    if (!QIODevice::open(mode | QIODevice::Unbuffered))
        return false;
    return (mode & QIODevice::Append) ? QIODevice::seek(m_size) : true;
}

qint64 KBlockMemoryStream::size() const
{
    return m_size;
}

// Seeking past the end is allowed, as on a file: a later write fills the gap with zeros.
bool KBlockMemoryStream::seek(qint64 pos)
{
    if (pos < 0)
        return false;
    return QIODevice::seek(pos);
}

void KBlockMemoryStream::clearData()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_lastCapacity = 0;
    m_size = 0;
    if (isOpen())
        QIODevice::seek(0);
}

bool KBlockMemoryStream::resize(qint64 newSize)
{
    if (newSize < 0)
        return false;
    if (newSize > m_size) {
        if (!grow(newSize))
            return false;
        m_size = newSize;
        return true;
    }
    const size_t keep = static_cast<size_t>((newSize + BlockSize - 1) / BlockSize);
    if (keep < m_blocks.size())
        m_lastCapacity = BlockSize; // the new last block was a full one
    if (keep == 0)
        m_lastCapacity = 0;
    m_blocks.resize(keep);
    m_size = newSize;
    if (isOpen() && pos() > m_size)
        QIODevice::seek(m_size);
    return true;
}

qint64 KBlockMemoryStream::readData(char* data, qint64 maxSize)
{
    qint64 at = pos();
    if (maxSize <= 0 || at >= m_size)
        return 0;
    const qint64 total = std::min(maxSize, m_size - at);
    qint64 done = 0;
    while (done < total) {
        const qint64 offset = at % BlockSize;
        const qint64 n = std::min(total - done, BlockSize - offset);
        std::memcpy(data + done, m_blocks[static_cast<size_t>(at / BlockSize)].get() + offset, static_cast<size_t>(n));
        done += n;
        at += n;
    }
    return done;
}

qint64 KBlockMemoryStream::writeData(const char* data, qint64 size)
{
    if (size <= 0)
        return 0;
    qint64 at = pos();
    if (at + size > m_size && !resize(at + size))
        return -1;
    qint64 done = 0;
    while (done < size) {
        const qint64 offset = at % BlockSize;
        const qint64 n = std::min(size - done, BlockSize - offset);
        std::memcpy(m_blocks[static_cast<size_t>(at / BlockSize)].get() + offset, data + done, static_cast<size_t>(n));
        done += n;
        at += n;
    }
    return done;
}

// Reads straight into the blocks, one block-sized piece at a time: the source is never held
// whole in a second buffer.
qint64 KBlockMemoryStream::loadFromStream(QIODevice* source, qint64 length)
{
    clearData();
    if (!source)
        return -1;
    qint64 loaded = 0;
    try {
        while (length < 0 || loaded < length) {
            const qint64 offset = loaded % BlockSize;
            if (offset == 0) {
                m_blocks.push_back(newBlock(BlockSize));
                m_lastCapacity = BlockSize;
            }
            qint64 want = std::min(LoadChunk, BlockSize - offset);
            if (length >= 0)
                want = std::min(want, length - loaded);
            const qint64 got = source->read(m_blocks.back().get() + offset, want);
            if (got < 0) {
                clearData();
                setErrorString(source->errorString());
                return -1;
            }
            if (got == 0)
                break;
            loaded += got;
            m_size = loaded;
        }
    } catch (const std::bad_alloc&) {
        clearData();
        throw;
    }
    // A block allocated for a read that found the end holds nothing; the last one is cut to fit.
    m_blocks.resize(static_cast<size_t>((m_size + BlockSize - 1) / BlockSize));
    if (m_blocks.empty())
        m_lastCapacity = 0;
    else
        trimLastBlock(capacityFor(m_size - static_cast<qint64>(m_blocks.size() - 1) * BlockSize));
    if (isOpen())
        QIODevice::seek(0);
    return loaded;
}

QByteArray KBlockMemoryStream::toByteArray() const
{
    if (m_size > JOVMaxByteArraySize) // QByteArray's limit (Qt 5: 2 GiB); not silently cut
        throw std::bad_alloc();
    QByteArray out(static_cast<qsizetype>(m_size), Qt::Uninitialized);
    qint64 done = 0;
    for (size_t i = 0; done < m_size; ++i) {
        const qint64 n = std::min(BlockSize, m_size - done);
        std::memcpy(out.data() + done, m_blocks[i].get(), static_cast<size_t>(n));
        done += n;
    }
    return out;
}

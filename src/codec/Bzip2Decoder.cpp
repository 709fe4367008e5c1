#include "Bzip2Decoder.h"
#include <jovcommon/jovcommon.h>
#include <cstdlib>
#include <limits>

namespace jovzip {

namespace {
// libbz2 counts input in unsigned int; feed huge chunks in pieces it can hold.
constexpr qint64 MaxBzip2Chunk = std::numeric_limits<unsigned int>::max() / 2;
constexpr std::size_t MaxIdleBlocks = 4; // free blocks kept for the next stream
} // namespace

Bzip2Decoder::Bzip2Decoder()
{
    m_window = static_cast<char*>(kMalloc(WindowSize));
    m_initStatus = m_window ? start() : Z_MEM_ERROR;
}

Bzip2Decoder::~Bzip2Decoder()
{
    if (m_started)
        BZ2_bzDecompressEnd(&m_stream);
    for (const Block& b : m_blocks)
        std::free(b.memory);
    kFree(m_window);
}

void* Bzip2Decoder::allocate(void* opaque, int items, int size)
{
    auto* self = static_cast<Bzip2Decoder*>(opaque);
    if (items < 0 || size < 0)
        return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
    for (Block& b : self->m_blocks) {
        if (!b.inUse && b.size == bytes) {
            b.inUse = true;
            return b.memory;
        }
    }
    void* memory = std::malloc(bytes ? bytes : 1);
    if (!memory)
        return nullptr;
    self->m_blocks.push_back({memory, bytes, true});
    return memory;
}

void Bzip2Decoder::release(void* opaque, void* address)
{
    auto* self = static_cast<Bzip2Decoder*>(opaque);
    std::size_t idle = 0;
    for (Block& b : self->m_blocks) {
        if (b.memory == address)
            b.inUse = false;
        idle += !b.inUse;
    }
    // Entries of ever other block sizes must not pile up memory.
    for (auto it = self->m_blocks.begin(); idle > MaxIdleBlocks && it != self->m_blocks.end();) {
        if (!it->inUse) {
            std::free(it->memory);
            it = self->m_blocks.erase(it);
            --idle;
        } else {
            ++it;
        }
    }
}

int Bzip2Decoder::start()
{
    m_stream = bz_stream{};
    m_stream.bzalloc = &Bzip2Decoder::allocate;
    m_stream.bzfree = &Bzip2Decoder::release;
    m_stream.opaque = this;
    // small = 0: the fast variant, about 3.6 MB for 900k blocks rather than 2.3 MB at half speed.
    m_libraryCode = BZ2_bzDecompressInit(&m_stream, 0, 0);
    m_started = m_libraryCode == BZ_OK;
    switch (m_libraryCode) {
    case BZ_OK:
        return Z_OK;
    case BZ_MEM_ERROR:
        return Z_MEM_ERROR;
    default: // BZ_PARAM_ERROR, BZ_CONFIG_ERROR: a libbz2 built for another platform
        return Z_STREAM_ERROR;
    }
}

bool Bzip2Decoder::reset()
{
    if (!m_window)
        return false;
    if (m_started)
        BZ2_bzDecompressEnd(&m_stream);
    m_started = false;
    m_finished = false;
    m_unused = 0;
    m_failure = Z_OK;
    m_initStatus = start();
    return m_initStatus == Z_OK;
}

int Bzip2Decoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    if (m_finished) {
        m_unused = length;
        return Z_STREAM_END;
    }
    while (length > 0) {
        const qint64 piece = qMin(length, MaxBzip2Chunk);
        m_stream.next_in = const_cast<char*>(data);
        m_stream.avail_in = static_cast<unsigned int>(piece);
        do {
            const unsigned int inBefore = m_stream.avail_in;
            m_stream.next_out = m_window;
            m_stream.avail_out = WindowSize;
            m_libraryCode = BZ2_bzDecompress(&m_stream);
            switch (m_libraryCode) {
            case BZ_OK:
            case BZ_STREAM_END:
                break;
            case BZ_DATA_ERROR: // damaged, including a block or stream CRC that does not match
            case BZ_DATA_ERROR_MAGIC: // not a bzip2 stream at all
                return m_failure = Z_DATA_ERROR;
            case BZ_MEM_ERROR:
                return m_failure = Z_MEM_ERROR;
            default: // BZ_PARAM_ERROR, BZ_SEQUENCE_ERROR: a fault of ours, not of the data
                return m_failure = Z_STREAM_ERROR;
            }
            const qint64 produced = WindowSize - m_stream.avail_out;
            if (produced > 0 && !sink(m_window, produced))
                return m_failure = Z_ERRNO;
            if (m_libraryCode == BZ_STREAM_END) {
                m_finished = true;
                m_unused = static_cast<qint64>(m_stream.avail_in) + (length - piece);
                return Z_STREAM_END;
            }
            if (produced == 0 && m_stream.avail_in == inBefore) {
                // Input left that libbz2 neither takes nor rejects: never spin on it.
                if (m_stream.avail_in > 0)
                    return m_failure = Z_DATA_ERROR;
                break;
            }
            // A full window may hide more output of the block in hand, even with no input left.
        } while (m_stream.avail_out == 0 || m_stream.avail_in > 0);
        data += piece;
        length -= piece;
    }
    return Z_OK;
}

} // namespace jovzip

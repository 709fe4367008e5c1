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
    if (!memory) {
        self->m_failedAllocation = static_cast<qint64>(bytes);
        return nullptr;
    }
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
    m_failedAllocation = 0;
    m_in = nullptr;
    m_inLeft = 0;
    m_initStatus = start();
    return m_initStatus == Z_OK;
}

int Bzip2Decoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

void Bzip2Decoder::setInput(const char* data, qint64 length)
{
    m_in = data;
    m_inLeft = length;
}

int Bzip2Decoder::next(DecodedPiece* piece)
{
    *piece = DecodedPiece();
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    if (m_finished) {
        m_unused = m_inLeft;
        return Z_STREAM_END;
    }
    const unsigned int given = static_cast<unsigned int>(qMin(m_inLeft, MaxBzip2Chunk));
    m_stream.next_in = const_cast<char*>(m_in);
    m_stream.avail_in = given;
    m_stream.next_out = m_window;
    m_stream.avail_out = WindowSize;
    m_libraryCode = BZ2_bzDecompress(&m_stream);
    const qint64 taken = given - m_stream.avail_in;
    m_in += taken;
    m_inLeft -= taken;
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
    piece->data = m_window;
    piece->length = produced;
    if (m_libraryCode == BZ_STREAM_END) {
        m_finished = true;
        m_unused = m_inLeft;
        return Z_STREAM_END;
    }
    // Input left that libbz2 neither takes nor rejects: never spin on it. (A full window may
    // hide more output of the block in hand, even with no input left: the next call gets it.)
    if (produced == 0 && taken == 0 && m_inLeft > 0) {
        *piece = DecodedPiece();
        return m_failure = Z_DATA_ERROR;
    }
    return Z_OK;
}

} // namespace jovzip

/*
 * Deflates a whole buffer in one ISA-L call. The constructor allocates the stream and level
 * buffer, and compress() sets the stream up afresh each time. The result is the compressed size, 0
 * when a size exceeds 32 bits or the output does not fit, or -1 on failure.
 */
#include "IsalDeflater.h"
#include <isa-l.h>
#include <libdeflate.h>
#include <limits>
#include <new>

namespace jovzip {

namespace {
size_t levelBufferSize(int level)
{
    switch (level) {
    case 1:
        return ISAL_DEF_LVL1_DEFAULT;
    case 2:
        return ISAL_DEF_LVL2_DEFAULT;
    case 3:
        return ISAL_DEF_LVL3_DEFAULT;
    default:
        return 0;
    }
}
} // namespace

IsalDeflater::IsalDeflater(int level) : m_level(level)
{
    // A level out of range leaves m_stream null, as a failed allocation does, so compress()
    // returns -1.
    if (level < 0 || level > ISAL_DEF_MAX_LEVEL)
        return;
    try {
        m_levelBuffer.resize(levelBufferSize(level));
        m_stream.reset(new isal_zstream);
    } catch (const std::bad_alloc&) {
        m_stream.reset();
    }
}

IsalDeflater::~IsalDeflater() = default;

qint64 IsalDeflater::bound(qint64 length) const
{
    return static_cast<qint64>(libdeflate_deflate_compress_bound(nullptr, static_cast<size_t>(length)));
}

qint64 IsalDeflater::compress(const char* data, qint64 length, char* out, qint64 capacity)
{
    if (!m_stream || length < 0 || capacity < 0)
        return -1;
    constexpr qint64 Most = std::numeric_limits<uint32_t>::max();
    // The stream counts in 32 bits: a length of 4294967296 would wrap to 0.
    if (length > Most || capacity > Most)
        return 0;
    isal_zstream& s = *m_stream;
    isal_deflate_init(&s);
    // Must follow isal_deflate_init, which clears the level and its buffer.
    s.level = static_cast<uint32_t>(m_level);
    s.level_buf = m_levelBuffer.empty() ? nullptr : m_levelBuffer.data();
    s.level_buf_size = static_cast<uint32_t>(m_levelBuffer.size());
    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    s.avail_in = static_cast<uint32_t>(length);
    s.next_out = reinterpret_cast<uint8_t*>(out);
    s.avail_out = static_cast<uint32_t>(capacity);
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    if (isal_deflate(&s) != COMP_OK)
        return -1;
    // COMP_OK also comes back when the output fills up, so only the end state proves a complete
    // stream.
    if (s.internal_state.state != ZSTATE_END)
        return 0; // the room ran out
    return static_cast<qint64>(s.total_out);
}

} // namespace jovzip

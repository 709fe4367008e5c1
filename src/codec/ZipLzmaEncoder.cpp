/*
 * Writes zip LZMA data as a 9-byte header followed by what JovLzmaStream makes of the content.
 * Each feed() pushes its piece through JovLzmaStream_Write, whose output comes back through toSink
 * to the caller's sink. The results are then turned into zlib status values.
 */
#include "ZipLzmaEncoder.h"
#include <7zVersion.h>
#include <JovLzmaStream.h>

namespace jovzip {

namespace {
constexpr int SzOk = 0;          // SZ_OK
constexpr int SzErrorMem = 2;    // SZ_ERROR_MEM
constexpr int SzErrorWrite = 9;  // SZ_ERROR_WRITE
constexpr unsigned LargestDictionary = 8u << 20;

struct SinkContext {
    const ZlibSink* sink;
};

// Gives 0 when the sink refuses bytes; feed() takes SzErrorWrite as that refusal and reports
// Z_ERRNO.
int toSink(void* context, const unsigned char* data, size_t length)
{
    const ZlibSink& sink = *static_cast<SinkContext*>(context)->sink;
    return sink(reinterpret_cast<const char*>(data), static_cast<qint64>(length)) ? 1 : 0;
}
} // namespace

unsigned zipLzmaDictionary(int level)
{
    const int l = qBound(1, level, 9);
    // Level 4 gives 1 << 22, 4 MiB; the formula would reach 16 MiB at level 5, so the fixed size
    // takes over.
    return l <= 4 ? 1u << (l * 2 + 14) : LargestDictionary;
}

ZipLzmaEncoder::ZipLzmaEncoder(int level, qint64 contentSize)
{
    int error = SzOk;
    const unsigned long long hint = contentSize < 0 ? ~0ull : static_cast<unsigned long long>(contentSize);
    m_stream = JovLzmaStream_Create(qBound(1, level, 9), zipLzmaDictionary(level), hint, 1, &error);
}

ZipLzmaEncoder::~ZipLzmaEncoder() { JovLzmaStream_Destroy(m_stream); }

int ZipLzmaEncoder::feed(const char* data, qint64 length, bool finish, const ZlibSink& sink)
{
    if (!m_stream)
        return Z_MEM_ERROR;
    // After the end, an empty call just repeats Z_STREAM_END, but further content is an error.
    if (m_finished)
        return length == 0 ? Z_STREAM_END : Z_STREAM_ERROR;
    if (!m_headerWritten) {
        unsigned char header[9] = {MY_VER_MAJOR, MY_VER_MINOR, 5, 0};
        // Fills bytes 4 to 8, behind the size 5 stored low byte first.
        JovLzmaStream_Properties(m_stream, header + 4);
        if (!sink(reinterpret_cast<const char*>(header), sizeof header))
            return Z_ERRNO;
        m_headerWritten = true;
    }
    SinkContext context{&sink};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const int result = JovLzmaStream_Write(m_stream, bytes, static_cast<size_t>(length), finish ? 1 : 0, toSink, &context);
    if (result == SzErrorWrite)
        return Z_ERRNO;
    if (result == SzErrorMem)
        return Z_MEM_ERROR;
    if (result != SzOk)
        return Z_STREAM_ERROR;
    if (finish)
        m_finished = true;
    return finish ? Z_STREAM_END : Z_OK;
}

} // namespace jovzip

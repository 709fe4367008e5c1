#include <jovzip/CJOVZlib.h>
#include "../staging/StagingDevice.h"
#include "ZlibStream.h"
#include <jovcommon/jovcommon.h>
#include <cstring>
#include <memory>

using namespace jovzip;

namespace {

constexpr qint64 DeflateChunk = 65536; // source bytes per deflate call
constexpr qint64 InflateChunk = ZlibInflater::WindowSize; // 61,440: input bytes per inflate round
const QString StagingName = QStringLiteral("_temp");

struct KFreeDeleter {
    void operator()(char* p) const { kFree(p); }
};
using ChunkBuffer = std::unique_ptr<char, KFreeDeleter>;

ChunkBuffer allocateChunk(qint64 size) { return ChunkBuffer(static_cast<char*>(kMalloc(static_cast<std::size_t>(size)))); }

bool writeAll(QIODevice* target, const char* data, qint64 length) { return writeFully(target, data, length); }

} // namespace

CJOVZlib::~CJOVZlib() = default;
CJOVAutoCompress::~CJOVAutoCompress() = default;

int CJOVZlib::newCompress(QIODevice* source, QIODevice* target, bool withHeader)
{
    if (!source || !target)
        return Z_STREAM_ERROR;
    ZlibDeflater deflater; // level 6, zlib wrapper; its window is the 65,536-byte output buffer
    if (deflater.initStatus() != Z_OK)
        return deflater.initStatus();
    const qint64 total = source->size();
    source->seek(0);
    if (total <= 0)
        return Z_OK; // nothing written, not even a header

    // Without the header, the first two bytes produced (the zlib header) are dropped.
    qint64 skip = withHeader ? 0 : 2;
    const ZlibSink sink = [target, &skip](const char* data, qint64 length) {
        if (skip > 0) {
            const qint64 dropped = qMin(skip, length);
            skip -= dropped;
            data += dropped;
            length -= dropped;
            if (length == 0)
                return true;
        }
        return writeAll(target, data, length);
    };

    ChunkBuffer chunk = allocateChunk(DeflateChunk);
    int status = Z_OK;
    for (qint64 offset = 0; offset < total;) {
        const qint64 length = qMin(DeflateChunk, total - offset);
        // Fewer bytes than size() promised are an error, not a shorter stream.
        if (readFully(source, chunk.get(), length) != length)
            return Z_ERRNO;
        offset += length;
        status = deflater.feed(chunk.get(), length, offset == total, sink);
        if (status < 0)
            return status;
    }
    return status;
}

bool CJOVZlib::compress(QIODevice* source, QIODevice* target)
{
    if (!source || !target)
        return false;
    const int status = newCompress(source, target, false);
    target->seek(0);
    return status >= 0;
}

bool CJOVZlib::unCompress(QIODevice* source, QIODevice* target, QByteArray header)
{
    if (!source || !target)
        return false;
    ZlibInflater inflater; // zlib wrapper expected: a headerless source gets its header in front
    if (inflater.initStatus() != Z_OK)
        return false;
    const qint64 total = source->size();
    source->seek(0);
    if (total <= 0)
        return true; // nothing to inflate, nothing written

    const ZlibSink sink = [target](const char* data, qint64 length) { return writeAll(target, data, length); };
    ChunkBuffer chunk = allocateChunk(InflateChunk);
    int status = Z_OK;

    // The first chunk carries the header bytes followed by as much source as fits.
    qint64 prefix = header.size();
    if (prefix > InflateChunk) {
        status = inflater.feed(header.constData(), prefix, sink);
        prefix = 0;
    } else if (prefix > 0) {
        std::memcpy(chunk.get(), header.constData(), static_cast<std::size_t>(prefix));
    }
    for (qint64 offset = 0; offset < total && status >= 0 && status != Z_STREAM_END;) {
        const qint64 length = qMin(InflateChunk - prefix, total - offset);
        if (readFully(source, chunk.get() + prefix, length) != length)
            return false;
        offset += length;
        status = inflater.feed(chunk.get(), prefix + length, sink);
        prefix = 0;
    }
    if (status < 0)
        return false;
    if (status == Z_STREAM_END)
        return true; // Adler-32 checked by zlib; anything after the stream is ignored

    // The input ran out before the trailer. Raw deflate data as other zip writers store it has
    // no Adler-32: it is complete exactly when zlib accepts the Adler-32 of what it produced in
    // the trailer's place. Deflate data cut short is still waiting for blocks and fails here.
    const quint32 adler = static_cast<quint32>(inflater.adler());
    const char trailer[4] = {static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                             static_cast<char>(adler >> 8), static_cast<char>(adler)};
    return inflater.feed(trailer, 4, sink) == Z_STREAM_END;
}

QIODevice* CJOVZlib::compress(QIODevice* source, bool allowTempFile)
{
    if (!source)
        return nullptr;
    StagingDevice staging(StagingName, source->size(), QStringLiteral("_temp_zip"), allowTempFile, StagingThreshold);
    std::unique_ptr<QIODevice> device(staging.device);
    if (!device)
        return nullptr;
    if (newCompress(source, device.get(), true) < 0)
        return nullptr; // a failed compression leaves no half-written result behind
    device->seek(0);
    return device.release();
}

QIODevice* CJOVZlib::unCompress(QIODevice* source, bool allowTempFile)
{
    if (!source)
        return nullptr;
    // Chosen by the compressed size: the result may be larger than the threshold.
    StagingDevice staging(StagingName, source->size(), QStringLiteral("_temp_unzip"), allowTempFile,
                          StagingThreshold);
    std::unique_ptr<QIODevice> device(staging.device);
    if (!device)
        return nullptr;
    if (!unCompress(source, device.get(), QByteArray()))
        return nullptr; // a damaged stream gives no result rather than a partial one
    device->seek(0);
    return device.release();
}

QIODevice* CJOVAutoCompress::compress(QIODevice* source) { return CJOVZlib::compress(source, true); }

QIODevice* CJOVAutoCompress::unCompress(QIODevice* source) { return CJOVZlib::unCompress(source, true); }

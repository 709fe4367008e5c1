/*
 * Repeats QIODevice reads and writes that may move less than asked. readFully() and writeFully()
 * handle one block; copy() moves a whole range through one buffer and serves both public copiers,
 * which differ only in whether progress is reported.
 */
#include "StagingDevice.h"
#include "../foundation/OperationProgress.h"
#include <memory>

namespace jovzip {

qint64 readFully(QIODevice* source, char* data, qint64 length)
{
    qint64 got = 0;
    while (got < length) {
        const qint64 r = source->read(data + got, length - got);
        // An error discards the count, though data may already be partly filled.
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

bool writeFully(QIODevice* target, const char* data, qint64 length, qint64* written)
{
    qint64 done = 0;
    bool ok = true;
    while (done < length) {
        const qint64 n = target->write(data + done, length - done);
        // Zero counts as a failure too: retrying a device that takes nothing could loop forever.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    // Set on failure as well, so copy() can count the part of a block that got through.
    if (written)
        *written = done;
    return ok;
}

// Reads until count bytes are through or the source has nothing more; a short read is not
// taken as the end, so sequential sources that deliver in pieces are copied whole.
namespace {
BlockCopyResult copy(QIODevice* target, QIODevice* source, int blockSize, qint64 count, bool counted);
}

BlockCopyResult copyBlocks(QIODevice* target, QIODevice* source, int blockSize, qint64 count)
{
    return copy(target, source, blockSize, count, false);
}

BlockCopyResult copyCountedBlocks(QIODevice* target, QIODevice* source, int blockSize, qint64 count)
{
    return copy(target, source, blockSize, count, true);
}

namespace {
BlockCopyResult copy(QIODevice* target, QIODevice* source, int blockSize, qint64 count, bool counted)
{
    BlockCopyResult result;
    if (!source)
        result.readError = true;
    if (!target)
        result.writeError = true;
    if (!result.ok() || count <= 0)
        return result;
    if (blockSize <= 0)
        blockSize = 32768;

    // A count of 100 with the default block size allocates 100 bytes, not 32768.
    const qint64 bufferSize = qMin<qint64>(blockSize, count);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(bufferSize)]);
    qint64 remaining = count;
    while (remaining > 0) {
        const qint64 got = source->read(buffer.get(), qMin(bufferSize, remaining));
        if (got < 0) {
            result.readError = true;
            break;
        }
        // A source that ends early sets no error; the caller learns of it by comparing copied with
        // count.
        if (got == 0)
            break;
        qint64 written = 0;
        const bool ok = writeFully(target, buffer.get(), got, &written);
        result.copied += written;
        if (!ok) {
            result.writeError = true;
            break;
        }
        remaining -= got;
        // Only blocks written whole are reported.
        if (counted)
            progressStep(got);
    }
    return result;
}
} // namespace

} // namespace jovzip

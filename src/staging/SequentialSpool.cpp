#include "SequentialSpool.h"
#include "StagingBudget.h"
#include "StagingDevice.h"
#include "../foundation/zipraise.h"
#include "UnlinkedTempFile.h"
#include <QtCore/QBuffer>

namespace jovzip {

namespace {

constexpr qint64 SpoolChunk = 65536;

// The spooled bytes in memory, holding their share of the staging budget while they live.
class SpooledBytes : public QBuffer {
public:
    SpooledBytes(QByteArray bytes, qint64 reserved) : m_bytes(std::move(bytes)), m_reserved(reserved)
    {
        setBuffer(&m_bytes);
        open(QIODevice::ReadOnly);
    }
    ~SpooledBytes() override
    {
        close();
        StagingBudget::release(m_reserved);
    }

private:
    QByteArray m_bytes;
    qint64 m_reserved;
};

// Gives the reservation back unless it was handed on.
struct Reservation {
    qint64 bytes = 0;
    ~Reservation() { StagingBudget::release(bytes); }
};

// The spool's temporary file, nameless from the moment it is open: whatever happens to the
// process or the disk, nothing of it stays behind.
std::unique_ptr<QIODevice> newSpoolFile()
{
    QString reason;
    std::unique_ptr<QFile> file = openUnlinkedTempFile(&reason);
    if (!file)
        raiseWithReason(JOVZIP_ERROR_TEMP_FILE_FAILED, reason, {QString()});
    return std::unique_ptr<QIODevice>(file.release());
}

void writeOrRaise(QIODevice* target, const char* data, qint64 length)
{
    if (!writeFully(target, data, length))
        raiseWithReason(JOVZIP_ERROR_ARCHIVE_READ_FAILED, writeFailureReason(target));
}

} // namespace

std::unique_ptr<QIODevice> spoolSequential(QIODevice* source)
{
    std::unique_ptr<char[]> chunk(new char[SpoolChunk]);
    QByteArray bytes;
    Reservation reserved;
    std::unique_ptr<QIODevice> file;
    for (;;) {
        const qint64 n = source->read(chunk.get(), SpoolChunk);
        if (n < 0)
            raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, source);
        if (n == 0) {
            // A file on a pipe has ended here; a socket or a process may only be waiting.
            if (!source->waitForReadyRead(-1))
                break;
            continue;
        }
        if (!file) {
            if (bytes.size() + n <= StagingThreshold && StagingBudget::reserve(n, false)) {
                reserved.bytes += n;
                bytes.append(chunk.get(), static_cast<int>(n));
                continue;
            }
            file = newSpoolFile();
            writeOrRaise(file.get(), bytes.constData(), bytes.size());
            bytes = QByteArray();
            StagingBudget::release(reserved.bytes);
            reserved.bytes = 0;
        }
        writeOrRaise(file.get(), chunk.get(), n);
    }
    if (file) {
        if (!file->seek(0))
            raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, file.get());
        return file;
    }
    std::unique_ptr<QIODevice> memory(new SpooledBytes(std::move(bytes), reserved.bytes));
    reserved.bytes = 0;
    return memory;
}

} // namespace jovzip

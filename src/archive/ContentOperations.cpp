// Adding one entry with its content, and taking one entry's content out by name. The work is
// the entry pipelines'; here are the order of the steps, the references handed out and the
// cases that quietly match nothing.
//
// Device ownership: whoever calls data() inside the library releases the device it made
// (isOwnDataDevice tells the entry's own one apart). These operations do not call data() at
// all: extractTo() streams the checked content straight into the destination, so there is no
// second whole copy and nothing to release.
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../entry/InterfaceValue.h"
#include "../filesystem/FileMetadata.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Reserving what an entry claims is only trusted up to here: a damaged header may claim 4 GiB.
constexpr qint64 ReserveLimit = 16 * 1024 * 1024;

// A write-only device that keeps the first limit bytes written to it and counts the rest.
// Lets extractToBuffer check the whole content without holding more of it than it copies.
class LeadingBytesDevice : public QIODevice {
public:
    explicit LeadingBytesDevice(int limit) : m_limit(limit)
    {
        m_kept.reserve(qMin(limit, 1 << 20));
        open(QIODevice::WriteOnly);
    }
    const QByteArray& kept() const { return m_kept; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        const qint64 room = m_limit - m_kept.size();
        if (room > 0)
            m_kept.append(data, static_cast<int>(qMin(room, size)));
        return size;
    }

private:
    int m_limit;
    QByteArray m_kept;
};

} // namespace

// --- adding -------------------------------------------------------------------------------

IJOVZipFileEntry* CJOVZipFile::addFromBuffer(const QString& name, void* data, int size)
{
    if (size < 0 || (size > 0 && !data))
        jovzip::raiseInvalidArgument(__func__);
    CJOVZipFileEntry* entry = appendNewEntry(name, 0, 0.0, QString(), false);
    stampNewEntry(entry); // before the content: the traditional header may check the time
    if (size > 0) {
        // The caller's bytes are read in place; the pipeline never writes to its source.
        entry->setData(QByteArray::fromRawData(static_cast<const char*>(data), size));
    }
    entry->AddRef(); // the caller's
    return static_cast<IJOVZipFileEntry*>(entry);
}

IJOVZipFileEntry* CJOVZipFile::addFromFile(const QString& name, const QString& fileName)
{
    if (!QFile::exists(fileName))
        return nullptr;
    const QFileInfo info(fileName);
    const QDateTime modified = info.lastModified();
    CJOVZipFileEntry* entry = appendNewEntry(name, 0, dateTimeToDouble(modified), QString(), false);
    entry->recordFileMetadata(jovzip::unixModeOf(info), modified.toSecsSinceEpoch());
    entry->loadFromFile(fileName);
    // No reference for the caller: the list's is the only one, and the handle adds its own.
    return static_cast<IJOVZipFileEntry*>(entry);
}

IJOVZipFileEntry* CJOVZipFile::addFromStream(const QString& name, QIODevice* device)
{
    CJOVZipFileEntry* entry = appendNewEntry(name, 0, 0.0, QString(), false);
    stampNewEntry(entry);
    entry->loadFromStream(device);
    entry->AddRef(); // the caller's
    return static_cast<IJOVZipFileEntry*>(entry);
}

// --- extracting one entry by name -----------------------------------------------------------

void CJOVZipFile::extractToStream(const QString& name, QIODevice* device)
{
    const int index = findEntry(name);
    if (index < 0)
        return;
    entryAt(index)->saveToStream(device);
}

void CJOVZipFile::extractToString(QString name, QByteArray* out)
{
    if (!out)
        jovzip::raiseInvalidArgument(__func__);
    // Emptied first: on a failure the caller sees nothing rather than a stale or partial content.
    out->clear();
    const int index = findEntry(name);
    if (index < 0)
        return;
    CJOVZipFileEntry* entry = entryAt(index);
    // The records alone say when the content cannot fit a byte array (Qt 5: 2 GiB; Qt 6: what
    // memory holds): nothing is decoded then.
    if (entry->uncompressedSize64() > JOVMaxByteArraySize)
        jovzip::raiseValueTooLarge(jovzip::InterfaceValue::ByteArrayContent, quint64(entry->uncompressedSize64()),
                                   entry->name());

    QByteArray content;
    // Reserved from the recorded size only as far as the stored bytes make it plausible
    // (deflate expands at most about 1032 times): a lying header costs nothing ahead.
    const qint64 expected = qMin(entry->uncompressedSize64(), (entry->compressedSize64() + 1) * 1032);
    if (expected < ReserveLimit)
        content.reserve(static_cast<qsizetype>(expected));
    try {
        QBuffer sink(&content); // appends in place: the content is held once
        sink.open(QIODevice::WriteOnly);
        entry->extractTo(&sink);
    } catch (const std::bad_alloc&) {
        content = QByteArray();
        jovzip::raiseError(JOVZIP_ERROR_OUT_OF_MEMORY,
                           {jovzip::displayName(entry->name()), jovzip::memoryNotHad(entry->uncompressedSize64())});
    }
    out->swap(content);
}

// count is a number of bytes: at most count bytes of the buffer are cleared and written.
void CJOVZipFile::extractToBuffer(QString name, int* buffer, int count)
{
    const int index = findEntry(name);
    if (index < 0)
        return;
    if (count > 0 && !buffer)
        jovzip::raiseInvalidArgument(__func__);
    if (count < 0)
        count = 0;

    // The whole content is decoded and checked before the caller's buffer is touched.
    LeadingBytesDevice sink(count);
    entryAt(index)->extractTo(&sink);

    if (count == 0)
        return;
    char* bytes = reinterpret_cast<char*>(buffer);
    std::memset(bytes, 0, static_cast<size_t>(count));
    std::memcpy(bytes, sink.kept().constData(), static_cast<size_t>(sink.kept().size()));
}

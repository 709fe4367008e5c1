// Saving: the optional custom header block, each entry's local record with its stored bytes
// (copied through, never decoded), the central records and the end record, built anew; the
// ZIP64 records where a count, size or offset needs them, and only there.
#include "CJOVZipFile.h"
#include "CentralDirectory.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../staging/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../filesystem/NewFile.h"
#include "../format/ZipNames.h"

using namespace jovzip;

namespace {

void writeOrRaise(QIODevice* device, const char* data, qint64 length)
{
    if (!writeFully(device, data, length))
        raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, device);
}

} // namespace

void CJOVZipFile::saveToStream(QIODevice* device)
{
    if (!device || !device->isWritable())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_WRITABLE);
    if (m_leadingBytes) {
        // Someone else's leading bytes (a stub, a script) go back as they came; offsets count
        // from the device's start, so the file still runs and every reader finds its entries.
        writeOrRaise(device, m_customHeader.constData(), m_customHeader.size());
    } else if (!m_customHeader.isEmpty()) {
        unsigned char block[8];
        put32(block, CustomHeaderMagic);
        put32(block + 4, static_cast<quint32>(m_customHeader.size()));
        writeOrRaise(device, reinterpret_cast<const char*>(block), 8);
        writeOrRaise(device, m_customHeader.constData(), m_customHeader.size());
    }
    const int n = m_entries.count();
    for (int i = 0; i < n; ++i) {
        CJOVZipFileEntry* entry = m_entries.at(i);
        entry->saveLocalRecord(device);
        entry->saveDataDescriptor(device);
    }
    const qint64 centralStart = device->pos();
    for (int i = 0; i < n; ++i)
        m_entries.at(i)->saveCentralRecord(device);
    writeEndRecord(device, centralStart);
}

void CJOVZipFile::writeEndRecord(QIODevice* device, qint64 centralStart)
{
    // A loaded comment goes back as its bytes; a new one in UTF-8 (the comment has no flag, and
    // readers take valid UTF-8 as such).
    const QByteArray encodedComment = m_hasLoadedComment && m_comment == m_loadedComment
                                          ? m_loadedCommentBytes
                                          : encodeEntryText(m_comment, true);
    checkFieldLength(ZipField::ArchiveComment, encodedComment.size());
    const qint64 centralSize = device->pos() - centralStart;
    const quint64 entries = static_cast<quint64>(m_entries.count());
    const QByteArray records = endOfDirectory(entries, quint64(centralStart), quint64(centralSize), device->pos(),
                                              encodedComment, &m_endRecord);
    writeOrRaise(device, records.constData(), records.size());
}

// Written beside the file and renamed over it once whole, keeping its permissions and owner: a
// failure or a kill leaves the old archive as it was, and nothing else behind. Entries that
// read their stored bytes in place from the old file go on reading it: it stays whole, and
// open, after the rename. Only where its bytes may change first are they copied out.
void CJOVZipFile::saveToFile(QString fileName)
{
    std::unique_ptr<NewFile> file = NewFile::replacing(fileName, NewFile::KeepAttributes | NewFile::RefuseReadOnly);
    if (file->oldContentMayChange())
        releaseInPlaceSource(fileName);
    saveToStream(file.get());
    file->commit();
}

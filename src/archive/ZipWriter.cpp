// Saving: the optional custom header block, each entry's local record with its stored bytes
// (copied through, never decoded), the central records and the end record, built anew; the
// ZIP64 records where a count, size or offset needs them, and only there.
#include "CJOVZipFile.h"
#include "ArchiveOperation.h"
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
    ArchiveOperation operation(this);
    const int n = m_entries.count();
    qint64 storedTotal = 0;
    for (int i = 0; i < n; ++i)
        storedTotal += m_entries.at(i)->compressedSize64();
    operation.progress().addTotals(storedTotal, n);
    for (int i = 0; i < n; ++i) {
        CJOVZipFileEntry* entry = m_entries.at(i);
        if (i == 0)
            operation.progress().setEntryName(entry->name());
        entry->saveLocalRecord(device); // the stored bytes counted as they are copied
        entry->saveDataDescriptor(device);
        // The entry under way is the next one.
        operation.settledHere(m_entries.at(i + 1 < n ? i + 1 : i)->name(), entry->compressedSize64());
    }
    const qint64 centralStart = device->pos();
    for (int i = 0; i < n; ++i)
        m_entries.at(i)->saveCentralRecord(device);
    writeEndRecord(device, centralStart);
    operation.finish();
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
    if (endNeedsZip64(entries, quint64(centralSize), quint64(centralStart))) {
        // 65,535 entries or more, or a directory past the 32-bit fields: the ZIP64 end record
        // holds the values, the end record the markers for those it cannot (APPNOTE 4.4.1.4).
        Zip64EndRecord zip64End;
        zip64End.entriesOnDisk = entries;
        zip64End.totalEntries = entries;
        zip64End.centralSize = static_cast<quint64>(centralSize);
        zip64End.centralOffset = static_cast<quint64>(centralStart);
        Zip64Locator locator;
        locator.endRecordOffset = static_cast<quint64>(device->pos());
        unsigned char records[Zip64EndRecordSize + Zip64LocatorSize];
        zip64End.serialise(records);
        locator.serialise(records + Zip64EndRecordSize);
        writeOrRaise(device, reinterpret_cast<const char*>(records), sizeof records);
    }
    m_endRecord = EndRecord();
    m_endRecord.entriesOnDisk = countField16(entries);
    m_endRecord.totalEntries = countField16(entries);
    m_endRecord.centralSize = static_cast<quint64>(centralSize);
    m_endRecord.centralOffset = static_cast<quint64>(centralStart);
    m_endRecord.commentLength = static_cast<quint16>(encodedComment.size());
    unsigned char record[EndRecordSize];
    m_endRecord.serialise(record);
    writeOrRaise(device, reinterpret_cast<const char*>(record), EndRecordSize);
    writeOrRaise(device, encodedComment.constData(), encodedComment.size());
}

// Written beside the file and renamed over it once whole, keeping its permissions and owner: a
// failure or a kill leaves the old archive as it was, and nothing else behind. Entries that
// read their stored bytes in place from the old file go on reading it: it stays whole, and
// open, after the rename. Only where its bytes may change first are they copied out.
// A stop before the rename leaves the old archive; the last progress call comes after it.
void CJOVZipFile::saveToFile(QString fileName)
{
    ArchiveOperation operation(this);
    std::unique_ptr<NewFile> file = NewFile::replacing(fileName, NewFile::KeepAttributes | NewFile::RefuseReadOnly);
    if (file->oldContentMayChange())
        releaseInPlaceSource(fileName);
    saveToStream(file.get());
    operation.progress().raiseIfCancelled();
    file->commit();
    operation.finish();
}

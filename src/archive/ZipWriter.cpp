// Saving: the optional custom header block, each entry's local record with its stored bytes
// (copied through, never decoded), the central records and the end record, built anew; the
// ZIP64 records where a count, size or offset needs them, and only there.
#include "CJOVZipFile.h"
#include "ArchiveOperation.h"
#include "CentralDirectory.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../staging/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../filesystem/NewFile.h"
#include "../staging/ArchiveSource.h"
#include <QtCore/QFile>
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
    const QByteArray records = endOfDirectory(entries, quint64(centralStart), quint64(centralSize), device->pos(),
                                              encodedComment, &m_endRecord);
    writeOrRaise(device, records.constData(), records.size());
}

// Written beside the file and renamed over it once whole, keeping its permissions and owner: a
// failure or a kill leaves the old archive as it was, and nothing else behind. Entries that
// read their stored bytes in place from the old file go on reading it: it stays whole, and
// open, after the rename. Only where its bytes may change first are they copied out.
// A stop before the rename leaves the old archive; the last progress call comes after it.
void CJOVZipFile::saveToFile(QString fileName)
{
    ArchiveOperation operation(this);
    if (appendInPlace(fileName)) {
        operation.finish();
        return;
    }
    std::unique_ptr<NewFile> file = NewFile::replacing(fileName, NewFile::KeepAttributes | NewFile::RefuseReadOnly);
    if (file->oldContentMayChange())
        releaseInPlaceSource(fileName);
    saveToStream(file.get());
    operation.progress().raiseIfCancelled();
    file->commit();
    operation.finish();
}

// Appending in place, as zip -g and Python's append mode do: the old entries' local headers and
// stored bytes stay where they are, untouched; the new entries are written where the old
// central directory began, then the directory of all of them and the end record. Only when the
// file is the one loaded and unchanged since, its first entries are the loaded ones exactly as
// loaded (read in place, no header value changed) and the bytes in front are too: deletions,
// new content and changed headers take the rewrite by rename.
//
// The old archive survives a failure: the bytes written over (the old directory and what
// followed it) are kept in memory and put back, and the file is cut back to its old length,
// byte for byte as it was. A kill in the middle leaves the old entries whole in front of the new
// ones and no directory that finds them: salvageFromStream (jovzip --salvage) recovers them.
bool CJOVZipFile::appendInPlace(const QString& fileName)
{
    constexpr qint64 LargestTail = 256 << 20; // the old directory kept to put back: more rewrites
    const int loaded = m_loadedEntries;
    const int n = m_entries.count();
    if (!m_inPlaceSource || loaded < 0 || n < loaded || m_loadedCentralAt < 0)
        return false;
    if (m_customHeader != m_loadedHeader || m_leadingBytes != m_loadedLeading)
        return false;
    const ArchiveSource* source = m_inPlaceSource.get();
    for (int i = 0; i < loaded; ++i) {
        const CJOVZipFileEntry* entry = m_entries.at(i);
        if (entry->isDamaged() || entry->inPlaceSource().get() != source)
            return false;
    }
    if (entriesFingerprint(loaded) != m_loadedFingerprint)
        return false;
    if (!source->refersTo(fileName) || source->changed())
        return false;
    for (int i = loaded; i < n; ++i)
        m_entries.at(i)->checkUsable();

    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite))
        return false; // the rewrite says why
    const qint64 oldSize = file.size();
    const qint64 at = m_loadedCentralAt;
    if (oldSize - at > LargestTail || oldSize < at)
        return false;
    QByteArray tail(int(oldSize - at), Qt::Uninitialized);
    if (!file.seek(at) || readFully(&file, tail.data(), tail.size()) != tail.size())
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, &file);

    std::vector<qint64> storedAt;
    try {
        if (!file.seek(at))
            raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, &file);
        // Progress counts what is written: the new entries' stored bytes.
        ArchiveOperation operation(this);
        qint64 storedTotal = 0;
        for (int i = loaded; i < n; ++i)
            storedTotal += m_entries.at(i)->compressedSize64();
        operation.progress().addTotals(storedTotal, n - loaded);
        for (int i = loaded; i < n; ++i) {
            CJOVZipFileEntry* entry = m_entries.at(i);
            if (i == loaded)
                operation.progress().setEntryName(entry->name());
            const qint64 headerAt = file.pos();
            entry->saveLocalRecord(&file); // the stored bytes counted as they are copied
            storedAt.push_back(headerAt + qint64(entry->localHeader().nameLength) + entry->localHeader().extraLength +
                               LocalHeaderSize);
            entry->saveDataDescriptor(&file);
            operation.settledHere(m_entries.at(i + 1 < n ? i + 1 : i)->name(), entry->compressedSize64());
        }
        operation.progress().raiseIfCancelled(); // a stop leaves the old archive
        const qint64 centralStart = file.pos();
        for (int i = 0; i < n; ++i) {
            CJOVZipFileEntry* entry = m_entries.at(i);
            if (i < loaded)
                entry->setLocalHeaderOffset(entry->localHeaderAt());
            entry->saveCentralRecord(&file);
        }
        writeEndRecord(&file, centralStart);
        const qint64 end = file.pos();
        if (!file.flush() || (oldSize > end && !file.resize(end)))
            raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, &file);
        operation.finish();
    } catch (...) {
        // Put back as it was: the old directory where it stood, and the old length (through a
        // descriptor of its own: the failed one may still hold bytes it could not write).
        file.close();
        QFile restore(fileName);
        if (restore.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            if (restore.seek(at))
                writeFully(&restore, tail.constData(), tail.size());
            restore.resize(oldSize);
        }
        throw;
    }
    file.close();
    // The entries go on reading the file in place: their bytes did not move, and the new ones
    // read theirs from there too, so the next append finds them as loaded.
    m_inPlaceSource->acceptOwnWrite();
    for (int i = loaded; i < n; ++i)
        m_entries.at(i)->readStoredBytesFrom(m_inPlaceSource, storedAt[size_t(i - loaded)]);
    m_loadedEntries = n;
    m_loadedCentralAt = m_endRecord.centralOffset;
    m_loadedFingerprint = entriesFingerprint(n);
    return true;
}

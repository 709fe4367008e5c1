// Saving: the optional custom header block, each entry's local record with its stored bytes
// (copied through, never decoded), the central records and the end record, built anew; the
// ZIP64 records where a count, size or offset needs them, and only there.
#include "CJOVZipFile.h"
#include "ArchiveOperation.h"
#include "CentralDirectory.h"
#include "../entry/CJOVZipFileEntry.h"
#include "LoadedDirectory.h"
#include "../staging/ArchiveSource.h"
#include "../format/ExtraField.h"
#include "../format/Zip64ExtraField.h"
#include "../staging/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../filesystem/NewFile.h"
#include "../staging/ArchiveSource.h"
#include <QtCore/QFile>
#include "../format/ZipNames.h"

using namespace jovzip;

namespace {

constexpr int SavedCopyChunk = 32768; // as the entries copy theirs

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
    const auto storedSize = [this](int i) {
        CJOVZipFileEntry* entry = m_entries.object(i);
        return entry ? entry->compressedSize64() : qint64(m_entries.loaded()->header(m_entries.record(i)).compressedSize);
    };
    qint64 storedTotal = 0;
    for (int i = 0; i < n; ++i)
        storedTotal = addCounts(storedTotal, storedSize(i));
    operation.progress().addTotals(storedTotal, n);
    const bool named = operation.reports();
    std::unique_ptr<SourceSliceDevice> slice; // one reader for every loaded record's stored bytes
    for (int i = 0; i < n; ++i) {
        if (i == 0 && named)
            operation.progress().setEntryName(entryName(i));
        // A loaded record goes as its bytes where its entry would write them so; otherwise
        // (and for every other entry) the entry writes itself.
        if (m_entries.object(i) || !saveRecordLocal(device, i, &slice)) {
            CJOVZipFileEntry* entry = entryAt(i);
            entry->saveLocalRecord(device); // the stored bytes counted as they are copied
            entry->saveDataDescriptor(device);
        }
        // The entry under way is the next one.
        operation.settledHere(named ? entryName(i + 1 < n ? i + 1 : i) : QString(), storedSize(i));
    }
    slice.reset();
    const qint64 centralStart = device->pos();
    for (int i = 0; i < n; ++i) {
        if (CJOVZipFileEntry* entry = m_entries.object(i))
            entry->saveCentralRecord(device);
        else
            saveRecordCentral(device, i, m_entries.loaded()->savedOffset(m_entries.record(i)));
    }
    writeEndRecord(device, centralStart);
    operation.finish();
}

bool CJOVZipFile::saveRecordLocal(QIODevice* device, int index, std::unique_ptr<SourceSliceDevice>* slice)
{
    LoadedDirectory& loaded = *m_entries.loaded();
    const int r = m_entries.record(index);
    loaded.checkUsable(r); // as the entry's saveLocalRecord
    LocalHeaderFinding found;
    bool changed = false;
    if (!loaded.readLocalHeader(r, &found, &changed))
        return false;
    const CentralHeader central = loaded.header(r);
    const LocalHeader& local = found.header;
    const qint64 offset = device->pos();
    // What the entry writes as it was loaded: the same name and comment bytes (one UTF-8 flag
    // in both headers), extra fields without ZIP64 (none there, none needed), and stored bytes.
    if ((local.flags & GeneralFlag::Utf8) != (central.flags & GeneralFlag::Utf8) ||
        localNeedsZip64(local.uncompressedSize, local.compressedSize) ||
        centralZip64Fields(central.uncompressedSize, central.compressedSize, quint64(offset)).any() ||
        hasExtraBlock(found.extra, ExtraId::Zip64) || hasExtraBlock(loaded.extra(r), ExtraId::Zip64) ||
        (local.method == Method::Deflate && local.compressedSize == 0))
        return false;
    const QByteArray name = loaded.nameBytes(r);
    QByteArray header(LocalHeaderSize, Qt::Uninitialized);
    local.serialise(reinterpret_cast<unsigned char*>(header.data()));
    header += name;
    header += found.extra;
    writeOrRaise(device, header.constData(), header.size());

    const qint64 stored = qint64(central.compressedSize);
    if (stored > 0) {
        // One device for every record's stored bytes: it reads them as the entry's own does.
        if (!*slice)
            slice->reset(new SourceSliceDevice(loaded.source(), found.storedAt, stored));
        else
            (*slice)->repoint(found.storedAt, stored);
        const BlockCopyResult copied = copyCountedBlocks(device, slice->get(), SavedCopyChunk, stored);
        if (copied.writeError)
            raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, device);
        if (copied.readError || copied.copied != stored) {
            if (loaded.source()->changed())
                raiseError(JOVZIP_ERROR_ARCHIVE_FILE_CHANGED, {loaded.source()->fileName()});
            if (copied.readError)
                raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, slice->get(), {displayName(loaded.name(r))});
            raiseWithReason(JOVZIP_ERROR_STORED_DATA_READ_FAILED, reasonText(Reason::EndedEarly),
                            {displayName(loaded.name(r))});
        }
    }
    if (local.flags & GeneralFlag::DataDescriptor) {
        DataDescriptor descriptor;
        descriptor.crc32 = local.crc32;
        descriptor.compressedSize = local.compressedSize;
        descriptor.uncompressedSize = local.uncompressedSize;
        unsigned char record[DataDescriptorSize];
        descriptor.serialise(record);
        writeOrRaise(device, reinterpret_cast<const char*>(record), DataDescriptorSize);
    }
    loaded.setSavedOffset(r, offset);
    return true;
}

bool CJOVZipFile::recordCentralAsEntry(int index, qint64 offset) const
{
    const LoadedDirectory& loaded = *m_entries.loaded();
    const int r = m_entries.record(index);
    const CentralHeader central = loaded.header(r);
    return loaded.isPlain(r) && loaded.damage(r) == RecordDamage::None &&
           !centralZip64Fields(central.uncompressedSize, central.compressedSize, quint64(offset)).any();
}

void CJOVZipFile::saveRecordCentral(QIODevice* device, int index, qint64 offset)
{
    const LoadedDirectory& loaded = *m_entries.loaded();
    const int r = m_entries.record(index);
    // As the entry writes its loaded central record: its own values, the new offset, one disk.
    CentralHeader written = loaded.header(r);
    written.localHeaderOffset = quint64(offset);
    if (written.diskNumberStart == Zip64Marker16)
        written.diskNumberStart = 0;
    const int length = loaded.recordLength(r);
    QByteArray record(reinterpret_cast<const char*>(loaded.recordBytes(r)), length);
    written.serialise(reinterpret_cast<unsigned char*>(record.data()));
    writeOrRaise(device, record.constData(), record.size());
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
        if (const CJOVZipFileEntry* entry = m_entries.object(i)) {
            if (entry->isDamaged() || entry->inPlaceSource().get() != source)
                return false;
        } else {
            const LoadedDirectory& records = *m_entries.loaded();
            if (records.damage(m_entries.record(i)) != RecordDamage::None || records.source().get() != source)
                return false;
        }
    }
    if (entriesFingerprint(loaded) != m_loadedFingerprint)
        return false;
    if (!source->refersTo(fileName) || source->changed())
        return false;
    for (int i = loaded; i < n; ++i)
        entryAt(i)->checkUsable();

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
            storedTotal = addCounts(storedTotal, entryAt(i)->compressedSize64());
        operation.progress().addTotals(storedTotal, n - loaded);
        for (int i = loaded; i < n; ++i) {
            CJOVZipFileEntry* entry = entryAt(i);
            if (i == loaded)
                operation.progress().setEntryName(entry->name());
            const qint64 headerAt = file.pos();
            entry->saveLocalRecord(&file); // the stored bytes counted as they are copied
            storedAt.push_back(headerAt + qint64(entry->localHeader().nameLength) + entry->localHeader().extraLength +
                               LocalHeaderSize);
            entry->saveDataDescriptor(&file);
            operation.settledHere(entryName(i + 1 < n ? i + 1 : i), entry->compressedSize64());
        }
        operation.progress().raiseIfCancelled(); // a stop leaves the old archive
        const qint64 centralStart = file.pos();
        for (int i = 0; i < n; ++i) {
            // A loaded record goes as its bytes where its entry would write them so.
            if (i < loaded && !m_entries.object(i)) {
                const qint64 headerAt = m_entries.loaded()->localHeaderAt(m_entries.record(i));
                if (recordCentralAsEntry(i, headerAt)) {
                    saveRecordCentral(&file, i, headerAt);
                    continue;
                }
            }
            CJOVZipFileEntry* entry = entryAt(i);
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
        entryAt(i)->readStoredBytesFrom(m_inPlaceSource, storedAt[size_t(i - loaded)]);
    m_loadedEntries = n;
    m_loadedCentralAt = m_endRecord.centralOffset;
    m_loadedFingerprint = entriesFingerprint(n);
    return true;
}

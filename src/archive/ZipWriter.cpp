// Saving: the optional custom header block, each entry's local record with its stored bytes
// (copied through, never decoded), the central records and the end record, built anew; the
// ZIP64 records where a count, size or offset needs them, and only there.
#include "CJOVZipFile.h"
#include "ArchiveOperation.h"
#include "../entry/CJOVZipFileEntry.h"
#include "LoadedDirectory.h"
#include "../staging/ArchiveSource.h"
#include "../format/ExtraField.h"
#include "../format/Zip64ExtraField.h"
#include "../staging/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../filesystem/NewFile.h"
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
        storedTotal += storedSize(i);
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
            saveRecordCentral(device, i);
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

void CJOVZipFile::saveRecordCentral(QIODevice* device, int index)
{
    const LoadedDirectory& loaded = *m_entries.loaded();
    const int r = m_entries.record(index);
    // As the entry writes its loaded central record: its own values, the new offset, one disk.
    CentralHeader written = loaded.header(r);
    written.localHeaderOffset = quint64(loaded.savedOffset(r));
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

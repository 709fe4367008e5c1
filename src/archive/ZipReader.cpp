// Loading reads by the index, as every other zip reader does: the end record found from the
// device's end leads to the central directory, whose records are the archive's entries in
// their order; each entry's stored bytes are taken at the offset its record gives, after its
// local header there was read and compared. Local headers the directory does not list are not
// entries, and stored data is never searched for signatures. Nothing is decoded.
//
// Recovery (salvageFromStream) walks the device forward instead: the custom header block or
// any leading bytes, then every local header with its stored bytes, as long as they can be
// read. Signatures are searched in buffered blocks with the same results as a byte-by-byte walk.
#include "CJOVZipFile.h"
#include "../entry/GuardedZipFileEntry.h"
#include "ArchiveOperation.h"
#include "CentralDirectory.h"
#include "ForwardReader.h"
#include "LoadedDirectory.h"
#include "../staging/SourceWindow.h"
#include "../entry/LoadedRecords.h"
#include "../staging/ArchiveSource.h"
#include "../staging/RegularFileOpen.h"
#include "../staging/SequentialSpool.h"
#include "../staging/StagingDevice.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace jovzip;

namespace {

enum class Scan { Found, Stopped, End };

constexpr qint64 MaxCustomHeader = 0x7FFFFFF0; // the leading bytes are kept in one QByteArray

// Looks for wanted (or stop) from the device's position. Found: the device stands just after
// wanted. Stopped: at stop. End: at the end of the device, as a 4-byte read that comes up
// short leaves it. Blocks grow from a few bytes, since records usually follow each other.
Scan scanFor(QIODevice* device, quint32 wanted, bool hasStop, quint32 stop)
{
    constexpr qint64 LargestBlock = 65536;
    unsigned char first[4];
    std::unique_ptr<unsigned char[]> large; // only for runs of other bytes, not zeroed
    qint64 base = device->pos();
    qint64 blockSize = 4;
    const unsigned char w0 = static_cast<unsigned char>(wanted);
    const unsigned char s0 = static_cast<unsigned char>(stop);
    for (;;) {
        unsigned char* p = first;
        if (blockSize > 4) {
            if (!large)
                large.reset(new unsigned char[LargestBlock]);
            p = large.get();
        }
        const qint64 n = device->read(reinterpret_cast<char*>(p), blockSize);
        if (n < 4)
            return Scan::End;
        for (qint64 k = 0; k + 4 <= n; ++k) {
            if (p[k] != w0 && (!hasStop || p[k] != s0))
                continue;
            const quint32 v = get32(p + k);
            if (v == wanted) {
                // Usually the signature is the 4 bytes just read: a seek to where the device
                // already is would still cost a system call on a file.
                if (k + 4 != n)
                    device->seek(base + k + 4);
                return Scan::Found;
            }
            if (hasStop && v == stop) {
                device->seek(base + k);
                return Scan::Stopped;
            }
        }
        base += n - 3;
        device->seek(base);
        blockSize = qMin<qint64>(blockSize * 16, LargestBlock);
    }
}


// What a streamed entry's central record says its data descriptor holds.
using CentralSizes = DataDescriptor;

CentralSizes sizesOf(const CentralEntryRecord& record)
{
    CentralSizes sizes;
    sizes.crc32 = record.header.crc32;
    sizes.compressedSize = record.header.compressedSize;
    sizes.uncompressedSize = record.header.uncompressedSize;
    return sizes;
}

// For recovery: the central records that can still be read, by the position of their local
// header. Empty when the index is damaged or missing.
QHash<qint64, CentralEntryRecord> readableIndex(QIODevice* device, qint64 start, CentralDirectoryLocation* where)
{
    QHash<qint64, CentralEntryRecord> byOffset;
    try {
        if (locateCentralDirectory(device, start, where) == CentralSearch::Found) {
            for (CentralEntryRecord& record : readCentralDirectory(device, *where))
                byOffset.insert(record.localHeaderAt, std::move(record));
        } else {
            where->endRecordAt = -1;
        }
    } catch (const JOVException&) {
        byOffset.clear();
        where->endRecordAt = -1;
    }
    device->seek(start);
    return byOffset;
}

// After a streamed entry's data: its descriptor, with signature or without, its sizes 4 bytes
// each (16 or 12 bytes) or 8 (24 or 20: ZIP64, APPNOTE 4.3.9.2). Taken only when its values are
// the entry's own, so no following record is swallowed; the form a ZIP64 field in the local
// header promises is tried first, then the other, since writers do not all keep the rule.
void consumeDescriptor(QIODevice* device, const CentralSizes& sizes, bool zip64First)
{
    unsigned char d[Zip64DataDescriptorSize];
    const qint64 start = device->pos();
    const qint64 got = readFully(device, reinterpret_cast<char*>(d), Zip64DataDescriptorSize);
    const bool signature = got >= 4 && get32(d) == DataDescriptorSignature;
    const auto takes = [&](bool zip64, bool withSignature) {
        const int size = (zip64 ? 20 : 12) + (withSignature ? 4 : 0);
        if (got < size || (withSignature && !signature))
            return false;
        const unsigned char* values = d + (withSignature ? 4 : 0);
        if (!((zip64 ? DataDescriptor::parse64(values) : DataDescriptor::parse(values)) == sizes))
            return false;
        device->seek(start + size);
        return true;
    };
    for (const bool zip64 : {zip64First, !zip64First})
        if (takes(zip64, true) || takes(zip64, false))
            return;
    device->seek(start);
}
} // namespace

bool CJOVZipFile::scanForSignature(QIODevice* device, quint32 wanted, quint32 stop)
{
    return scanFor(device, wanted, true, stop) == Scan::Found;
}

bool CJOVZipFile::readCustomHeaderBlock(QIODevice* device)
{
    const qint64 start = device->pos();
    try {
        unsigned char head[4];
        if (readFully(device, reinterpret_cast<char*>(head), 4) < 4)
            return false;
        if (get32(head) != CustomHeaderMagic) {
            device->seek(start);
            return false;
        }
        if (readFully(device, reinterpret_cast<char*>(head), 4) < 4)
            return false;
        const qint32 n = static_cast<qint32>(get32(head));
        // A negative length, or one that runs to or past the end, is no block of ours.
        if (n < 0 || device->pos() + n >= device->size())
            return false;
        m_customHeader.resize(n);
        if (readFully(device, m_customHeader.data(), n) != n) {
            m_customHeader.clear();
            return false;
        }
        return true;
    } catch (...) {
        device->seek(start);
        throw;
    }
}

bool CJOVZipFile::captureLeadingBytes(QIODevice* device)
{
    const qint64 start = device->pos();
    if (scanFor(device, LocalHeaderSignature, false, 0) != Scan::Found)
        return false;
    const qint64 signatureAt = device->pos() - 4;
    device->seek(start);
    const qint64 leading = signatureAt - start;
    if (leading > MaxCustomHeader)
        raiseError(JOVZIP_ERROR_FIELD_TOO_LONG,
                   {describeField(ZipField::CustomHeader), QString::number(leading), QString::number(MaxCustomHeader)});
    m_customHeader.resize(static_cast<int>(leading));
    if (readFully(device, m_customHeader.data(), leading) != leading)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    return true;
}

void CJOVZipFile::readEndRecord(QIODevice* device)
{
    device->seek(device->pos() - 4);
    unsigned char record[EndRecordSize];
    if (readFully(device, reinterpret_cast<char*>(record), EndRecordSize) != EndRecordSize)
        return; // cut off inside the end record: nothing of it is taken
    m_endRecord = EndRecord::parse(record);
    const int length = m_endRecord.commentLength;
    QByteArray bytes(length, Qt::Uninitialized);
    bytes.resize(static_cast<int>(qMax<qint64>(0, readFully(device, bytes.data(), length))));
    m_comment = decodeEntryText(bytes, false);
    m_loadedCommentBytes = bytes;
    m_loadedComment = m_comment;
    m_hasLoadedComment = true;
}

void CJOVZipFile::resetForLoad(QIODevice* device)
{
    m_loadedEntries = -1;
    m_loadedRecords = 0;
    m_madePrints.clear();
    m_madePrints.shrink_to_fit();
    if (m_inPlaceSource && device != &m_inPlaceSource->file())
        m_inPlaceSource.reset(); // loading anything else ends reading in place
    clear();
    m_customHeader.clear();
    m_leadingBytes = false;
    invalidateNameIndex();
}

void CJOVZipFile::takeArchiveComment(const CentralDirectoryLocation& where)
{
    m_endRecord = where.end;
    m_loadedCommentBytes = where.comment;
    m_comment = decodeEntryText(where.comment, false);
    m_loadedComment = m_comment;
    m_hasLoadedComment = true;
}

// The bytes in front of the first record: a custom header block of ours when they are exactly
// one, otherwise leading bytes of someone else's (a stub, a script), kept as they are.
void CJOVZipFile::takeLeadingBytes(QIODevice* device, qint64 start, qint64 firstRecord)
{
    const qint64 leading = firstRecord - start;
    if (leading <= 0)
        return;
    if (leading > MaxCustomHeader)
        raiseError(JOVZIP_ERROR_FIELD_TOO_LONG,
                   {describeField(ZipField::CustomHeader), QString::number(leading), QString::number(MaxCustomHeader)});
    QByteArray bytes(static_cast<int>(leading), Qt::Uninitialized);
    if (!device->seek(start) || readFully(device, bytes.data(), leading) != leading)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (leading >= 8 && get32(p) == CustomHeaderMagic && qint64(qint32(get32(p + 4))) == leading - 8) {
        m_customHeader = bytes.mid(8);
        m_leadingBytes = false;
    } else {
        m_customHeader = bytes;
        m_leadingBytes = true;
    }
}

void CJOVZipFile::loadFromStream(QIODevice* device)
{
    ArchiveOperation operation(this);
    if (!device || !device->isReadable())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_READABLE);
    if (device->isSequential()) {
        // The index comes last: the stream is kept whole first, then read like a file.
        const std::unique_ptr<QIODevice> spooled = spoolSequential(device);
        loadFromStream(spooled.get());
        operation.finish();
        return;
    }
    resetForLoad(device);
    try {
        loadIndexed(device);
    } catch (...) {
        // A failed load leaves an empty archive, not a part of the damaged one.
        clear();
        m_customHeader.clear();
        m_leadingBytes = false;
        throw;
    }
    operation.finish();
}

void CJOVZipFile::loadIndexed(QIODevice* device)
{
    const qint64 start = device->pos();
    CentralDirectoryLocation where;
    if (locateCentralDirectory(device, start, &where) == CentralSearch::NoEndRecord) {
        // Records of a zip archive cut before its end record, or no archive at all.
        device->seek(start);
        if (scanFor(device, LocalHeaderSignature, true, CentralHeaderSignature) != Scan::End)
            raiseError(JOVZIP_ERROR_ARCHIVE_TRUNCATED);
        raiseError(JOVZIP_ERROR_ILLEGAL_FORMAT);
    }
    // Read in place, the directory is kept as it was read and entries are made when asked for.
    if (const std::shared_ptr<ArchiveSource> source = inPlaceSourceFor(device)) {
        if (where.centralSize <= quint64(LoadedDirectory::LargestBlock)) {
            loadKeepingRecords(device, where, start, source);
            return;
        }
    }
    // Entries are made as their central records are read, so no list of all the records is
    // held beside them. The local headers are then read in the order they stand in the
    // archive, so a file is read front to back once, and an entry that claims bytes another
    // has claimed is refused before its own are taken (an overlapping-entry bomb costs no more
    // than the archive's size).
    // Room for the entries the directory can hold in this device, however many the end record
    // claims and however large it says the directory is.
    const quint64 room = qMin<quint64>(where.centralSize, quint64(qMax<qint64>(0, device->size()))) / CentralImageSize;
    m_entries.reserve(size_t(qMin<quint64>(where.entryCount, room)));
    readCentralRecords(device, where, [this](CentralEntryRecord& record) {
        CJOVZipFileEntry* entry = new GuardedZipFileEntry(this);
        m_entries.append(entry); // the list's reference, before anything can fail
        entry->takeIndexedRecord(record);
    });
    // Writers list the entries in the order they stand, mostly: then no order needs to be made.
    const int count = m_entries.count();
    const auto before = [this](int a, int b) {
        return m_entries.object(a)->localHeaderAt() < m_entries.object(b)->localHeaderAt();
    };
    bool ordered = true;
    for (int i = 1; i < count && ordered; ++i)
        ordered = !before(i, i - 1);
    std::vector<int> byOffset;
    if (!ordered) {
        byOffset.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            byOffset[size_t(i)] = i;
        std::stable_sort(byOffset.begin(), byOffset.end(), before);
    }

    // Progress: the stored bytes copied out of a device (none for a file read in place), and
    // every entry.
    const bool inPlace = inPlaceSourceFor(device) != nullptr;
    if (m_operation) {
        qint64 stored = 0;
        for (int i = 0; i < count && !inPlace; ++i)
            stored = addCounts(stored, m_entries.object(i)->compressedSize64());
        m_operation->progress().addTotals(stored, count);
    }
    // The name reported is the entry under way: the next one.
    const auto settled = [&](int k) {
        if (!m_operation)
            return;
        CJOVZipFileEntry* next = m_entries.object(ordered ? qMin(k + 1, count - 1) : byOffset[size_t(qMin(k + 1, count - 1))]);
        CJOVZipFileEntry* entry = m_entries.object(ordered ? k : byOffset[size_t(k)]);
        m_operation->settledHere(next->name(), inPlace ? 0 : entry->compressedSize64());
    };
    if (m_operation && count > 0)
        m_operation->progress().setEntryName(m_entries.object(ordered ? 0 : byOffset[0])->name());

    const qint64 deviceSize = device->size();
    qint64 firstRecord = where.centralAt;
    qint64 reach = -1;                      // the furthest end of stored bytes so far
    CJOVZipFileEntry* reacher = nullptr;       // and whose they are
    for (int k = 0; k < count; ++k) {
        CJOVZipFileEntry* entry = m_entries.object(ordered ? k : byOffset[size_t(k)]);
        entry->loadIndexedLocalHeader(device, deviceSize);
        const qint64 begin = entry->localHeaderAt();
        if (begin < 0) {
            settled(k);
            continue; // no local header there: damaged, raises when used
        }
        // A damaged entry's sizes are not to be trusted: only its header counts.
        const qint64 end = entry->isDamaged() ? begin + LocalHeaderSize : entry->storedBytesEnd();
        if (reacher && begin < reach)
            raiseError(JOVZIP_ERROR_OVERLAPPING_ENTRIES, {displayName(reacher->name()), displayName(entry->name())});
        if (end > where.centralAt && begin < where.endRecordAt)
            raiseError(JOVZIP_ERROR_OVERLAPPING_ENTRIES,
                       {displayName(entry->name()), describeField(ZipField::CentralDirectory)});
        if (end > reach) {
            reach = end;
            reacher = entry;
        }
        firstRecord = qMin(firstRecord, begin);
        entry->loadIndexedStoredBytes(device, deviceSize);
        settled(k);
    }
    takeLeadingBytes(device, start, firstRecord);

    takeArchiveComment(where);
    invalidateNameIndex(); // the central records carry the names that count
    device->seek(where.archiveEnd);
    if (m_inPlaceSource && device == &m_inPlaceSource->file())
        rememberLoaded(where.centralAt);
}

void CJOVZipFile::rememberLoaded(qint64 centralAt)
{
    m_loadedEntries = m_entries.count();
    m_loadedRecords = m_entries.loaded() ? m_entries.loaded()->count() : 0;
    m_loadedCentralAt = centralAt;
    m_loadedFingerprint = entriesFingerprint(m_loadedEntries);
    m_loadedHeader = m_customHeader;
    m_loadedLeading = m_leadingBytes;
}

quint64 CJOVZipFile::entriesFingerprint(int n) const
{
    quint64 h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < n; ++i)
        h = (h ^ placeFingerprint(i)) * 0x100000001b3ull + quint64(i);
    return h;
}

quint64 CJOVZipFile::placeFingerprint(int index) const
{
    constexpr quint64 AsLoaded = 0x2545F4914F6CDD1Dull;
    if (const CJOVZipFileEntry* entry = m_entries.object(index)) {
        const quint64 own = entry->localFingerprint();
        const bool made = size_t(index) < m_madePrints.size() && m_madePrints[size_t(index)] == own;
        return made ? AsLoaded : own;
    }
    const int record = m_entries.record(index);
    return record == index ? AsLoaded : AsLoaded ^ ((quint64(record) + 1) * 0x9E3779B97F4A7C15ull);
}

void CJOVZipFile::loadKeepingRecords(QIODevice* device, const CentralDirectoryLocation& where, qint64 start,
                                     const std::shared_ptr<ArchiveSource>& source)
{
    const qint64 deviceSize = device->size();
    const auto loaded = std::make_shared<LoadedDirectory>(source, deviceSize);
    loaded->setOffsetShift(where.offsetShift);
    // Room for the records the directory can hold, however many the end record claims.
    loaded->reserve(size_t(qMin<quint64>(where.entryCount, where.centralSize / CentralImageSize)));
    CentralDirectoryBlock block = readCentralBlock(device, where,
                                          [&](qint64 at, const CentralHeader&, qint64) { loaded->addRecord(at); });
    loaded->takeBlock(std::move(block.bytes));
    const int count = loaded->count();

    // The local headers in the order they stand, as the entries' own loading reads them.
    const auto before = [&loaded](int a, int b) { return loaded->localHeaderAt(a) < loaded->localHeaderAt(b); };
    bool ordered = true;
    for (int i = 1; i < count && ordered; ++i)
        ordered = !before(i, i - 1);
    std::vector<int> byOffset;
    if (!ordered) {
        byOffset.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            byOffset[size_t(i)] = i;
        std::stable_sort(byOffset.begin(), byOffset.end(), before);
    }
    const auto recordAt = [&](int k) { return ordered ? k : byOffset[size_t(k)]; };

    // Progress: every entry (no stored bytes are copied); the name is the entry under way.
    const bool named = m_operation && m_operation->reports();
    if (m_operation)
        m_operation->progress().addTotals(0, count);
    const auto settled = [&](int k) {
        if (m_operation)
            m_operation->settledHere(named ? loaded->name(recordAt(qMin(k + 1, count - 1))) : QString(), 0);
    };
    if (named && count > 0)
        m_operation->progress().setEntryName(loaded->name(recordAt(0)));

    SourceWindow window(source.get());
    qint64 firstRecord = where.centralAt;
    qint64 reach = -1;  // the furthest end of stored bytes so far
    int reacher = -1;   // and whose they are
    for (int k = 0; k < count; ++k) {
        const int r = recordAt(k);
        const qint64 begin = loaded->localHeaderAt(r);
        LocalHeaderFinding found;
        const unsigned char* image = begin >= 0 && begin <= deviceSize - LocalHeaderSize
                                         ? window.bytesAt(begin, LocalHeaderSize)
                                         : nullptr;
        if (!image || get32(image) != LocalHeaderSignature) {
            loaded->setLocalFinding(r, found, false);
            settled(k);
            continue; // no local header there: damaged, raises when used
        }
        const qint64 length =
            LocalHeaderSize + qint64(get16(image + 4 + Local::NameLength)) + get16(image + 4 + Local::ExtraLength);
        const unsigned char* bytes = window.bytesAt(begin, length);
        if (!bytes || !loaded->examineLocalHeader(r, bytes, length, &found))
            raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {QString::number(begin)});
        loaded->setLocalFinding(r, found, true);
        const quint64 compressed = loaded->header(r).compressedSize;
        if (found.damage == RecordDamage::None && compressed > quint64(qMax<qint64>(0, deviceSize - found.storedAt)))
            raiseTruncatedStoredData(loaded->name(r), qMax<qint64>(0, deviceSize - found.storedAt), qint64(compressed));
        // A damaged entry's sizes are not to be trusted: only its header counts.
        const qint64 end = found.damage != RecordDamage::None ? begin + LocalHeaderSize : found.storedAt + qint64(compressed);
        if (reacher >= 0 && begin < reach)
            raiseError(JOVZIP_ERROR_OVERLAPPING_ENTRIES, {displayName(loaded->name(reacher)), displayName(loaded->name(r))});
        if (end > where.centralAt && begin < where.endRecordAt)
            raiseError(JOVZIP_ERROR_OVERLAPPING_ENTRIES,
                       {displayName(loaded->name(r)), describeField(ZipField::CentralDirectory)});
        if (end > reach) {
            reach = end;
            reacher = r;
        }
        firstRecord = qMin(firstRecord, begin);
        settled(k);
    }
    takeLeadingBytes(device, start, firstRecord);

    m_entries.takeRecords(loaded, count);
    takeArchiveComment(where);
    invalidateNameIndex(); // built from the records when first asked
    device->seek(where.archiveEnd);
    if (m_inPlaceSource && device == &m_inPlaceSource->file())
        rememberLoaded(where.centralAt);
}

int CJOVZipFile::salvageFromStream(QIODevice* device)
{
    if (!device || !device->isReadable())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_READABLE);
    if (device->isSequential()) {
        const std::unique_ptr<QIODevice> spooled = spoolSequential(device);
        return salvageFromStream(spooled.get());
    }
    resetForLoad(device);
    const qint64 start = device->pos();
    CentralDirectoryLocation where;
    const QHash<qint64, CentralEntryRecord> central = readableIndex(device, start, &where);

    if (readCustomHeaderBlock(device)) {
        m_leadingBytes = false;
    } else if (captureLeadingBytes(device)) {
        m_leadingBytes = !m_customHeader.isEmpty();
    } else {
        raiseError(JOVZIP_ERROR_ILLEGAL_FORMAT);
    }

    // Every entry whose local header and stored bytes can be read, up to the first that cannot.
    while (scanForSignature(device, LocalHeaderSignature, CentralHeaderSignature)) {
        if (m_entries.count() == std::numeric_limits<int>::max())
            raiseError(JOVZIP_ERROR_TOO_MANY_ENTRIES, {QString::number(std::numeric_limits<int>::max())});
        const qint64 headerPos = device->pos() - 4;
        KComPtr<IJOVZipFileEntry> holder(new GuardedZipFileEntry(this, QString(), 0, 0.0, QString(), Method::Deflate, false));
        CJOVZipFileEntry* entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(holder));
        const auto found = central.constFind(headerPos);
        const CentralEntryRecord* record = found == central.constEnd() ? nullptr : &found.value();
        try {
            entry->loadLocalRecord(device);
            // Written to a pipe, an entry's sizes and CRC-32 follow its data; some writers also
            // leave only the CRC-32 out of the local header. Its central record has them all.
            const bool deferred = (entry->flags() & GeneralFlag::DataDescriptor) &&
                                  (entry->compressedSize64() == 0 || entry->crc32() == 0);
            const CentralSizes sizes = record ? sizesOf(*record) : CentralSizes();
            if (deferred && entry->compressedSize64() == 0) {
                // Without its record, a stream that says where it ends is decoded to its end,
                // where its descriptor stands (as the forward reader finds it).
                CentralSizes found = sizes;
                if (!record && !findStreamedSizes(device, entry, this, &found))
                    raiseError(JOVZIP_ERROR_SIZES_NOT_FOUND, {displayName(entry->name())});
                entry->takeStreamedData(device, found);
                consumeDescriptor(device, found, entry->hasLocalZip64Field());
            } else if (deferred && record && sizes.compressedSize == quint64(entry->compressedSize64())) {
                entry->takeCentralSizes(sizes);
                consumeDescriptor(device, sizes, entry->hasLocalZip64Field());
            } else {
                entry->loadDataDescriptor(device);
            }
            if (record)
                entry->applyCentralEntryRecord(*record);
        } catch (const JOVException&) {
            break; // the walk ends at the first entry that cannot be recovered
        }
        m_entries.append(entry);
    }
    invalidateNameIndex();

    if (where.endRecordAt >= 0) {
        takeArchiveComment(where);
        device->seek(where.archiveEnd);
    } else if (scanFor(device, EndRecordSignature, false, 0) == Scan::Found) {
        readEndRecord(device);
    }
    return count();
}

void CJOVZipFile::loadInPlace(const QString& fileName)
{
    const std::shared_ptr<ArchiveSource> source = ArchiveSource::open(fileName);
    m_inPlaceSource = source;
    try {
        loadFromStream(&source->file());
    } catch (...) {
        m_inPlaceSource.reset(); // nothing points into it: the file is closed
        throw;
    }
}

std::shared_ptr<ArchiveSource> CJOVZipFile::inPlaceSourceFor(const QIODevice* device)
{
    return m_inPlaceSource && device == &m_inPlaceSource->file() ? m_inPlaceSource : nullptr;
}

void CJOVZipFile::releaseInPlaceSource(const QString& path)
{
    // Entries loaded from an earlier file and still held by a caller may read it too: each
    // file is asked once.
    QHash<const ArchiveSource*, bool> named;
    const auto refers = [&](const ArchiveSource* source) {
        auto found = named.find(source);
        if (found == named.end())
            found = named.insert(source, source->refersTo(path));
        return found.value();
    };
    // Loaded records reading that file become entries, which copy their bytes out below.
    if (m_entries.hasRecords() && refers(m_entries.loaded()->source().get()))
        materialiseRecordsOf(m_entries.loaded()->source().get());
    const auto copyOut = [&](CJOVZipFileEntry* entry) {
        const ArchiveSource* source = entry->inPlaceSource().get();
        if (source && refers(source))
            entry->materialiseStoredBytes();
    };
    for (int i = 0, n = m_entries.count(); i < n; ++i)
        if (CJOVZipFileEntry* entry = m_entries.object(i))
            copyOut(entry);
    {
        // Held entries count too; none may be unregistering (released on another thread) meanwhile.
        const std::lock_guard<std::mutex> guard(m_link->mutex());
        for (CJOVZipFileEntry* entry : m_outside)
            copyOut(entry);
    }
    if (m_inPlaceSource && refers(m_inPlaceSource.get()))
        m_inPlaceSource.reset();
}

void CJOVZipFile::materialiseRecordsOf(const ArchiveSource* source)
{
    if (!m_entries.hasRecords() || m_entries.loaded()->source().get() != source)
        return;
    for (int i = 0, n = m_entries.count(); i < n; ++i)
        if (!m_entries.object(i))
            materialise(i);
}

// Stored bytes stay in the file until they are used; see ArchiveSource.h.
void CJOVZipFile::loadFromFile(QString fileName)
{
    ArchiveOperation operation(this);
    loadInPlace(fileName);
    operation.finish();
}

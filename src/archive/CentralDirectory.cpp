#include "CentralDirectory.h"
#include "../staging/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/Zip64ExtraField.h"
#include "../format/ZipLimits.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>
#include <limits>
#include <memory>

namespace jovzip {

namespace {

constexpr quint32 DigitalSignatureSignature = 0x05054b50;
constexpr qint64 LargestEndComment = 0xFFFF;

// What is wrong with a central directory, for JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED.
const char* const OutsideText =
    QT_TRANSLATE_NOOP("JOVZip", "the end record places it outside the archive (offset %1, size %2)");
const char* const NoRecordText =
    QT_TRANSLATE_NOOP("JOVZip", "no central record stands at %1, where the end record places it");
const char* const NoZip64EndText =
    QT_TRANSLATE_NOOP("JOVZip", "the ZIP64 end record is not where its locator says");
const char* const RecordCutText = QT_TRANSLATE_NOOP("JOVZip", "the central record at %1 is cut short");
const char* const Zip64FieldText =
    QT_TRANSLATE_NOOP("JOVZip", "the ZIP64 field of the central record at %1 is cut short or holds an impossible value");
const char* const CountText =
    QT_TRANSLATE_NOOP("JOVZip", "the end record counts %1 entries, the central directory holds %2");

[[noreturn]] void raiseDamaged(const QString& what)
{
    raiseError(JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED, {what});
}

bool readAt(QIODevice* device, qint64 at, unsigned char* out, qint64 length)
{
    return device->seek(at) && readFully(device, reinterpret_cast<char*>(out), length) == length;
}

// Whether the end record at endAt leads to a central directory; fills location when it does,
// *why when it does not.
bool tryEndRecord(QIODevice* device, qint64 start, qint64 endAt, const EndRecord& end,
                  CentralDirectoryLocation* location, QString* why)
{
    quint64 size = end.centralSize;
    quint64 offset = end.centralOffset;
    quint64 count = end.totalEntries;
    qint64 centralEnd = endAt;
    bool zip64 = false;

    unsigned char locator[Zip64LocatorSize];
    if (endAt - Zip64LocatorSize >= start && readAt(device, endAt - Zip64LocatorSize, locator, Zip64LocatorSize) &&
        get32(locator) == Zip64LocatorSignature) {
        const qint64 locatorAt = endAt - Zip64LocatorSize;
        const quint64 recorded = Zip64Locator::parse(locator).endRecordOffset;
        // Where the locator says, or right before the locator when leading bytes were not counted.
        const qint64 places[2] = {recorded <= quint64(locatorAt) ? qint64(recorded) : -1,
                                  locatorAt - Zip64EndRecordSize};
        unsigned char record[Zip64EndRecordSize];
        qint64 found = -1;
        for (const qint64 at : places) {
            if (at >= start && at + Zip64EndRecordSize <= locatorAt && readAt(device, at, record, Zip64EndRecordSize) &&
                get32(record) == Zip64EndRecordSignature) {
                found = at;
                break;
            }
        }
        if (found < 0) {
            *why = getJOVi18nStr(NoZip64EndText);
            return false;
        }
        const Zip64EndRecord zip64End = Zip64EndRecord::parse(record);
        count = zip64End.totalEntries;
        size = zip64End.centralSize;
        offset = zip64End.centralOffset;
        centralEnd = found;
        zip64 = true;
    }

    // The directory ends where the next record begins; offsets short of that by a fixed amount
    // come from a writer that did not count leading bytes (a self-extractor stub) and are shifted.
    const quint64 available = quint64(centralEnd - start);
    if (size > available || offset > quint64(centralEnd) - size) {
        *why = getJOVi18nStr(OutsideText).arg(offset).arg(size);
        return false;
    }
    const qint64 centralAt = centralEnd - qint64(size);
    unsigned char signature[4];
    if (size > 0 && (!readAt(device, centralAt, signature, 4) || get32(signature) != CentralHeaderSignature)) {
        *why = getJOVi18nStr(NoRecordText).arg(centralAt);
        return false;
    }
    location->endRecordAt = endAt;
    location->centralAt = centralAt;
    location->centralEnd = centralEnd;
    location->centralSize = size;
    location->entryCount = count;
    location->zip64 = zip64;
    location->offsetShift = centralAt - qint64(offset);
    location->end = end;
    return true;
}

// Values marked 0xFFFFFFFF are in the ZIP64 field; from there they are 64-bit, and checked
// against the device only when used: an offset or size past its end makes that entry damaged or
// truncated, nothing is allocated from them. Returns where the local header is (-1: nowhere), and
// counts the record in held.
qint64 takeRecordValues(CentralHeader* header, const QByteArray& extra, qint64 at, const CentralDirectoryLocation& location,
                        quint64* held)
{
    if (readCentralZip64(header, extra) == Zip64Read::Damaged)
        raiseDamaged(getJOVi18nStr(Zip64FieldText).arg(at));
    // An entry list counts in int.
    if (*held == quint64(std::numeric_limits<int>::max()))
        raiseError(JOVZIP_ERROR_TOO_MANY_ENTRIES, {QString::number(std::numeric_limits<int>::max())});
    ++*held;
    const quint64 recorded = header->localHeaderOffset;
    return recorded <= quint64(std::numeric_limits<qint64>::max() - location.offsetShift)
               ? qint64(recorded) + location.offsetShift
               : -1; // no local header can be there
}

// Without ZIP64 the counts hold their low 16 bits (writers of more entries still walk by size).
void checkRecordCount(const CentralDirectoryLocation& location, quint64 held)
{
    const bool agrees = location.zip64 ? held == location.entryCount : (held & 0xFFFF) == (location.entryCount & 0xFFFF);
    if (!agrees)
        raiseDamaged(getJOVi18nStr(CountText).arg(location.entryCount).arg(held));
}

} // namespace

CentralSearch locateCentralDirectory(QIODevice* device, qint64 start, CentralDirectoryLocation* location)
{
    const qint64 deviceSize = device->size();
    const qint64 tail = qMin<qint64>(deviceSize - start, EndRecordSize + LargestEndComment);
    if (tail < EndRecordSize)
        return CentralSearch::NoEndRecord;
    const qint64 tailAt = deviceSize - tail;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(tail)]);
    if (!device->seek(tailAt) || readFully(device, reinterpret_cast<char*>(buffer.get()), tail) != tail)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);

    QString firstReason;
    bool sawEndRecord = false;
    for (qint64 k = tail - EndRecordSize; k >= 0; --k) {
        const unsigned char* p = buffer.get() + k;
        if (p[0] != 0x50 || get32(p) != EndRecordSignature)
            continue;
        const EndRecord end = EndRecord::parse(p);
        // Split archives are not read: a record of another disk is no end record of this one.
        if (end.diskNumber != end.centralDisk && end.diskNumber != 0xFFFF)
            continue;
        sawEndRecord = true;
        QString why;
        if (tryEndRecord(device, start, tailAt + k, end, location, &why)) {
            // A comment that claims more bytes than follow is cut to what is there.
            const qint64 present = qMin<qint64>(end.commentLength, tail - k - EndRecordSize);
            location->comment = QByteArray(reinterpret_cast<const char*>(p) + EndRecordSize, int(present));
            location->archiveEnd = tailAt + k + EndRecordSize + present;
            return CentralSearch::Found;
        }
        if (firstReason.isEmpty())
            firstReason = why;
    }
    if (sawEndRecord)
        raiseDamaged(firstReason);
    return CentralSearch::NoEndRecord;
}

std::vector<CentralEntryRecord> readCentralDirectory(QIODevice* device, const CentralDirectoryLocation& location)
{
    std::vector<CentralEntryRecord> records;
    readCentralRecords(device, location, [&records](CentralEntryRecord& record) { records.push_back(std::move(record)); });
    return records;
}

void readCentralRecords(QIODevice* device, const CentralDirectoryLocation& location,
                        const std::function<void(CentralEntryRecord& record)>& take)
{
    // Read in large blocks and taken apart in memory: a record costs no reads of its own.
    constexpr qint64 Block = 256 << 10;
    quint64 held = 0;
    const qint64 end = location.centralAt + qint64(location.centralSize);
    if (location.centralSize > 0 && !device->seek(location.centralAt))
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    QByteArray window;  // the directory's bytes from windowAt on, as far as read
    qint64 windowAt = location.centralAt;
    qint64 read = location.centralAt;
    int k = 0;          // the next record's place in window
    // Makes n bytes from the next record on available; false when the directory ends first.
    const auto have = [&](qint64 n) {
        while (window.size() - k < n) {
            if (read >= end)
                return false;
            window.remove(0, k);
            windowAt += k;
            k = 0;
            // The window keeps its size (a block, or one record larger than that): growing it by
            // a block each time would have Qt double its room.
            const int old = window.size();
            const qint64 want = qMin<qint64>(qMax<qint64>(Block, n) - old, end - read);
            window.resize(old + int(want));
            if (readFully(device, window.data() + old, want) != want)
                raiseDamaged(getJOVi18nStr(RecordCutText).arg(windowAt));
            read += want;
        }
        return true;
    };
    while (windowAt + k < end) {
        const qint64 at = windowAt + k;
        if (!have(4))
            raiseDamaged(getJOVi18nStr(RecordCutText).arg(at));
        const unsigned char* p = reinterpret_cast<const unsigned char*>(window.constData()) + k;
        // A digital signature (APPNOTE 4.3.13) closes the directory.
        if (get32(p) == DigitalSignatureSignature)
            break;
        if (get32(p) != CentralHeaderSignature || !have(CentralImageSize))
            raiseDamaged(getJOVi18nStr(RecordCutText).arg(at));
        CentralEntryRecord record;
        record.header = CentralHeader::parse(reinterpret_cast<const unsigned char*>(window.constData()) + k);
        const int nameLength = record.header.nameLength;
        const int extraLength = record.header.extraLength;
        const int commentLength = record.header.commentLength;
        if (!have(CentralImageSize + nameLength + extraLength + commentLength))
            raiseDamaged(getJOVi18nStr(RecordCutText).arg(at));
        const char* v = window.constData() + k + CentralImageSize;
        record.name = QByteArray(v, nameLength);
        record.extra = QByteArray(v + nameLength, extraLength);
        record.comment = QByteArray(v + nameLength + extraLength, commentLength);
        record.localHeaderAt = takeRecordValues(&record.header, record.extra, at, location, &held);
        take(record);
        k += CentralImageSize + nameLength + extraLength + commentLength;
    }
    checkRecordCount(location, held);
}

CentralDirectoryBlock readCentralBlock(QIODevice* device, const CentralDirectoryLocation& location,
                              const std::function<void(qint64 at, const CentralHeader& header, qint64 localHeaderAt)>& take)
{
    CentralDirectoryBlock block;
    const qint64 size = qint64(location.centralSize);
    if (size > 0 && !device->seek(location.centralAt))
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    block.bytes.reset(new char[static_cast<size_t>(qMax<qint64>(size, 1))]);
    // What cannot be read counts as cut short, at the first record that needs it.
    const qint64 got = size > 0 ? qMax<qint64>(0, readFully(device, block.bytes.get(), size)) : 0;
    block.size = got;
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(block.bytes.get());
    quint64 held = 0;
    qint64 k = 0;
    while (k < size) {
        const qint64 at = location.centralAt + k;
        const qint64 present = got - k;
        const unsigned char* p = bytes + k;
        if (present < 4)
            raiseDamaged(getJOVi18nStr(RecordCutText).arg(at));
        // A digital signature (APPNOTE 4.3.13) closes the directory.
        if (get32(p) == DigitalSignatureSignature)
            break;
        if (get32(p) != CentralHeaderSignature || present < CentralImageSize)
            raiseDamaged(getJOVi18nStr(RecordCutText).arg(at));
        CentralHeader header = CentralHeader::parse(p);
        const qint64 length = qint64(CentralImageSize) + header.nameLength + header.extraLength + header.commentLength;
        if (present < length)
            raiseDamaged(getJOVi18nStr(RecordCutText).arg(at));
        const QByteArray extra = QByteArray::fromRawData(reinterpret_cast<const char*>(p) + CentralImageSize + header.nameLength,
                                                         header.extraLength);
        const qint64 localHeaderAt = takeRecordValues(&header, extra, at, location, &held);
        take(k, header, localHeaderAt);
        k += length;
    }
    checkRecordCount(location, held);
    return block;
}

QByteArray endOfDirectory(quint64 entries, quint64 centralStart, quint64 centralSize, qint64 at,
                          const QByteArray& comment, EndRecord* end)
{
    QByteArray out;
    if (endNeedsZip64(entries, centralSize, centralStart)) {
        // 65,535 entries or more, or a directory past the 32-bit fields: the ZIP64 end record
        // holds the values, the end record the markers for those it cannot (APPNOTE 4.4.1.4).
        Zip64EndRecord zip64End;
        zip64End.entriesOnDisk = entries;
        zip64End.totalEntries = entries;
        zip64End.centralSize = centralSize;
        zip64End.centralOffset = centralStart;
        Zip64Locator locator;
        locator.endRecordOffset = static_cast<quint64>(at);
        unsigned char records[Zip64EndRecordSize + Zip64LocatorSize];
        zip64End.serialise(records);
        locator.serialise(records + Zip64EndRecordSize);
        out.append(reinterpret_cast<const char*>(records), sizeof records);
    }
    *end = EndRecord();
    end->entriesOnDisk = countField16(entries);
    end->totalEntries = countField16(entries);
    end->centralSize = centralSize;
    end->centralOffset = centralStart;
    end->commentLength = static_cast<quint16>(comment.size());
    unsigned char record[EndRecordSize];
    end->serialise(record);
    out.append(reinterpret_cast<const char*>(record), EndRecordSize);
    out.append(comment);
    return out;
}

} // namespace jovzip

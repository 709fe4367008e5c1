// The entry's own records (PKWARE APPNOTE 4.3.7 local header, 4.3.9 data descriptor,
// 4.3.12 central header): built from the entry's values when written, taken apart into them
// when read, together with the stored bytes that follow the local header.
#include "CJOVZipFileEntry.h"
#include "EntryOwner.h"
#include "EntryText.h"
#include "../staging/ArchiveSource.h"
#include "../staging/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/ExtraField.h"
#include "../format/Zip64ExtraField.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include "../pipeline/EntryFacts.h"
#include <jovcommon/jovcommon.h>
#include <cstring>
#include <limits>
#include <memory>

using namespace jovzip;

namespace {

constexpr int CopyChunk = 32768;

QByteArray encodeText(const QString& text, bool utf8) { return encodeEntryText(text, utf8); }

void writeChecked(QIODevice* device, const QByteArray& bytes)
{
    if (!bytes.isEmpty() && !writeFully(device, bytes.constData(), bytes.size()))
        raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, device);
}

QString number(qint64 value) { return QString::number(value); }

// Reads exactly n bytes into out; false when the device ended or failed first.
bool readExact(QIODevice* device, qint64 n, QByteArray* out)
{
    if (n == 0) {
        out->clear();
        return true;
    }
    *out = device->read(n);
    return out->size() == n;
}

// The loaded bytes of a name, kept only where encoding the name again would not give them back
// (most names do): one copy less per loaded entry.
QByteArray keptNameBytes(const QString& name, bool utf8, const QByteArray& bytes)
{
    return encodeText(name, utf8) == bytes ? QByteArray() : bytes;
}

[[noreturn]] void raiseTruncatedData(const QString& entryName, qint64 present, qint64 recorded)
{
    raiseTruncatedStoredData(entryName, present, recorded);
}

} // namespace

// --- writing ------------------------------------------------------------------------------

void CJOVZipFileEntry::saveLocalRecord(QIODevice* device)
{
    // The encryption flag is the data's: the compression pipeline sets it when it encrypts, and
    // a loaded entry keeps what it was loaded with. It is not derived from the archive password.
    checkUsable();
    const qint64 stored = storedSize();
    if (quint64(stored) != m_local.compressedSize)
        raiseError(JOVZIP_ERROR_STORED_SIZE_MISMATCH,
                   {displayName(m_name), number(stored), QString::number(m_local.compressedSize)});
    const qint64 offset = device->pos();

    // Sizes or an offset past the 32-bit fields go into ZIP64 fields built for the values
    // written: a loaded entry's own ZIP64 field is never copied, its offset would be stale.
    LocalHeader written = m_local;
    // An entry that never received content has no deflate data at all, which zip tools reject
    // as a damaged stream; zero bytes are a valid stored entry.
    const bool storedInstead = method() == Method::Deflate && stored == 0;
    if (storedInstead)
        written.method = Method::Stored;
    const QByteArray header =
        localHeaderImage(offset, written, localNeedsZip64(m_local.uncompressedSize, m_local.compressedSize));
    if (storedInstead)
        m_central.method = Method::Stored;
    writeChecked(device, header);

    if (stored > 0) {
        const TransientDevice transient(this);
        QIODevice* data = storedData();
        const StagingDeviceUse use(data);
        if (!use.isOpen() || !data->seek(0))
            raiseStoredReadFailure(data);
        const BlockCopyResult r = copyCountedBlocks(device, data, CopyChunk, stored);
        if (r.writeError)
            raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, device);
        if (r.readError)
            raiseStoredReadFailure(data);
        if (r.copied != stored)
            raiseWithReason(JOVZIP_ERROR_STORED_DATA_READ_FAILED, reasonText(Reason::EndedEarly),
                            {displayName(m_name)});
    }
}

void CJOVZipFileEntry::saveDataDescriptor(QIODevice* device)
{
    // The flag promises a descriptor after the data whatever the method; readers that walk the
    // local headers look for it. Its sizes are 8 bytes each where the local header has the
    // ZIP64 field (APPNOTE 4.3.9.2).
    if (!(flags() & GeneralFlag::DataDescriptor))
        return;
    DataDescriptor descriptor;
    descriptor.crc32 = m_local.crc32;
    descriptor.compressedSize = m_local.compressedSize;
    descriptor.uncompressedSize = m_local.uncompressedSize;
    const bool zip64 = localNeedsZip64(m_local.uncompressedSize, m_local.compressedSize);
    QByteArray record(zip64 ? Zip64DataDescriptorSize : DataDescriptorSize, Qt::Uninitialized);
    if (zip64)
        descriptor.serialise64(reinterpret_cast<unsigned char*>(record.data()));
    else
        descriptor.serialise(reinterpret_cast<unsigned char*>(record.data()));
    writeChecked(device, record);
}

void CJOVZipFileEntry::saveCentralRecord(QIODevice* device) { writeChecked(device, centralRecordImage()); }

QByteArray CJOVZipFileEntry::centralRecordImage()
{
    const QByteArray nameBytes = nameBytesForSave();
    const QByteArray commentBytes = commentBytesForSave();
    const QByteArray extra = centralExtraForSave(m_central.localHeaderOffset);
    checkFieldLength(ZipField::EntryName, nameBytes.size(), m_name);
    checkFieldLength(ZipField::EntryExtraField, extra.size(), m_name);
    checkFieldLength(ZipField::EntryComment, commentBytes.size(), m_name);

    // The length fields follow the bytes written: a re-encoded comment may differ from the
    // length it was loaded with.
    m_central.nameLength = static_cast<quint16>(nameBytes.size());
    m_central.extraLength = static_cast<quint16>(extra.size());
    m_central.commentLength = static_cast<quint16>(commentBytes.size());

    CentralHeader written = m_central;
    if (centralZip64Fields(m_central.uncompressedSize, m_central.compressedSize, m_central.localHeaderOffset).any())
        written.versionNeeded = qMax(written.versionNeeded, VersionNeededZip64);
    // The archive is written on one disk: a loaded marker for a ZIP64 disk number means 0.
    if (written.diskNumberStart == Zip64Marker16)
        written.diskNumberStart = 0;
    QByteArray record(CentralImageSize, Qt::Uninitialized);
    written.serialise(reinterpret_cast<unsigned char*>(record.data()));
    record += nameBytes;
    record += extra;
    record += commentBytes;
    return record;
}

QByteArray CJOVZipFileEntry::localHeaderImage(qint64 offset, LocalHeader written, bool zip64)
{
    return localHeaderImage(offset, written, m_extraField, zip64);
}

QByteArray CJOVZipFileEntry::localHeaderImage(qint64 offset, LocalHeader written, const QByteArray& own, bool zip64)
{
    const QByteArray nameBytes = nameBytesForSave();
    // A ZIP64 field holds both sizes or none; built for the values written, never copied.
    Zip64Fields sizes;
    sizes.uncompressedSize = sizes.compressedSize = zip64;
    const QByteArray localExtra =
        withZip64Block(own, zip64Block(sizes, written.uncompressedSize, written.compressedSize, 0));

    // Everything that cannot be represented is refused before a byte of this entry is written.
    checkFieldLength(ZipField::EntryName, nameBytes.size(), m_name);
    checkFieldLength(ZipField::EntryExtraField, localExtra.size(), m_name);
    checkFieldLength(ZipField::EntryExtraField, centralExtraForSave(quint64(offset)).size(), m_name);
    checkFieldLength(ZipField::EntryComment, commentBytesForSave().size(), m_name);

    m_local.nameLength = static_cast<quint16>(nameBytes.size());
    m_local.extraLength = static_cast<quint16>(localExtra.size());
    // A loaded central record keeps its own values: tools check the central version needed,
    // which a writer may have set lower than its local headers say.
    if (!m_centralOwn)
        m_central.takeHeaderFields(m_local);
    m_central.localHeaderOffset = static_cast<quint64>(offset);

    written.nameLength = m_local.nameLength;
    written.extraLength = m_local.extraLength;
    if (zip64)
        written.versionNeeded = qMax(written.versionNeeded, VersionNeededZip64);
    QByteArray header(LocalHeaderSize, Qt::Uninitialized);
    written.serialise(reinterpret_cast<unsigned char*>(header.data()), zip64);
    header += nameBytes;
    header += localExtra;
    return header;
}

QByteArray CJOVZipFileEntry::centralExtraForSave(quint64 offset) const
{
    const QByteArray& own = m_hasCentralExtra ? m_centralExtra : m_extraField;
    const quint64 uncompressed = m_central.uncompressedSize;
    const quint64 compressed = m_central.compressedSize;
    return withZip64Block(own, zip64Block(centralZip64Fields(uncompressed, compressed, offset), uncompressed,
                                          compressed, offset));
}

quint64 CJOVZipFileEntry::localFingerprint() const
{
    quint64 h = 0xcbf29ce484222325ull;
    const auto mix = [&h](quint64 v) { h = (h ^ v) * 0x100000001b3ull; };
    mix(qHash(m_name));
    mix(qHash(m_extraField));
    mix(quint64(m_local.versionNeeded) | quint64(m_local.flags) << 16 | quint64(m_local.method) << 32);
    mix(quint64(m_local.dosDateTime) | quint64(m_local.crc32) << 32);
    mix(m_local.compressedSize);
    mix(m_local.uncompressedSize);
    mix(quint64(m_storedAt));
    mix(m_nameAsLoaded ? 1 : 0);
    return h;
}

void CJOVZipFileEntry::readStoredBytesFrom(const std::shared_ptr<ArchiveSource>& source, qint64 storedAt)
{
    m_data.reset();
    m_inPlace = source;
    m_storedAt = storedAt;
}

// --- reading ------------------------------------------------------------------------------

void CJOVZipFileEntry::loadLocalRecord(QIODevice* device)
{
    // The device stands just past the signature.
    const qint64 headerAt = device->pos() - 4;
    QByteArray bytes;
    if (!readExact(device, LocalImageSize, &bytes))
        raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {number(headerAt)});
    const LocalHeader header = LocalHeader::parse(reinterpret_cast<const unsigned char*>(bytes.constData()));

    QByteArray nameBytes;
    QByteArray extra;
    if (!readExact(device, header.nameLength, &nameBytes) || !readExact(device, header.extraLength, &extra))
        raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {number(headerAt)});
    takeLocalHeader(header, nameBytes, extra, headerAt);

    const qint64 start = device->pos();
    copyStoredBytes(device, start, qint64(m_local.compressedSize));
    if (!device->seek(start + qint64(m_local.compressedSize)))
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
}

void CJOVZipFileEntry::copyStoredBytes(QIODevice* device, qint64 start, qint64 compressed, qint64 deviceSize)
{
    EntryOwner* owner = ownerArchive();
    if (const std::shared_ptr<ArchiveSource> source = owner ? owner->inPlaceSourceFor(device) : nullptr) {
        const qint64 available = qMax<qint64>(0, (deviceSize < 0 ? device->size() : deviceSize) - start);
        if (available < compressed)
            raiseTruncatedData(m_name, available, compressed);
        // The device is made when the bytes are first used: most loaded entries never are.
        m_data.reset();
        m_inPlace = source;
        m_storedAt = start;
        return;
    }
    m_inPlace.reset();

    // The staging device grows as bytes arrive: nothing is reserved from the recorded size, so
    // a lying header costs only what the archive really holds.
    if (m_data && !truncateDevice(m_data.get(), 0))
        m_data.reset();
    if (!m_data) {
        StagingDevice staging(m_name, compressed, QString(), true, StagingThreshold, ownerSpill());
        m_data.reset(staging.device);
    }
    QIODevice* data = m_data.get();
    if (!data)
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, reasonText(Reason::NoDevice), {displayName(m_name)});
    if (!data->isOpen() && !data->open(QIODevice::ReadWrite))
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, data->errorString(), {displayName(m_name)});
    data->seek(0);

    if (device->pos() != start && !device->seek(start))
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    const BlockCopyResult r = copyCountedBlocks(data, device, CopyChunk, compressed);
    if (r.writeError)
        raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, data, {displayName(m_name)});
    if (r.readError)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    if (r.copied != compressed)
        raiseTruncatedData(m_name, r.copied, compressed);
}

void CJOVZipFileEntry::takeLocalHeader(const LocalHeader& header, const QByteArray& nameBytes, const QByteArray& extra,
                                       qint64 headerAt)
{
    m_local = header;
    m_extraField = extra;
    // A damaged ZIP64 field leaves marked sizes the stored bytes cannot be found by.
    if (readLocalZip64(&m_local, m_extraField) == Zip64Read::Damaged)
        raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {number(headerAt)});
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0;
    m_name = headerText(nameBytes, utf8, m_extraField, ExtraId::UnicodePath);
    setLoadedText(comment(), keptNameBytes(m_name, utf8, nameBytes), loadedCommentBytes());
    m_nameAsLoaded = true;
    m_loadedNameUtf8 = utf8;
    m_hasLoadedName = true;
    nameChanged();
}

void CJOVZipFileEntry::takeForwardStoredBytes(std::shared_ptr<QIODevice> device)
{
    m_inPlace.reset();
    m_data = std::move(device);
    syncCentralWithLocal();
}

DecodeFacts CJOVZipFileEntry::contentFacts() const
{
    AesExtraField aes;
    return decodeFacts(readableAesRecord(&aes) ? &aes : nullptr);
}

void CJOVZipFileEntry::takeDescriptorValues(const DataDescriptor& values)
{
    m_local.crc32 = values.crc32;
    m_local.compressedSize = values.compressedSize;
    m_local.uncompressedSize = values.uncompressedSize;
    syncCentralWithLocal();
}

// --- reading by the central directory -------------------------------------------------------

void CJOVZipFileEntry::takeCentralParts(const CentralEntryRecord& record, bool tellOwner)
{
    m_central = record.header;
    m_centralOwn = true;
    m_centralExtra = record.extra;
    m_hasCentralExtra = true;
    const bool utf8 = (m_central.flags & GeneralFlag::Utf8) != 0;
    m_name = loadedEntryName(record.name, m_central.flags, record.extra);
    m_nameAsLoaded = true;
    m_loadedNameUtf8 = utf8;
    m_hasLoadedName = true;
    setLoadedText(headerText(record.comment, utf8, record.extra, ExtraId::UnicodeComment),
                  keptNameBytes(m_name, utf8, record.name), record.comment);
    m_loadedCommentUtf8 = utf8;
    if (tellOwner)
        nameChanged();
}

void CJOVZipFileEntry::takeIndexedRecord(const CentralEntryRecord& record)
{
    takeCentralParts(record);

    // Until a local header is found, the entry shows what its central record says.
    static_cast<HeaderFields&>(m_local) = m_central;
    m_local.nameLength = m_central.nameLength;
    m_local.extraLength = 0;
    m_extraField.clear();
    // Where the local header should be, kept as where its stored bytes would follow a header
    // without extra field (see localHeaderAt); an offset no file can reach is none.
    const qint64 at = record.localHeaderAt;
    m_storedAt = at < 0 || at > (std::numeric_limits<qint64>::max() >> 1) ? -1 : at + LocalHeaderSize + m_local.nameLength;
    m_damage = RecordDamage::None;
}

void CJOVZipFileEntry::takeLocalFinding(const LocalHeaderFinding& found)
{
    m_local = found.header;
    // The same bytes as the central record's (the usual case) share its copy.
    if (found.extra.isEmpty())
        m_extraField = QByteArray();
    else if (m_hasCentralExtra && found.extra == m_centralExtra)
        m_extraField = m_centralExtra;
    else
        m_extraField = QByteArray(found.extra.constData(), found.extra.size());
    m_damage = found.damage;
    m_disagreeing = found.field;
    m_storedAt = found.storedAt;
}

void CJOVZipFileEntry::loadIndexedLocalHeader(QIODevice* device, qint64 size)
{
    const qint64 at = localHeaderAt();
    unsigned char image[LocalHeaderSize];
    // The reader goes front to back: usually the device stands at the header already.
    if (at < 0 || at > size - LocalHeaderSize || (device->pos() != at && !device->seek(at)) ||
        readFully(device, reinterpret_cast<char*>(image), LocalHeaderSize) != LocalHeaderSize ||
        get32(image) != LocalHeaderSignature) {
        m_damage = RecordDamage::LocalHeaderMissing;
        m_storedAt = -1;
        return;
    }
    const LocalHeader header = LocalHeader::parse(image + 4);
    QByteArray variable;
    if (!readExact(device, qint64(header.nameLength) + header.extraLength, &variable))
        raiseError(JOVZIP_ERROR_TRUNCATED_HEADER, {number(at)});
    // The central record's name bytes, as takeCentralParts keeps or can make them again.
    const QByteArray centralName =
        loadedNameBytes().isEmpty() ? encodeText(m_name, m_loadedNameUtf8) : loadedNameBytes();
    takeLocalFinding(examineLocalHeader(m_central, centralName.constData(), centralName.size(), at, image,
                                        variable.constData()));
    if (m_damage != RecordDamage::None)
        return;
    // Compared unsigned: a 64-bit size from a ZIP64 field may be anything.
    if (m_central.compressedSize > quint64(qMax<qint64>(0, size - m_storedAt)))
        raiseTruncatedData(m_name, qMax<qint64>(0, size - m_storedAt), qint64(m_central.compressedSize));
}

void CJOVZipFileEntry::loadIndexedStoredBytes(QIODevice* device, qint64 deviceSize)
{
    if (m_damage != RecordDamage::None) {
        resetStoredBytes();
        return;
    }
    copyStoredBytes(device, m_storedAt, qint64(m_central.compressedSize), deviceSize);
}

void CJOVZipFileEntry::takeLoadedRecord(const CentralEntryRecord& record, const LocalHeaderFinding* local,
                                        const std::shared_ptr<ArchiveSource>& source)
{
    takeCentralParts(record, false);
    resetStoredBytes();
    if (!local) {
        static_cast<HeaderFields&>(m_local) = m_central;
        m_local.nameLength = m_central.nameLength;
        m_local.extraLength = 0;
        m_extraField.clear();
        m_damage = RecordDamage::LocalHeaderMissing;
        m_storedAt = -1;
        return;
    }
    takeLocalFinding(*local);
    if (m_damage == RecordDamage::None)
        m_inPlace = source; // its device is made when the bytes are first used
}

std::shared_ptr<ArchiveSource> CJOVZipFileEntry::readStoredBytesFrom(QIODevice* device)
{
    m_data = std::shared_ptr<QIODevice>(std::shared_ptr<QIODevice>(), device); // the caller's
    return std::move(m_inPlace);
}

void CJOVZipFileEntry::readInPlaceAgain(std::shared_ptr<ArchiveSource> source)
{
    m_data.reset();
    m_inPlace = std::move(source);
}

void CJOVZipFileEntry::applyCentralEntryRecord(const CentralEntryRecord& record)
{
    // The walk read the local header; what both carry stays the local one's, which the walk
    // found the stored bytes by.
    const LocalHeader local = m_local;
    takeCentralParts(record);
    m_central.method = local.method;
    m_central.dosDateTime = local.dosDateTime;
    m_central.crc32 = local.crc32;
    m_central.compressedSize = local.compressedSize;
    m_central.uncompressedSize = local.uncompressedSize;
}

void CJOVZipFileEntry::checkUsable() const
{
    if (m_damage != RecordDamage::None)
        raiseRecordDamage(m_damage, m_disagreeing, m_name, m_central.localHeaderOffset);
}

QByteArray CJOVZipFileEntry::nameBytesForSave() const
{
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0;
    if (m_hasLoadedName && !loadedNameBytes().isEmpty() && m_nameAsLoaded && utf8 == m_loadedNameUtf8)
        return loadedNameBytes();
    return encodeText(m_name, utf8);
}

QByteArray CJOVZipFileEntry::commentBytesForSave() const
{
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0;
    if (m_hasLoadedName && utf8 == m_loadedCommentUtf8)
        return loadedCommentBytes();
    return encodeText(comment(), utf8);
}

void CJOVZipFileEntry::takeStreamedData(QIODevice* device, const DataDescriptor& central)
{
    m_local.crc32 = central.crc32;
    m_local.compressedSize = central.compressedSize;
    m_local.uncompressedSize = central.uncompressedSize;
    const qint64 compressed = static_cast<qint64>(central.compressedSize);
    const qint64 start = device->pos();
    copyStoredBytes(device, start, compressed);
    if (!device->seek(start + compressed))
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    syncCentralWithLocal();
}

void CJOVZipFileEntry::takeCentralSizes(const DataDescriptor& central)
{
    m_local.crc32 = central.crc32;
    m_local.uncompressedSize = central.uncompressedSize;
    syncCentralWithLocal();
}

namespace {
// The bytes of slice in a new staging device, opened; raises like a failed save.
std::unique_ptr<QIODevice> copyOut(SourceSliceDevice* slice, const QString& name, const std::shared_ptr<SpillArena>& spill)
{
    StagingDevice staging(name, slice->size(), QString(), true, StagingThreshold, spill);
    std::unique_ptr<QIODevice> copy(staging.device);
    if (!copy || (!copy->isOpen() && !copy->open(QIODevice::ReadWrite)))
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, copy ? copy->errorString() : reasonText(Reason::NoDevice),
                        {displayName(name)});
    const std::shared_ptr<ArchiveSource> source = slice->source();
    const auto readFailed = [&] {
        if (source->changed())
            raiseError(JOVZIP_ERROR_ARCHIVE_FILE_CHANGED, {source->fileName()});
        raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, slice, {displayName(name)});
    };
    if (!slice->seek(0))
        readFailed();
    const BlockCopyResult r = copyBlocks(copy.get(), slice, CopyChunk, slice->size());
    if (r.writeError)
        raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, copy.get(), {displayName(name)});
    if (r.readError || r.copied != slice->size())
        readFailed();
    copy->seek(0);
    return copy;
}
} // namespace

QIODevice* CJOVZipFileEntry::storedData()
{
    if (!m_data && m_inPlace) {
        m_data.reset(new SourceSliceDevice(std::move(m_inPlace), m_storedAt, qint64(m_local.compressedSize)));
        m_inPlace.reset();
    }
    return m_data.get();
}

qint64 CJOVZipFileEntry::storedSize() const
{
    if (m_data)
        return m_data->size();
    return m_inPlace ? qint64(m_local.compressedSize) : 0;
}

const std::shared_ptr<ArchiveSource>& CJOVZipFileEntry::inPlaceSource() const
{
    static const std::shared_ptr<ArchiveSource> none;
    if (m_inPlace)
        return m_inPlace;
    // Only a slice is ever made from the file; anything else was staged by the library.
    if (const SourceSliceDevice* slice = dynamic_cast<const SourceSliceDevice*>(m_data.get()))
        return slice->source();
    return none;
}

void CJOVZipFileEntry::checkArchiveUnchanged() const
{
    const std::shared_ptr<ArchiveSource>& source = inPlaceSource();
    if (source && source->changed())
        raiseError(JOVZIP_ERROR_ARCHIVE_FILE_CHANGED, {source->fileName()});
}

void CJOVZipFileEntry::raiseStoredReadFailure(QIODevice* data) const
{
    checkArchiveUnchanged();
    raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, data, {displayName(m_name)});
}

CJOVZipFileEntry::TransientDevice::TransientDevice(CJOVZipFileEntry* e) : entry(e), made(!e->m_data && e->m_inPlace) {}

CJOVZipFileEntry::TransientDevice::~TransientDevice()
{
    if (made)
        entry->dropInPlaceDevice();
}

void CJOVZipFileEntry::dropInPlaceDevice()
{
    SourceSliceDevice* slice = dynamic_cast<SourceSliceDevice*>(m_data.get());
    if (!slice || !slice->source())
        return; // new content, or copied out meanwhile: it stays
    m_inPlace = slice->source();
    m_data.reset();
}

void CJOVZipFileEntry::materialiseStoredBytes()
{
    if (SourceSliceDevice* slice = dynamic_cast<SourceSliceDevice*>(m_data.get())) {
        // Whoever holds the slice (data() hands it out) keeps it: it reads the copy from now on.
        if (slice->source())
            slice->readFromCopy(copyOut(slice, m_name, ownerSpill()));
        return;
    }
    if (!m_inPlace)
        return;
    SourceSliceDevice slice(m_inPlace, m_storedAt, qint64(m_local.compressedSize));
    m_data = copyOut(&slice, m_name, ownerSpill());
    m_inPlace.reset();
}

bool CJOVZipFileEntry::hasLocalZip64Field() const { return hasExtraBlock(m_extraField, ExtraId::Zip64); }

void CJOVZipFileEntry::loadDataDescriptor(QIODevice* device)
{
    if (!(flags() & GeneralFlag::DataDescriptor))
        return;
    // With a ZIP64 field in the local header the sizes are 8 bytes each (APPNOTE 4.3.9.2).
    const int size = hasLocalZip64Field() ? Zip64DataDescriptorSize : DataDescriptorSize;
    const qint64 start = device->pos();
    const QByteArray bytes = device->read(size);
    if (bytes.size() == size && get32(reinterpret_cast<const unsigned char*>(bytes.constData())) == DataDescriptorSignature)
        return; // consumed; its values are not used
    // No signed descriptor here (APPNOTE 4.3.9.3 makes the signature optional): give back what
    // was read, however much that was.
    device->seek(start);
}

void CJOVZipFileEntry::loadCentralRecord(QIODevice* device)
{
    // A record cut off by the end of the device is not applied at all: the entry keeps what its
    // local header gave it, and the device stays at its end. The signature before the device's
    // position must be there to be read again.
    const qint64 at = device->pos();
    if (at < 4 || !device->seek(at - 4))
        return;
    QByteArray signature;
    if (!readExact(device, 4, &signature))
        return;
    applyCentralRecord(device);
}

void CJOVZipFileEntry::applyCentralRecord(QIODevice* device)
{
    QByteArray bytes;
    if (!readExact(device, CentralImageSize - 4, &bytes))
        return;
    unsigned char record[CentralImageSize];
    put32(record, CentralHeaderSignature);
    std::memcpy(record + 4, bytes.constData(), CentralImageSize - 4);
    CentralHeader header = CentralHeader::parse(record);

    QByteArray nameBytes;
    QByteArray extra;
    QByteArray commentBytes;
    if (!readExact(device, header.nameLength, &nameBytes) || !readExact(device, header.extraLength, &extra)
        || !readExact(device, header.commentLength, &commentBytes))
        return;

    readCentralZip64(&header, extra); // what a damaged field cannot give stays marked
    CentralEntryRecord parts;
    parts.header = header;
    parts.name = nameBytes;
    parts.extra = extra;
    parts.comment = commentBytes;
    takeCentralParts(parts);
}

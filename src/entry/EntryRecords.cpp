// The entry's own records (PKWARE APPNOTE 4.3.7 local header, 4.3.9 data descriptor,
// 4.3.12 central header): built from the entry's values when written, taken apart into them
// when read, together with the stored bytes that follow the local header.
#include "CJOVZipFileEntry.h"
#include "EntryOwner.h"
#include "../codec/ArchiveSource.h"
#include "../codec/StagingDevice.h"
#include "../foundation/zipraise.h"
#include "../format/ExtraField.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include <cstring>
#include <memory>

using namespace jovzip;

namespace {

constexpr int CopyChunk = 32768;

QByteArray encodeText(const QString& text, bool utf8) { return encodeEntryText(text, utf8); }
QString decodeText(const QByteArray& bytes, bool utf8) { return decodeEntryText(bytes, utf8); }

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

[[noreturn]] void raiseTruncatedData(const QString& entryName, qint64 present, qint64 recorded)
{
    raiseError(JOVZIP_ERROR_TRUNCATED_DATA, {displayName(entryName), number(present), number(recorded)});
}

} // namespace

// --- writing ------------------------------------------------------------------------------

void CJOVZipFileEntry::saveLocalRecord(QIODevice* device)
{
    // The encryption flag is the data's: the compression pipeline sets it when it encrypts, and
    // a loaded entry keeps what it was loaded with. It is not derived from the archive password.
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0;
    const QByteArray nameBytes = encodeText(m_name, utf8);

    // Everything that cannot be represented is refused before a byte of this entry is written.
    checkFieldLength(ZipField::EntryName, nameBytes.size(), m_name);
    checkFieldLength(ZipField::EntryExtraField, m_extraField.size(), m_name);
    checkFieldLength(ZipField::EntryComment, encodeText(m_comment, utf8).size(), m_name);
    const qint64 stored = m_data ? m_data->size() : 0;
    checkRecordable(ZipField::EntryStoredData, stored, m_name);
    if (quint64(stored) != m_local.compressedSize)
        raiseError(JOVZIP_ERROR_STORED_SIZE_MISMATCH,
                   {displayName(m_name), number(stored), QString::number(m_local.compressedSize)});
    const qint64 offset = device->pos();
    checkRecordable(ZipField::EntryLocalHeaderOffset, offset, m_name);

    m_local.nameLength = static_cast<quint16>(nameBytes.size());
    m_local.extraLength = static_cast<quint16>(m_extraField.size());
    syncCentralWithLocal();
    m_central.localHeaderOffset = static_cast<quint64>(offset);

    LocalHeader written = m_local;
    if (method() == Method::Deflate && stored == 0) {
        // An entry that never received content has no deflate data at all, which zip tools
        // reject as a damaged stream; zero bytes are a valid stored entry.
        written.method = Method::Stored;
        m_central.method = Method::Stored;
    }
    QByteArray header(LocalHeaderSize, Qt::Uninitialized);
    written.serialise(reinterpret_cast<unsigned char*>(header.data()));
    header += nameBytes;
    header += m_extraField;
    writeChecked(device, header);

    if (stored > 0) {
        QIODevice* data = m_data.get();
        const StagingDeviceUse use(data);
        if (!use.isOpen() || !data->seek(0))
            raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, data, {displayName(m_name)});
        const BlockCopyResult r = copyBlocks(device, data, CopyChunk, stored);
        if (r.writeError)
            raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, device);
        if (r.readError)
            raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, data, {displayName(m_name)});
        if (r.copied != stored)
            raiseWithReason(JOVZIP_ERROR_STORED_DATA_READ_FAILED, reasonText(Reason::EndedEarly),
                            {displayName(m_name)});
    }
}

void CJOVZipFileEntry::saveDataDescriptor(QIODevice* device)
{
    // The flag promises a descriptor after the data whatever the method; readers that walk the
    // local headers look for it.
    if (!(flags() & GeneralFlag::DataDescriptor))
        return;
    DataDescriptor descriptor;
    descriptor.crc32 = m_local.crc32;
    descriptor.compressedSize = m_local.compressedSize;
    descriptor.uncompressedSize = m_local.uncompressedSize;
    QByteArray record(DataDescriptorSize, Qt::Uninitialized);
    descriptor.serialise(reinterpret_cast<unsigned char*>(record.data()));
    writeChecked(device, record);
}

void CJOVZipFileEntry::saveCentralRecord(QIODevice* device)
{
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0;
    const QByteArray nameBytes = encodeText(m_name, utf8);
    const QByteArray commentBytes = encodeText(m_comment, utf8);
    checkFieldLength(ZipField::EntryName, nameBytes.size(), m_name);
    checkFieldLength(ZipField::EntryExtraField, m_extraField.size(), m_name);
    checkFieldLength(ZipField::EntryComment, commentBytes.size(), m_name);

    // The length fields follow the bytes written: a re-encoded comment may differ from the
    // length it was loaded with.
    m_central.nameLength = static_cast<quint16>(nameBytes.size());
    m_central.extraLength = static_cast<quint16>(m_extraField.size());
    m_central.commentLength = static_cast<quint16>(commentBytes.size());

    QByteArray record(CentralImageSize, Qt::Uninitialized);
    m_central.serialise(reinterpret_cast<unsigned char*>(record.data()));
    record += nameBytes;
    record += m_extraField;
    record += commentBytes;
    writeChecked(device, record);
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

    m_local = header;
    m_extraField = extra;
    m_name = decodeText(nameBytes, (flags() & GeneralFlag::Utf8) != 0);
    nameChanged();

    const quint64 compressed = m_local.compressedSize;
    if ((m_local.compressedSize == Zip64Marker32 || m_local.uncompressedSize == Zip64Marker32) &&
        hasExtraBlock(m_extraField, ExtraId::Zip64))
        raiseError(JOVZIP_ERROR_ZIP64_NOT_SUPPORTED, {displayName(m_name)});

    EntryOwner* owner = ownerArchive();
    if (const std::shared_ptr<ArchiveSource> source = owner ? owner->inPlaceSourceFor(device) : nullptr) {
        const qint64 start = device->pos();
        const qint64 available = qMax<qint64>(0, device->size() - start);
        if (available < qint64(compressed))
            raiseTruncatedData(m_name, available, qint64(compressed));
        m_data.reset(new SourceSliceDevice(source, start, qint64(compressed)));
        if (!device->seek(start + qint64(compressed)))
            raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
        return;
    }

    // The staging device grows as bytes arrive: nothing is reserved from the recorded size, so
    // a lying header costs only what the archive really holds.
    if (m_data && !truncateDevice(m_data.get(), 0))
        m_data.reset();
    if (!m_data) {
        StagingDevice staging(m_name, qint64(compressed), QString(), true, StagingThreshold, ownerSpill());
        m_data.reset(staging.device);
    }
    QIODevice* data = m_data.get();
    if (!data)
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, reasonText(Reason::NoDevice), {displayName(m_name)});
    if (!data->isOpen() && !data->open(QIODevice::ReadWrite))
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, data->errorString(), {displayName(m_name)});
    data->seek(0);

    const BlockCopyResult r = copyBlocks(data, device, CopyChunk, qint64(compressed));
    if (r.writeError)
        raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, data, {displayName(m_name)});
    if (r.readError)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    if (r.copied != qint64(compressed))
        raiseTruncatedData(m_name, r.copied, qint64(compressed));
}

void CJOVZipFileEntry::takeStreamedData(QIODevice* device, const DataDescriptor& central)
{
    m_local.crc32 = central.crc32;
    m_local.compressedSize = central.compressedSize;
    m_local.uncompressedSize = central.uncompressedSize;
    const qint64 compressed = static_cast<qint64>(central.compressedSize);
    m_data.reset();
    StagingDevice staging(m_name, compressed, QString(), true, StagingThreshold, ownerSpill());
    m_data.reset(staging.device);
    const BlockCopyResult copied = copyBlocks(m_data.get(), device, CopyChunk, compressed);
    if (copied.writeError)
        raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, m_data.get(), {displayName(m_name)});
    if (copied.readError)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    if (copied.copied != compressed)
        raiseTruncatedData(m_name, copied.copied, compressed);
    syncCentralWithLocal();
}

void CJOVZipFileEntry::takeCentralSizes(const DataDescriptor& central)
{
    m_local.crc32 = central.crc32;
    m_local.uncompressedSize = central.uncompressedSize;
    syncCentralWithLocal();
}

void CJOVZipFileEntry::materialiseStoredBytes()
{
    SourceSliceDevice* slice = dynamic_cast<SourceSliceDevice*>(m_data.get());
    if (!slice)
        return;
    StagingDevice staging(m_name, slice->size(), QString(), true, StagingThreshold, ownerSpill());
    std::unique_ptr<QIODevice> copy(staging.device);
    if (!copy || (!copy->isOpen() && !copy->open(QIODevice::ReadWrite)))
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, copy ? copy->errorString() : reasonText(Reason::NoDevice),
                        {displayName(m_name)});
    slice->seek(0);
    const BlockCopyResult r = copyBlocks(copy.get(), slice, CopyChunk, slice->size());
    if (r.writeError)
        raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, copy.get(), {displayName(m_name)});
    if (r.readError)
        raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, slice, {displayName(m_name)});
    if (r.copied != slice->size())
        raiseWithReason(JOVZIP_ERROR_STORED_DATA_READ_FAILED, reasonText(Reason::EndedEarly), {displayName(m_name)});
    m_data = std::move(copy);
}

void CJOVZipFileEntry::loadDataDescriptor(QIODevice* device)
{
    if (!(flags() & GeneralFlag::DataDescriptor))
        return;
    const qint64 start = device->pos();
    const QByteArray bytes = device->read(DataDescriptorSize);
    if (bytes.size() == DataDescriptorSize
        && get32(reinterpret_cast<const unsigned char*>(bytes.constData())) == DataDescriptorSignature)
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
    const CentralHeader header = CentralHeader::parse(record);

    QByteArray nameBytes;
    QByteArray extra;
    QByteArray commentBytes;
    if (!readExact(device, header.nameLength, &nameBytes) || !readExact(device, header.extraLength, &extra)
        || !readExact(device, header.commentLength, &commentBytes))
        return;

    m_central = header;
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0; // the LOCAL flags decide
    m_extraField = extra;
    m_name = decodeText(nameBytes, utf8);
    m_comment = decodeText(commentBytes, utf8);
    nameChanged();
}

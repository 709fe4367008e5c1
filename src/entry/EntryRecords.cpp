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

QString shortName(const QString& name)
{
    return name.size() > 64 ? name.left(64) + QChar(0x2026) : name;
}

QByteArray encodeText(const QString& text, bool utf8) { return encodeEntryText(text, utf8); }
QString decodeText(const QByteArray& bytes, bool utf8) { return decodeEntryText(bytes, utf8); }

void checkFieldLength(const QByteArray& bytes, const char* what, const QString& entryName)
{
    if (!fitsLengthField(bytes.size()))
        raiseText(QStringLiteral("Entry %1 too long for the zip format (%2 bytes, at most 65535): %3")
                      .arg(QLatin1String(what))
                      .arg(bytes.size())
                      .arg(shortName(entryName)));
}

void checkRecordable(qint64 value, const char* what, const QString& entryName)
{
    if (!fitsWithoutZip64(value))
        raiseText(QStringLiteral("Entry %1: %2 of %3 bytes needs ZIP64, which this library does not write")
                      .arg(shortName(entryName))
                      .arg(QLatin1String(what))
                      .arg(value));
}

void writeChecked(QIODevice* device, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (device->write(bytes) != bytes.size())
        raiseText(QStringLiteral("Writing the archive failed: ") + device->errorString());
}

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

[[noreturn]] void raiseTruncated(const QString& entryName, const QString& what)
{
    raiseText(QStringLiteral("Archive truncated: entry %1 %2").arg(shortName(entryName), what));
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
    checkFieldLength(nameBytes, "name", m_name);
    checkFieldLength(m_extraField, "extra field", m_name);
    checkFieldLength(encodeText(m_comment, utf8), "comment", m_name);
    const qint64 stored = m_data ? m_data->size() : 0;
    checkRecordable(stored, "stored data", m_name);
    if (quint64(stored) != m_local.compressedSize)
        raiseText(QStringLiteral("Entry %1: %2 stored bytes but a recorded compressed size of %3")
                      .arg(shortName(m_name))
                      .arg(stored)
                      .arg(m_local.compressedSize));
    const qint64 offset = device->pos();
    checkRecordable(offset, "local header offset", m_name);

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
        if (!use.isOpen())
            raiseText(QStringLiteral("Entry %1: its stored data cannot be opened: %2")
                          .arg(shortName(m_name), data->errorString()));
        if (!data->seek(0))
            raiseText(QStringLiteral("Entry %1: its stored data cannot be rewound: %2")
                          .arg(shortName(m_name), data->errorString()));
        const BlockCopyResult r = copyBlocks(device, data, CopyChunk, stored);
        if (r.writeError)
            raiseText(QStringLiteral("Writing the archive failed: ") + device->errorString());
        if (!r.ok() || r.copied != stored)
            raiseText(QStringLiteral("Entry %1: reading its stored data failed after %2 of %3 bytes: %4")
                          .arg(shortName(m_name))
                          .arg(r.copied)
                          .arg(stored)
                          .arg(data->errorString()));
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
    checkFieldLength(nameBytes, "name", m_name);
    checkFieldLength(m_extraField, "extra field", m_name);
    checkFieldLength(commentBytes, "comment", m_name);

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
    QByteArray bytes;
    if (!readExact(device, LocalImageSize, &bytes))
        raiseTruncated(m_name, QStringLiteral("at %1: its local header is cut short").arg(device->pos()));
    const LocalHeader header = LocalHeader::parse(reinterpret_cast<const unsigned char*>(bytes.constData()));

    QByteArray nameBytes;
    QByteArray extra;
    if (!readExact(device, header.nameLength, &nameBytes) || !readExact(device, header.extraLength, &extra))
        raiseTruncated(QString::fromLatin1(nameBytes.left(64)), QStringLiteral("has its name or extra field cut short"));

    m_local = header;
    m_extraField = extra;
    m_name = decodeText(nameBytes, (flags() & GeneralFlag::Utf8) != 0);
    nameChanged();

    const quint64 compressed = m_local.compressedSize;
    if ((m_local.compressedSize == Zip64Marker32 || m_local.uncompressedSize == Zip64Marker32) &&
        hasExtraBlock(m_extraField, ExtraId::Zip64))
        raiseText(QStringLiteral("Entry %1 is a ZIP64 entry; ZIP64 archives are not supported").arg(shortName(m_name)));

    EntryOwner* owner = ownerArchive();
    if (const std::shared_ptr<ArchiveSource> source = owner ? owner->inPlaceSourceFor(device) : nullptr) {
        const qint64 start = device->pos();
        const qint64 available = qMax<qint64>(0, device->size() - start);
        if (available < qint64(compressed))
            raiseTruncated(m_name, QStringLiteral("has %1 of its %2 stored bytes").arg(available).arg(compressed));
        m_data.reset(new SourceSliceDevice(source, start, qint64(compressed)));
        if (!device->seek(start + qint64(compressed)))
            raiseText(QStringLiteral("Reading the archive failed: ") + device->errorString());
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
        raiseText(QStringLiteral("Entry %1: no device for its stored data").arg(shortName(m_name)));
    if (!data->isOpen() && !data->open(QIODevice::ReadWrite))
        raiseText(QStringLiteral("Entry %1: its stored data cannot be opened: %2")
                      .arg(shortName(m_name), data->errorString()));
    data->seek(0);

    const BlockCopyResult r = copyBlocks(data, device, CopyChunk, qint64(compressed));
    if (r.writeError)
        raiseText(QStringLiteral("Entry %1: staging its stored data failed: %2")
                      .arg(shortName(m_name), data->errorString()));
    if (r.readError)
        raiseText(QStringLiteral("Reading the archive failed: ") + device->errorString());
    if (r.copied != qint64(compressed))
        raiseTruncated(m_name, QStringLiteral("has %1 of its %2 stored bytes").arg(r.copied).arg(compressed));
    parkStagingDevice(data);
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
    if (!copied.ok() || copied.copied != compressed)
        raiseText(QStringLiteral("Archive truncated: entry %1 has %2 of its %3 stored bytes")
                      .arg(m_name)
                      .arg(copied.copied)
                      .arg(compressed));
    parkStagingDevice(m_data.get());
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
        raiseText(QStringLiteral("Entry %1: no device for its stored data").arg(shortName(m_name)));
    slice->seek(0);
    const BlockCopyResult r = copyBlocks(copy.get(), slice, CopyChunk, slice->size());
    if (!r.ok() || r.copied != slice->size())
        raiseText(QStringLiteral("Entry %1: copying its stored data out of the archive file failed: %2")
                      .arg(shortName(m_name), r.writeError ? copy->errorString() : slice->errorString()));
    parkStagingDevice(copy.get());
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

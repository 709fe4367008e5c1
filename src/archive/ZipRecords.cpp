// The entry's own records (PKWARE APPNOTE 4.3.7 local header, 4.3.9 data descriptor,
// 4.3.12 central header), read and written byte for byte from the entry's images.
#include "CJOVZipFile.h"
#include "ArchiveSource.h"
#include "../codec/StagingDevice.h"
#include "../entry/CJOVZipFileEntry.h"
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
    const qint64 stored = dataDevice ? dataDevice->size() : 0;
    checkRecordable(stored, "stored data", m_name);
    if (stored != qint64(get32(localImage + Local::CompressedSize)))
        raiseText(QStringLiteral("Entry %1: %2 stored bytes but a recorded compressed size of %3")
                      .arg(shortName(m_name))
                      .arg(stored)
                      .arg(get32(localImage + Local::CompressedSize)));
    const qint64 offset = device->pos();
    checkRecordable(offset, "local header offset", m_name);

    put16(localImage + Local::NameLength, static_cast<quint16>(nameBytes.size()));
    put16(localImage + Local::ExtraLength, static_cast<quint16>(m_extraField.size()));
    copyLocalToCentral();
    put32(centralImage + Central::LocalHeaderOffset, static_cast<quint32>(offset));

    QByteArray header(LocalHeaderSize, Qt::Uninitialized);
    unsigned char* h = reinterpret_cast<unsigned char*>(header.data());
    put32(h, LocalHeaderSignature);
    std::memcpy(h + 4, localImage, LocalImageSize);
    if (method() == Method::Deflate && stored == 0) {
        // An entry that never received content has no deflate data at all, which zip tools
        // reject as a damaged stream; zero bytes are a valid stored entry.
        put16(h + 4 + Local::Method, Method::Stored);
        put16(centralImage + Central::Method, Method::Stored);
    }
    header += nameBytes;
    header += m_extraField;
    writeChecked(device, header);

    if (stored > 0) {
        const StagingDeviceUse use(dataDevice);
        if (!use.isOpen())
            raiseText(QStringLiteral("Entry %1: its stored data cannot be opened: %2")
                          .arg(shortName(m_name), dataDevice->errorString()));
        if (!dataDevice->seek(0))
            raiseText(QStringLiteral("Entry %1: its stored data cannot be rewound: %2")
                          .arg(shortName(m_name), dataDevice->errorString()));
        const BlockCopyResult r = copyBlocks(device, dataDevice, CopyChunk, stored);
        if (r.writeError)
            raiseText(QStringLiteral("Writing the archive failed: ") + device->errorString());
        if (!r.ok() || r.copied != stored)
            raiseText(QStringLiteral("Entry %1: reading its stored data failed after %2 of %3 bytes: %4")
                          .arg(shortName(m_name))
                          .arg(r.copied)
                          .arg(stored)
                          .arg(dataDevice->errorString()));
    }
}

void CJOVZipFileEntry::saveDataDescriptor(QIODevice* device)
{
    // The flag promises a descriptor after the data whatever the method; readers that walk the
    // local headers look for it.
    if (!(flags() & GeneralFlag::DataDescriptor))
        return;
    QByteArray record(DataDescriptorSize, Qt::Uninitialized);
    unsigned char* d = reinterpret_cast<unsigned char*>(record.data());
    put32(d, DataDescriptorSignature);
    std::memcpy(d + 4, localImage + Local::Crc, 12); // CRC-32, compressed and uncompressed size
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
    put16(centralImage + Central::CommentLength, static_cast<quint16>(commentBytes.size()));

    QByteArray record(reinterpret_cast<const char*>(centralImage), CentralImageSize);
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
    unsigned char image[LocalImageSize];
    std::memcpy(image, bytes.constData(), LocalImageSize);

    QByteArray nameBytes;
    QByteArray extra;
    if (!readExact(device, get16(image + Local::NameLength), &nameBytes)
        || !readExact(device, get16(image + Local::ExtraLength), &extra))
        raiseTruncated(QString::fromLatin1(nameBytes.left(64)), QStringLiteral("has its name or extra field cut short"));

    std::memcpy(localImage, image, LocalImageSize);
    m_extraField = extra;
    m_name = decodeText(nameBytes, (flags() & GeneralFlag::Utf8) != 0);
    if (m_owner)
        m_owner->invalidateNameIndex();

    const quint32 compressed = get32(localImage + Local::CompressedSize);
    const quint32 uncompressed = get32(localImage + Local::UncompressedSize);
    if ((compressed == Zip64Marker32 || uncompressed == Zip64Marker32) && hasExtraBlock(m_extraField, ExtraId::Zip64))
        raiseText(QStringLiteral("Entry %1 is a ZIP64 entry; ZIP64 archives are not supported").arg(shortName(m_name)));

    if (const std::shared_ptr<ArchiveSource> source = m_owner ? m_owner->inPlaceSourceFor(device) : nullptr) {
        const qint64 start = device->pos();
        const qint64 available = qMax<qint64>(0, device->size() - start);
        if (available < qint64(compressed))
            raiseTruncated(m_name, QStringLiteral("has %1 of its %2 stored bytes").arg(available).arg(compressed));
        delete dataDevice;
        dataDevice = new SourceSliceDevice(source, start, qint64(compressed));
        if (!device->seek(start + qint64(compressed)))
            raiseText(QStringLiteral("Reading the archive failed: ") + device->errorString());
        return;
    }

    // The staging device grows as bytes arrive: nothing is reserved from the recorded size, so
    // a lying header costs only what the archive really holds.
    if (dataDevice && !truncateDevice(dataDevice, 0)) {
        delete dataDevice;
        dataDevice = nullptr;
    }
    if (!dataDevice) {
        StagingDevice staging(m_name, qint64(compressed), QString(), true, StagingThreshold, ownerSpill());
        dataDevice = staging.device;
    }
    if (!dataDevice)
        raiseText(QStringLiteral("Entry %1: no device for its stored data").arg(shortName(m_name)));
    if (!dataDevice->isOpen() && !dataDevice->open(QIODevice::ReadWrite))
        raiseText(QStringLiteral("Entry %1: its stored data cannot be opened: %2")
                      .arg(shortName(m_name), dataDevice->errorString()));
    dataDevice->seek(0);

    const BlockCopyResult r = copyBlocks(dataDevice, device, CopyChunk, qint64(compressed));
    if (r.writeError)
        raiseText(QStringLiteral("Entry %1: staging its stored data failed: %2")
                      .arg(shortName(m_name), dataDevice->errorString()));
    if (r.readError)
        raiseText(QStringLiteral("Reading the archive failed: ") + device->errorString());
    if (r.copied != qint64(compressed))
        raiseTruncated(m_name, QStringLiteral("has %1 of its %2 stored bytes").arg(r.copied).arg(compressed));
    parkStagingDevice(dataDevice);
}

void CJOVZipFileEntry::materialiseStoredBytes()
{
    SourceSliceDevice* slice = dynamic_cast<SourceSliceDevice*>(dataDevice);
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
    delete dataDevice;
    dataDevice = copy.release();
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
    // local header gave it, and the device stays at its end.
    const qint64 at = device->pos();
    if (at < 4 || !device->seek(at - 4))
        return;
    QByteArray signature;
    if (!readExact(device, 4, &signature))
        return;
    applyCentralRecord(device, get32(reinterpret_cast<const unsigned char*>(signature.constData())));
}

void CJOVZipFileEntry::applyCentralRecord(QIODevice* device, quint32 signature)
{
    QByteArray bytes;
    if (!readExact(device, CentralImageSize - 4, &bytes))
        return;
    unsigned char image[CentralImageSize];
    put32(image, signature);
    std::memcpy(image + 4, bytes.constData(), CentralImageSize - 4);

    QByteArray nameBytes;
    QByteArray extra;
    QByteArray commentBytes;
    if (!readExact(device, get16(image + Central::NameLength), &nameBytes)
        || !readExact(device, get16(image + Central::ExtraLength), &extra)
        || !readExact(device, get16(image + Central::CommentLength), &commentBytes))
        return;

    std::memcpy(centralImage, image, CentralImageSize);
    const bool utf8 = (flags() & GeneralFlag::Utf8) != 0; // the LOCAL flags decide
    m_extraField = extra;
    m_name = decodeText(nameBytes, utf8);
    m_comment = decodeText(commentBytes, utf8);
    if (m_owner)
        m_owner->invalidateNameIndex();
}

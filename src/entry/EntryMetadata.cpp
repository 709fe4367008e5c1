// What an entry says of the file it was made from, and gives back to the file it is extracted
// to: the Unix mode of the external attributes (as Info-ZIP, bsdtar and 7-Zip record it) and
// the modification time, from the extended timestamp field (UTC) or the MS-DOS fields (local).
#include "CJOVZipFileEntry.h"
#include "../format/ExtraField.h"
#include "../format/ZipMethods.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>

using namespace jovzip;

namespace {

// The high byte of "version made by" names the host system whose conventions the external
// attributes follow; the low byte is the format version. Written here it becomes (3 << 8) | 20 =
// 0x0314.
constexpr quint8 HostUnix = 3;
constexpr quint8 HostOsX = 19;
constexpr quint16 VersionMadeByUnix20 = (HostUnix << 8) | 20;

// File types are values within the mask, not single bits: 0120000 contains the bit of 0100000, so
// a mode is masked first and then compared for equality.
constexpr quint32 TypeMask = 0170000;
constexpr quint32 TypeSymlink = 0120000;
constexpr quint32 TypeDirectory = 0040000;
constexpr quint32 TypeRegular = 0100000;

constexpr quint32 DosReadOnly = 0x01;
constexpr quint32 DosDirectory = 0x10;

} // namespace

// The upper 16 bits of the external attributes count as a mode only under a Unix or OS X host, and
// zero there means that none was recorded.
bool CJOVZipFileEntry::hasUnixMode() const
{
    const quint8 host = static_cast<quint8>(m_central.versionMadeBy >> 8);
    return (host == HostUnix || host == HostOsX) && (m_central.externalAttributes >> 16) != 0;
}

// Zero stands for "no mode", so the type tests built on this are false without asking
// hasUnixMode() first.
quint32 CJOVZipFileEntry::unixMode() const { return hasUnixMode() ? m_central.externalAttributes >> 16 : 0; }

bool CJOVZipFileEntry::isSymlink() const { return (unixMode() & TypeMask) == TypeSymlink; }

bool CJOVZipFileEntry::isDirectory() const
{
    if (m_name.endsWith(QLatin1Char('/')) || m_name.endsWith(QLatin1Char('\\')))
        return true;
    // The MS-DOS test compares the whole attribute value, so it matches 0x10 alone. With a mode in
    // the upper half, as in 0x41ED0010, the type bits decide: 0x41ED is 040755, a directory.
    return m_central.externalAttributes == DosDirectory || (unixMode() & TypeMask) == TypeDirectory;
}

qint64 CJOVZipFileEntry::modificationTimeUtc() const
{
    qint64 seconds = 0;
    if (extendedTimestampModified(m_extraField, &seconds))
        return seconds;
    // The C library's reading of the local time, the same on Qt 5 and Qt 6 (the hours that
    // daylight saving time repeats or skips included).
    return dateTimeToSecsSinceEpoch(fileDateToDateTime(static_cast<int>(m_local.dosDateTime)));
}

FileMetadata CJOVZipFileEntry::extractionMetadata() const
{
    FileMetadata metadata;
    metadata.setTime(modificationTimeUtc());
    const quint32 type = unixMode() & TypeMask;
    // A mode without type bits, such as plain 0644, is accepted as permissions. hasUnixMode()
    // keeps a missing mode, whose type is 0 as well, from being applied as permissions 0. Symbolic
    // links and other special types get the time only.
    if (hasUnixMode() && (type == 0 || type == TypeRegular || type == TypeDirectory))
        metadata.setPermissions(unixMode());
    return metadata;
}

void CJOVZipFileEntry::recordFileMetadata(quint32 unixMode, qint64 modifiedUtc)
{
    // A mode of 0 means unknown: host and attributes stay as they are, and only the timestamp is
    // recorded.
    if (unixMode != 0) {
        m_central.versionMadeBy = VersionMadeByUnix20;
        quint32 dos = m_central.externalAttributes & 0xFFFF;
        if ((unixMode & TypeMask) == TypeDirectory)
            dos |= DosDirectory;
        if (!(unixMode & 0200))
            dos |= DosReadOnly;
        // The mode goes above the MS-DOS bits. For 0100444, a regular file without owner write,
        // and no earlier bits, the result is 0x81240001.
        m_central.externalAttributes = (unixMode << 16) | dos;
    }
    // The earlier block is taken out before the new one is appended, so the field does not gather
    // several timestamps.
    m_extraField = withoutExtraBlock(m_extraField, ExtraId::ExtendedTimestamp) + extendedTimestampBlock(modifiedUtc);
}

// --- the facts as the interface gives them ------------------------------------------------

QDateTime CJOVZipFileEntry::lastModified()
{
    qint64 seconds = 0;
    if (extendedTimestampModified(m_extraField, &seconds))
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return doubleToDateTime(fileDateToDateTime(static_cast<int>(m_local.dosDateTime)));
}

void CJOVZipFileEntry::setLastModified(const QDateTime& time)
{
    if (!time.isValid())
        raiseInvalidArgument(__func__);
    // The traditional header behind a data descriptor checks the MS-DOS time: it stays.
    const bool timeChecked = (flags() & GeneralFlag::DataDescriptor) && (flags() & GeneralFlag::Encrypted) &&
                             method() != Method::Aes && m_local.compressedSize > 0;
    // Where the MS-DOS time has to stay, the new time lives in the extended timestamp alone;
    // lastModified() prefers that one and so still gives the new time back.
    if (!timeChecked) {
        m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(dateTimeToDouble(time)));
        // Set here as well because a loaded central record keeps its own values when the entry is
        // saved.
        m_central.dosDateTime = m_local.dosDateTime;
    }
    const QByteArray stamp = extendedTimestampBlock(time.toSecsSinceEpoch());
    m_extraField = withoutExtraBlock(m_extraField, ExtraId::ExtendedTimestamp) + stamp;
    // A loaded entry's central record is saved with its own extra field, so the stamp must go into
    // both or the two records would disagree.
    if (m_hasCentralExtra)
        m_centralExtra = withoutExtraBlock(m_centralExtra, ExtraId::ExtendedTimestamp) + stamp;
}

// The link's target is the entry's content, so this runs a full extraction: it may ask for a
// password and raises for damaged data.
QString CJOVZipFileEntry::symLinkTarget()
{
    if (!isSymlink())
        return QString();
    QByteArray text;
    {
        QBuffer sink(&text);
        sink.open(QIODevice::WriteOnly);
        extractTo(&sink);
    }
    return QFile::decodeName(text);
}

QFileDevice::Permissions CJOVZipFileEntry::permissions()
{
    // Without a recorded mode the usual defaults stand in, before any umask: 0777 for a directory,
    // 0666 for anything else.
    const quint32 mode = hasUnixMode() ? unixMode() : (isDirectory() ? 0777 : 0666);
    QFileDevice::Permissions p;
    // The owner's bits also set Qt's User flags, which stand for the current user; set-id and
    // sticky bits have no counterpart here and are dropped.
    if (mode & 0400)
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200)
        p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100)
        p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 040)
        p |= QFileDevice::ReadGroup;
    if (mode & 020)
        p |= QFileDevice::WriteGroup;
    if (mode & 010)
        p |= QFileDevice::ExeGroup;
    if (mode & 04)
        p |= QFileDevice::ReadOther;
    if (mode & 02)
        p |= QFileDevice::WriteOther;
    if (mode & 01)
        p |= QFileDevice::ExeOther;
    return p;
}

JOVZipEntryEncryption CJOVZipFileEntry::encryption()
{
    // Tested first, so an entry with this flag is reported as unsupported whatever its method
    // says.
    if (flags() & GeneralFlag::StrongEncryption)
        return zeeUnsupported;
    if (method() == Method::Aes) {
        AesExtraField field;
        // An unreadable AES field is reported as unsupported, not raised, so an entry that cannot
        // be extracted can still be described.
        if (aesField(&field) != AesExtraFieldStatus::Ok)
            return zeeUnsupported;
        switch (field.strength) {
        case 1:
            return zeeAes128;
        case 2:
            return zeeAes192;
        case 3:
            return zeeAes256;
        default:
            return zeeUnsupported;
        }
    }
    return (flags() & GeneralFlag::Encrypted) ? zeeTraditional : zeeNone;
}

int CJOVZipFileEntry::realCompressionMethod()
{
    if (method() != Method::Aes)
        return method();
    AesExtraField field;
    // For AES the header's method only marks the encryption and the field holds the real one; -1
    // tells that it could not be read.
    return aesField(&field) == AesExtraFieldStatus::Ok ? field.method : -1;
}

JOVZipEntryFacts CJOVZipFileEntry::facts()
{
    // The accessors' own code, not the slots behind the boundary: this runs inside one.
    const CJOVZipFileEntry& self = *this;
    JOVZipEntryFacts f;
    f.name = m_name;
    f.uncompressedSize = qint64(m_local.uncompressedSize);
    f.compressedSize = qint64(m_local.compressedSize);
    f.crc32 = m_local.crc32;
    f.compressionMethod = method();
    // The class-qualified call bypasses virtual dispatch, so this class's own code runs.
    f.realCompressionMethod = CJOVZipFileEntry::realCompressionMethod();
    f.encryption = CJOVZipFileEntry::encryption();
    AesExtraField field;
    if (method() == Method::Aes && aesField(&field) == AesExtraFieldStatus::Ok)
        f.aesVersion = field.version;
    f.isEncrypted = CJOVZipFileEntry::isEncrypted();
    f.isDirectory = self.isDirectory();
    f.isSymLink = self.isSymlink();
    f.encodeFlag = CJOVZipFileEntry::encodeFlag();
    f.attributes = CJOVZipFileEntry::attriButes();
    f.hostSystem = m_central.versionMadeBy >> 8;
    f.unixMode = self.unixMode();
    f.dateTime = CJOVZipFileEntry::dateTime();
    qint64 seconds = 0;
    f.hasExtendedTimestamp = extendedTimestampModified(m_extraField, &seconds);
    // A timestamp of 0 is a valid time, 1970-01-01, so hasExtendedTimestamp has to be consulted to
    // tell it from a missing one.
    f.modifiedUtc = f.hasExtendedTimestamp ? seconds : 0;
    f.comment = comment();
    return f;
}

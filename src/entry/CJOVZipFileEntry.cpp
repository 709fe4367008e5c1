// The entry object: construction, interface query and the property operations.
// Content in and out (the pipelines) and the records live in their own files.
#include "CJOVZipFileEntry.h"
#include "../archive/CJOVZipFile.h"
#include "../codec/StagingDevice.h"
#include <jovcommon/jovcommon.h>
#include "../format/ZipNames.h"
#include <cstring>

using namespace jovzip;

CJOVZipFileEntry::CJOVZipFileEntry(CJOVZipFile* owner, const QString& fileName, int attributes, double dateTime,
                                   const QString& basePath, short method)
    : m_owner(owner), m_name(jovzip::fileNameToZipName(fileName)), m_basePath(basePath), dataDevice(nullptr)
{
    std::memset(localImage, 0, sizeof localImage);
    std::memset(centralImage, 0, sizeof centralImage);

    put16(localImage + Local::VersionNeeded, 20);
    put16(localImage + Local::Flags, GeneralFlag::Utf8);
    put16(localImage + Local::Method, static_cast<quint16>(method));
    put32(localImage + Local::Time, static_cast<quint32>(DateTimeToFileDate(dateTime)));
    put16(localImage + Local::NameLength, static_cast<quint16>(m_name.toUtf8().size()));
    put16(localImage + Local::ExtraLength, static_cast<quint16>(m_extraField.size()));

    put32(centralImage + Central::Signature, CentralHeaderSignature);
    // Version 2.0 made on an NTFS host: attributes stay MS-DOS style (0x10 marks a directory),
    // and unlike the MS-DOS host (0) it keeps unzip from converting UTF-8 names as OEM text.
    put16(centralImage + Central::VersionMadeBy, 0x0B14);
    copyLocalToCentral();
    put32(centralImage + Central::ExternalAttributes, static_cast<quint32>(attributes));

    // Sized by the file the entry is named after (which is not read here).
    StagingDevice staging(fileName, basePath, QString(), true, StagingThreshold, ownerSpill());
    dataDevice = staging.device;

    // Last, so that a failed construction leaves nothing registered with the archive.
    if (m_owner)
        m_owner->registerEntry(this);
}

CJOVZipFileEntry::~CJOVZipFileEntry()
{
    if (m_owner)
        m_owner->unregisterEntry(this);
    delete dataDevice; // removes a temporary file
    dataDevice = nullptr;
}

KResult CJOVZipFileEntry::_QueryInterface(const GUID& iid, void** object)
{
    if (!object)
        return K_E_POINTER;
    if (iid == IID_IJOVZipFileEntry || iid == IID_IUnknown) {
        _AddRef();
        *object = static_cast<IJOVZipFileEntry*>(this);
        return K_S_OK;
    }
    if (iid == IID_IJOVZipPersistent) {
        _AddRef();
        *object = static_cast<IJOVZipPersistent*>(this);
        return K_S_OK;
    }
    return KInterfaceObject::_QueryInterface(iid, object);
}

// --- properties ---------------------------------------------------------------------------

int CJOVZipFileEntry::attriButes() { return static_cast<int>(get32(centralImage + Central::ExternalAttributes)); }
void CJOVZipFileEntry::setAttriButes(int attributes)
{
    put32(centralImage + Central::ExternalAttributes, static_cast<quint32>(attributes));
}

unsigned long CJOVZipFileEntry::compressedSize() { return get32(localImage + Local::CompressedSize); }
unsigned long CJOVZipFileEntry::crc32() { return get32(localImage + Local::Crc); }
unsigned long CJOVZipFileEntry::uncompressedSize() { return get32(localImage + Local::UncompressedSize); }

bool CJOVZipFileEntry::encodeFlag() { return (flags() & GeneralFlag::Utf8) != 0; }
void CJOVZipFileEntry::setEncodeFlag(bool flag)
{
    const quint16 f = flag ? quint16(flags() | GeneralFlag::Utf8) : quint16(flags() & ~GeneralFlag::Utf8);
    put16(localImage + Local::Flags, f);
}

bool CJOVZipFileEntry::isEncrypted() { return (flags() & GeneralFlag::Encrypted) != 0; }

double CJOVZipFileEntry::dateTime() { return fileDateToDateTime(static_cast<int>(get32(localImage + Local::Time))); }
void CJOVZipFileEntry::setDateTime(double dateTime)
{
    put32(localImage + Local::Time, static_cast<quint32>(DateTimeToFileDate(dateTime)));
}

QString CJOVZipFileEntry::name() { return m_name; }

IJOVZipFile* CJOVZipFileEntry::owner()
{
    if (!m_owner)
        return nullptr;
    m_owner->AddRef(); // the caller's
    return static_cast<IJOVZipFile*>(m_owner);
}

// --- helpers ------------------------------------------------------------------------------

// Without an archive the entry behaves as one of an archive with an empty password and no
// password callback.
QString CJOVZipFileEntry::archivePassword() const { return m_owner ? m_owner->password() : QString(); }

QString CJOVZipFileEntry::passwordForExtraction() { return m_owner ? m_owner->passwordFor(this) : QString(); }

quint32 CJOVZipFileEntry::checkValue() const
{
    // APPNOTE 6.1.6: with a data descriptor the CRC is not known up front, so the check byte
    // comes from the modification time instead.
    if (flags() & GeneralFlag::DataDescriptor)
        return static_cast<quint32>(get32(localImage + Local::Time) << 16);
    return get32(localImage + Local::Crc);
}

void CJOVZipFileEntry::copyLocalToCentral()
{
    std::memcpy(centralImage + Central::LocalCopy, localImage, LocalImageSize);
}

std::shared_ptr<jovzip::SpillArena> CJOVZipFileEntry::ownerSpill() const
{
    return m_owner ? m_owner->spillArena() : nullptr;
}

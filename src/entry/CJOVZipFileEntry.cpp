// The entry object: construction, interface query and the property operations.
// Content in and out (the pipelines) and the records live in their own files.
#include "CJOVZipFileEntry.h"
#include "EntryOwner.h"
#include "InterfaceValue.h"
#include "../staging/StagingDevice.h"
#include "../format/ExtraField.h"
#include "../format/ZipNames.h"
#include "../foundation/zipraise.h"
#include <QtCore/QDateTime>
#include <jovcommon/jovcommon.h>
#include <jovzip/IJOVZipFile.h>

using namespace jovzip;

namespace {

// Other zip tools know a directory entry by the "/" that ends its name.
QString markedDirectoryName(const QString& name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
        return name;
    return name + QLatin1Char('/');
}

// Version 2.0 made on an NTFS host, for entries without a Unix mode (those made from files get
// host 3, EntryMetadata.cpp): attributes stay MS-DOS style (0x10 marks a directory), and unlike
// the MS-DOS host (0) it keeps unzip from converting UTF-8 names as OEM text. Host 3 with no
// mode would make unzip create the file with mode 0600.
constexpr quint16 VersionMadeByNtfs20 = 0x0B14;
constexpr quint32 DirectoryAttribute = 0x10;
constexpr quint16 VersionNeeded20 = 20;
} // namespace

CJOVZipFileEntry::CJOVZipFileEntry(EntryOwner* owner, const QString& fileName, int attributes, double dateTime,
                                   const QString& basePath, short method, bool stageByFile, bool asZipName)
    : m_link(owner ? owner->ownerLink() : nullptr), m_name(asZipName ? fileName : fileNameToZipName(fileName))
{
    if (static_cast<quint32>(attributes) & DirectoryAttribute)
        m_name = markedDirectoryName(m_name);
    m_local.versionNeeded = VersionNeeded20;
    m_local.flags = GeneralFlag::Utf8;
    m_local.method = static_cast<quint16>(method);
    m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(dateTime));
    m_local.nameLength = static_cast<quint16>(m_name.toUtf8().size());
    m_central.versionMadeBy = VersionMadeByNtfs20;
    syncCentralWithLocal();
    m_central.externalAttributes = static_cast<quint32>(attributes);

    // Sized by the file the entry is named after (which is not read here).
    if (stageByFile) {
        StagingDevice staging(fileName, basePath, QString(), true, StagingThreshold, ownerSpill());
        m_data.reset(staging.device);
    }

}

CJOVZipFileEntry::CJOVZipFileEntry(EntryOwner* owner) : m_link(owner ? owner->ownerLink() : nullptr) {}

CJOVZipFileEntry::~CJOVZipFileEntry()
{
    if (m_link) {
        const std::lock_guard<std::mutex> guard(m_link->mutex());
        EntryOwner* o = m_link->owner();
        if (o && m_tracked)
            o->unregisterEntry(this);
    }
    m_data.reset(); // removes a temporary file
}

const QString& CJOVZipFileEntry::comment() const
{
    static const QString none;
    return m_loadedText ? m_loadedText->comment : none;
}

const QByteArray& CJOVZipFileEntry::loadedNameBytes() const
{
    static const QByteArray none;
    return m_loadedText ? m_loadedText->nameBytes : none;
}

const QByteArray& CJOVZipFileEntry::loadedCommentBytes() const
{
    static const QByteArray none;
    return m_loadedText ? m_loadedText->commentBytes : none;
}

void CJOVZipFileEntry::setLoadedText(const QString& comment, const QByteArray& nameBytes, const QByteArray& commentBytes)
{
    if (comment.isEmpty() && nameBytes.isEmpty() && commentBytes.isEmpty()) {
        m_loadedText.reset();
        return;
    }
    if (!m_loadedText)
        m_loadedText.reset(new LoadedText);
    m_loadedText->comment = comment;
    m_loadedText->nameBytes = nameBytes;
    m_loadedText->commentBytes = commentBytes;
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
    if (iid == IID_IJOVZipFileEntry2) {
        _AddRef();
        *object = static_cast<IJOVZipFileEntry2*>(this);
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

int CJOVZipFileEntry::attriButes() { return static_cast<int>(m_central.externalAttributes); }
void CJOVZipFileEntry::setAttriButes(int attributes)
{
    m_central.externalAttributes = static_cast<quint32>(attributes);
    if (m_central.externalAttributes & DirectoryAttribute)
        markDirectoryName();
}

void CJOVZipFileEntry::markDirectoryName()
{
    const QString marked = markedDirectoryName(m_name);
    if (marked == m_name)
        return;
    m_name = marked;
    m_nameAsLoaded = false;
    nameChanged();
}

unsigned long CJOVZipFileEntry::compressedSize()
{
    return valueForInterface<unsigned long>(m_local.compressedSize, InterfaceValue::CompressedSize, m_name);
}
unsigned long CJOVZipFileEntry::crc32() { return m_local.crc32; }
unsigned long CJOVZipFileEntry::uncompressedSize()
{
    return valueForInterface<unsigned long>(m_local.uncompressedSize, InterfaceValue::UncompressedSize, m_name);
}

bool CJOVZipFileEntry::encodeFlag() { return (flags() & GeneralFlag::Utf8) != 0; }
void CJOVZipFileEntry::setEncodeFlag(bool flag)
{
    // Both headers: the central record of a loaded entry keeps its own flags otherwise.
    const auto apply = [flag](quint16 f) { return flag ? quint16(f | GeneralFlag::Utf8) : quint16(f & ~GeneralFlag::Utf8); };
    m_local.flags = apply(m_local.flags);
    m_central.flags = apply(m_central.flags);
}

// An AES entry is encrypted by its method, whatever its flags say.
bool CJOVZipFileEntry::isEncrypted() { return (flags() & GeneralFlag::Encrypted) != 0 || method() == Method::Aes; }

double CJOVZipFileEntry::dateTime() { return fileDateToDateTime(static_cast<int>(m_local.dosDateTime)); }
void CJOVZipFileEntry::setDateTime(double dateTime)
{
    m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(dateTime));
    m_central.dosDateTime = m_local.dosDateTime;
    // An extended timestamp would contradict the new time, and readers prefer it: it follows.
    if (hasExtraBlock(m_extraField, ExtraId::ExtendedTimestamp)) {
        const QDateTime local = doubleToDateTime(dateTime);
        m_extraField = withoutExtraBlock(m_extraField, ExtraId::ExtendedTimestamp);
        if (local.isValid())
            m_extraField += extendedTimestampBlock(local.toSecsSinceEpoch());
    }
    if (m_hasCentralExtra && hasExtraBlock(m_centralExtra, ExtraId::ExtendedTimestamp)) {
        const QDateTime local = doubleToDateTime(dateTime);
        m_centralExtra = withoutExtraBlock(m_centralExtra, ExtraId::ExtendedTimestamp);
        if (local.isValid())
            m_centralExtra += extendedTimestampBlock(local.toSecsSinceEpoch());
    }
}

QString CJOVZipFileEntry::name() { return m_name; }

void CJOVZipFileEntry::setName(const QString& name)
{
    if (name.isEmpty())
        raiseInvalidArgument(__func__);
    const bool directory = m_name.endsWith(QLatin1Char('/'));
    QString renamed = fileNameToZipName(name);
    if (directory)
        renamed = markedDirectoryName(renamed);
    if (renamed == m_name)
        return;
    m_name = renamed;
    m_nameAsLoaded = false; // encoded anew, as a new entry's name is
    // A Unicode path field vouches for the old name's bytes only.
    m_extraField = withoutExtraBlock(m_extraField, ExtraId::UnicodePath);
    if (m_hasCentralExtra)
        m_centralExtra = withoutExtraBlock(m_centralExtra, ExtraId::UnicodePath);
    nameChanged();
}

IJOVZipFile* CJOVZipFileEntry::owner()
{
    EntryOwner* o = ownerArchive();
    if (!o)
        return nullptr;
    IJOVZipFile* file = o->ownerInterface();
    file->AddRef(); // the caller's
    return file;
}

void CJOVZipFileEntry::makeStoredDirectory()
{
    m_local.method = Method::Stored;
    m_central.method = Method::Stored;
}

// --- helpers ------------------------------------------------------------------------------

EntryOwner* CJOVZipFileEntry::ownerArchive() const { return m_link ? m_link->owner() : nullptr; }

// Without an archive the entry behaves as one of an archive with an empty password and no
// password callback.
QString CJOVZipFileEntry::archivePassword() const
{
    EntryOwner* o = ownerArchive();
    return o ? o->archivePassword() : QString();
}

JOVZipEncryption CJOVZipFileEntry::archiveEncryption() const
{
    EntryOwner* o = ownerArchive();
    return o ? o->archiveEncryption() : zeTraditional;
}

bool CJOVZipFileEntry::passwordForExtraction(int attempt, QString* password)
{
    EntryOwner* o = ownerArchive();
    if (o)
        return o->passwordFor(this, attempt, password);
    password->clear();
    return attempt == 1;
}

AesExtraFieldStatus CJOVZipFileEntry::aesField(AesExtraField* field) const
{
    const AesExtraFieldStatus local = findAesExtraField(m_extraField, field);
    if (local != AesExtraFieldStatus::Missing || !m_hasCentralExtra)
        return local;
    return findAesExtraField(m_centralExtra, field);
}

void CJOVZipFileEntry::nameChanged()
{
    if (EntryOwner* o = ownerArchive())
        o->entryNameChanged(this);
}

quint32 CJOVZipFileEntry::checkValue() const
{
    // APPNOTE 6.1.6: with a data descriptor the CRC is not known up front, so the check byte
    // comes from the modification time instead.
    if (flags() & GeneralFlag::DataDescriptor)
        return timeCheckValue();
    return m_local.crc32;
}

quint32 CJOVZipFileEntry::timeCheckValue() const { return static_cast<quint32>(m_local.dosDateTime << 16); }

std::shared_ptr<SpillArena> CJOVZipFileEntry::ownerSpill() const
{
    EntryOwner* o = ownerArchive();
    return o ? o->spillArena() : nullptr;
}

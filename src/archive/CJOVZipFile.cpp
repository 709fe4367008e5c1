// The archive object: properties, entry management, name lookup and interface query.
// Loading, saving and the content and directory operations live in their own files.
#include "CJOVZipFile.h"
#include "../entry/GuardedZipFileEntry.h"
#include "../foundation/Boundary.h"
#include "../codec/DeflateChoice.h"
#include "../entry/CJOVZipFileEntry.h"
#include "LoadedDirectory.h"
#include "../format/ZipRecordLayout.h"
#include "../staging/ArchiveSource.h"
#include "../staging/SpillArena.h"
#include "../foundation/OperationProgress.h"
#include "../foundation/zipraise.h"

namespace {

constexpr int MaxPasswordLength = 80; // characters (QString length)

// Private identifier answered only by CJOVZipFile::_QueryInterface. It hands out the object
// itself WITHOUT adding a reference, so fromInterface can recognise our archives behind an
// IJOVZipFile* of unknown origin. Never exposed outside the library.
// {6B1C2F7E-3A54-4D0B-9E21-7C4F0A8D5E93}
constexpr GUID IID_CJOVZipFileObject = {0x6B1C2F7E, 0x3A54, 0x4D0B, {0x9E, 0x21, 0x7C, 0x4F, 0x0A, 0x8D, 0x5E, 0x93}};

} // namespace

// The spill arena is made with the archive (its file only at the first spilled byte), so that
// entries at work on several threads never race to make it.
CJOVZipFile::CJOVZipFile()
    : m_link(new jovzip::OwnerLink(this)), m_spill(std::make_shared<jovzip::SpillArena>())
{
}

CJOVZipFile::~CJOVZipFile()
{
    // Entries that callers still hold outlive us: cut their way back first, so owner() and the
    // password lookups see "no archive" instead of a dangling pointer, and an entry released
    // on another thread right now either has unregistered already or never reaches us.
    m_link->detach();
    m_outside.clear();
    m_entries.clear(); // releases every entry
}

KResult CJOVZipFile::_QueryInterface(const GUID& iid, void** object)
{
    if (!object)
        return K_E_POINTER;
    if (iid == IID_IJOVZipFile || iid == IID_IUnknown) {
        _AddRef();
        *object = static_cast<IJOVZipFile*>(this);
        return K_S_OK;
    }
    if (iid == IID_IJOVZipFile2) {
        _AddRef();
        *object = static_cast<IJOVZipFile2*>(this);
        return K_S_OK;
    }
    if (iid == IID_CJOVZipFileObject) {
        *object = this; // deliberately no reference: see fromInterface
        return K_S_OK;
    }
    return KInterfaceObject::_QueryInterface(iid, object);
}

CJOVZipFile* CJOVZipFile::fromInterface(IJOVZipFile* file)
{
    if (!file)
        return nullptr;
    void* out = nullptr;
    if (file->QueryInterface(IID_CJOVZipFileObject, &out) != K_S_OK || !out)
        return nullptr;
    CJOVZipFile* archive = static_cast<CJOVZipFile*>(out);
    // A foreign object that says yes to everything would hand back some other pointer; ours
    // always maps back to the very interface pointer we were given.
    if (static_cast<IJOVZipFile*>(archive) != file)
        return nullptr;
    return archive;
}

void CJOVZipFile::trackOutside(CJOVZipFileEntry* entry)
{
    const std::lock_guard<std::mutex> guard(m_link->mutex());
    entry->setTrackedByOwner(true);
    m_outside.insert(entry);
}

void CJOVZipFile::unregisterEntry(CJOVZipFileEntry* entry)
{
    m_outside.remove(entry);
}

bool CJOVZipFile::readsInPlaceFrom(const QString& path) const
{
    return m_inPlaceSource && m_inPlaceSource->refersTo(path);
}

std::shared_ptr<jovzip::SpillArena> CJOVZipFile::spillArena()
{
    return m_spill;
}

// --- properties ---------------------------------------------------------------------------

int CJOVZipFile::count() { return m_entries.count(); }
QByteArray CJOVZipFile::customFileHeader() { return m_customHeader; }
QString CJOVZipFile::fileComment() { return m_comment; }
JOVZipCompressionLevel CJOVZipFile::level()
{
    if (m_writeDefaults.method != jovzip::Method::Deflate)
        return zclOther;
    return static_cast<JOVZipCompressionLevel>(jovzip::archiveLevelForLevel(m_writeDefaults.level));
}
QString CJOVZipFile::password() { return m_password; }
void CJOVZipFile::setCustomFileHeader(QByteArray header)
{
    m_customHeader = header;
    m_leadingBytes = false; // the caller's own: written as a custom header block
}
void CJOVZipFile::setFileComment(QString comment) { m_comment = comment; }
void CJOVZipFile::setLevel(JOVZipCompressionLevel level)
{
    switch (level) {
    case zclFast:
    case zclNormal:
    case zclMaximum:
        m_writeDefaults.level = jovzip::levelForArchiveLevel(level);
        return;
    case zclOther:
        return;
    }
    jovzip::raiseInvalidArgument(__func__);
}

void CJOVZipFile::setPassword(QString password)
{
    if (password.length() > MaxPasswordLength)
        jovzip::raiseError(JOVZIP_ERROR_PASSWORD_TOO_LONG);
    m_password = password;
}

IJOVZipGetPassWordEvent* CJOVZipFile::getOnGetPassword()
{
    if (m_passwordEvent)
        m_passwordEvent->AddRef();
    return m_passwordEvent;
}

void CJOVZipFile::setOnGetPassword(IJOVZipGetPassWordEvent* event) { m_passwordEvent = event; }

bool CJOVZipFile::passwordFor(CJOVZipFileEntry* entry, int attempt, QString* password)
{
    IJOVZipFileEntry* const asked = entry ? static_cast<IJOVZipFileEntry*>(entry) : nullptr;
    QString result = attempt == 1 ? m_password : *password;
    if (m_passwordRetryEvent) {
        const KComPtr<IJOVZipPasswordEvent> event = m_passwordRetryEvent; // lives through the call
        // The caller's code: what it throws comes out of the operation as it was thrown.
        if (!jovzip::callCaller([&] { return event->passwordEvent(asked, attempt, &result); }))
            return false;
    } else if (attempt > 1) {
        return false; // the old callback never learns of a wrong answer
    } else if (m_passwordEvent) {
        jovzip::callCaller([&] { m_passwordEvent->getPasswordEvent(asked, &result); });
    }
    if (result.length() > MaxPasswordLength)
        jovzip::raiseError(JOVZIP_ERROR_PASSWORD_TOO_LONG);
    *password = result;
    return true;
}

IJOVZipPasswordEvent* CJOVZipFile::getOnPassword()
{
    if (m_passwordRetryEvent)
        m_passwordRetryEvent->AddRef();
    return m_passwordRetryEvent;
}

IJOVZipProgressEvent* CJOVZipFile::getOnProgress()
{
    if (m_progressEvent)
        m_progressEvent->AddRef();
    return m_progressEvent;
}

std::function<bool(const jovzip::ProgressState&)> CJOVZipFile::progressReport()
{
    if (!m_progressEvent)
        return nullptr;
    const KComPtr<IJOVZipProgressEvent> event = m_progressEvent; // kept should the callback replace it
    return [event](const jovzip::ProgressState& s) {
        return event->progressEvent(s.bytesDone, s.bytesTotal, s.entriesDone, s.entriesTotal, s.entryName);
    };
}

void CJOVZipFile::stampNewEntry(CJOVZipFileEntry* entry)
{
    if (m_newEntryTime.isValid())
        entry->setLastModified(m_newEntryTime);
}

// --- entry management ---------------------------------------------------------------------

IJOVZipFileEntry* CJOVZipFile::items(int index)
{
    if (index < 0 || index >= m_entries.count())
        jovzip::raiseError(JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
    CJOVZipFileEntry* entry = entryAt(index);
    entry->AddRef();
    return static_cast<IJOVZipFileEntry*>(entry);
}

CJOVZipFileEntry* CJOVZipFile::passingEntry(int index, bool withOwner)
{
    CJOVZipFileEntry* entry = entryOfRecord(index, withOwner);
    if (withOwner)
        trackOutside(entry); // it may read the archive file in place until it goes
    return entry;
}

CJOVZipFileEntry* CJOVZipFile::entryOfRecord(int index, bool withOwner)
{
    jovzip::LoadedDirectory& loaded = *m_entries.loaded();
    const int record = m_entries.record(index);
    jovzip::LocalHeaderFinding found;
    bool changed = false;
    const bool hasHeader = loaded.readLocalHeader(record, &found, &changed);
    CJOVZipFileEntry* entry = withOwner ? new jovzip::GuardedZipFileEntry(this) : new CJOVZipFileEntry(nullptr);
    entry->AddRef(); // the caller's
    try {
        loaded.fill(entry, record, hasHeader ? &found : nullptr, changed);
    } catch (...) {
        entry->Release();
        throw;
    }
    return entry;
}

CJOVZipFileEntry* CJOVZipFile::materialise(int index)
{
    CJOVZipFileEntry* entry = entryOfRecord(index, true);
    const int record = m_entries.record(index);
    m_entries.setObject(index, entry); // the list's reference
    entry->Release();                  // entryOfRecord's
    if (m_loadedEntries >= 0 && record < m_loadedRecords) {
        if (m_madePrints.empty())
            m_madePrints.assign(size_t(m_loadedRecords), 0);
        m_madePrints[size_t(record)] = entry->localFingerprint();
    }
    return entry;
}

KComPtr<IJOVZipFileEntry> CJOVZipFile::entryForOperation(int index)
{
    if (CJOVZipFileEntry* entry = m_entries.object(index))
        return KComPtr<IJOVZipFileEntry>(entry);
    if (asksForPasswords() && m_entries.loaded()->isEncrypted(m_entries.record(index)))
        return KComPtr<IJOVZipFileEntry>(materialise(index));
    return KComPtr<IJOVZipFileEntry>(passingEntry(index, true), true);
}

JOVZipEntryFacts CJOVZipFile::entryFacts(int index)
{
    if (index < 0 || index >= m_entries.count())
        jovzip::raiseError(JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
    if (CJOVZipFileEntry* entry = m_entries.object(index))
        return entry->facts();
    // A passing entry without owner: its facts need none.
    const KComPtr<IJOVZipFileEntry> passing(passingEntry(index, false), true);
    return static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(passing))->facts();
}

QString CJOVZipFile::entryName(int index)
{
    CJOVZipFileEntry* entry = m_entries.object(index);
    return entry ? entry->CJOVZipFileEntry::name() : m_entries.loaded()->name(m_entries.record(index));
}

qint64 CJOVZipFile::entryUncompressedSize(int index)
{
    if (CJOVZipFileEntry* entry = m_entries.object(index))
        return entry->CJOVZipFileEntry::uncompressedSize64();
    jovzip::LoadedDirectory& loaded = *m_entries.loaded();
    const int record = m_entries.record(index);
    // An entry whose local header disagrees with its record shows the local header's size.
    if (loaded.damage(record) == jovzip::RecordDamage::RecordsDisagree) {
        jovzip::LocalHeaderFinding found;
        bool changed = false;
        if (loaded.readLocalHeader(record, &found, &changed))
            return qint64(found.header.uncompressedSize);
    }
    return qint64(loaded.header(record).uncompressedSize);
}

bool CJOVZipFile::entryIsDirectory(int index)
{
    const CJOVZipFileEntry* entry = m_entries.object(index);
    return entry ? entry->isDirectory() : m_entries.loaded()->isDirectory(m_entries.record(index));
}

CJOVZipFileEntry* CJOVZipFile::newEntry(const QString& name, int attributes, double dateTime, const QString& basePath,
                                        bool stageByFile, bool asZipName)
{
    CJOVZipFileEntry* entry = new jovzip::GuardedZipFileEntry(this, name, attributes, dateTime, basePath,
                                                              jovzip::Method::Deflate, stageByFile, asZipName);
    entry->followOwnerDefaults();
    return entry;
}

CJOVZipFileEntry* CJOVZipFile::appendNewEntry(const QString& name, int attributes, double dateTime,
                                              const QString& basePath, bool stageByFile, bool asZipName)
{
    CJOVZipFileEntry* entry = newEntry(name, attributes, dateTime, basePath, stageByFile, asZipName);
    m_entries.append(entry); // the list's reference
    if (m_names.isValid())
        m_names.append(jovzip::NameIndex::hashOf(nameKey(entry->CJOVZipFileEntry::name())));
    return entry;
}

IJOVZipFileEntry* CJOVZipFile::add(QString name)
{
    CJOVZipFileEntry* entry = appendNewEntry(name, 0, 0.0, QString());
    stampNewEntry(entry);
    entry->AddRef(); // the caller's
    return static_cast<IJOVZipFileEntry*>(entry);
}

void CJOVZipFile::clear()
{
    m_names.clear();
    for (int i = 0, n = m_entries.count(); i < n; ++i)
        if (CJOVZipFileEntry* entry = m_entries.object(i))
            if (entry->refCount() > 1) // a caller's too: it may go on reading the archive file
                trackOutside(entry);
    m_entries.clear();
}

void CJOVZipFile::deleteItem(int index)
{
    if (index < 0 || index >= m_entries.count())
        return;
    if (m_names.isValid())
        m_names.remove(index);
    CJOVZipFileEntry* entry = m_entries.object(index);
    if (entry && entry->refCount() > 1)
        trackOutside(entry);
    m_entries.removeAt(index);
}

// --- name lookup --------------------------------------------------------------------------

QString CJOVZipFile::nameKey(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name.toLower(); // shares name's text where nothing changes
    // Most extensions are lower case already: the key is then the name itself, no new text.
    const QChar* p = name.constData();
    bool lower = true;
    for (int i = dot + 1; i < name.size() && lower; ++i)
        lower = p[i].toLower() == p[i];
    if (lower)
        return name;
    return name.left(dot + 1) + name.mid(dot + 1).toLower();
}

quint32 CJOVZipFile::nameKeyHashAt(int position)
{
    CJOVZipFileEntry* entry = m_entries.object(position);
    return entry ? jovzip::NameIndex::hashOf(nameKey(entry->CJOVZipFileEntry::name()))
                 : m_entries.loaded()->nameKeyHash(m_entries.record(position));
}

void CJOVZipFile::rebuildNameIndex()
{
    m_names.build(m_entries.count(), [this](int position) { return nameKeyHashAt(position); });
}

int CJOVZipFile::findEntry(const QString& name)
{
    // Same answer as walking the list from the end comparing keys. Anything that changes the
    // list or entry names behind appendNewEntry(), deleteItem() and clear() must call
    // invalidateNameIndex().
    if (!m_names.isValid())
        rebuildNameIndex();
    const QString key = nameKey(name);
    return m_names.find(jovzip::NameIndex::hashOf(key),
                        [&](int position) { return nameKey(entryName(position)) == key; });
}

int CJOVZipFile::indexOf(QString name) { return findEntry(name); }

// --- IJOVZipFile2 -------------------------------------------------------------------------
// salvageFromStream lives with the reader, extractFilesContinuing and testEntries with the tree
// extraction.

bool CJOVZipFile::customHeaderIsLeadingBytes() { return m_leadingBytes; }

JOVZipEncryption CJOVZipFile::encryption() { return m_encryption; }

void CJOVZipFile::setCompressionMethod(int method)
{
    switch (method) {
    case jovzip::Method::Stored:
    case jovzip::Method::Deflate:
    case jovzip::Method::ZipLzma:
    case jovzip::Method::Lzma:
        m_writeDefaults.method = method;
        return;
    default:
        jovzip::raiseError(JOVZIP_ERROR_UNKNOWN_METHOD, {QString::number(method)});
    }
}

void CJOVZipFile::setCompressionLevel(int level)
{
    if (level < jovzip::FastestLevel || level > jovzip::MaximumLevel)
        jovzip::raiseInvalidArgument(__func__);
    m_writeDefaults.level = level;
}

void CJOVZipFile::setEncryption(JOVZipEncryption encryption)
{
    switch (encryption) {
    case zeTraditional:
    case zeAes128:
    case zeAes192:
    case zeAes256:
        m_encryption = encryption;
        return;
    }
    jovzip::raiseInvalidArgument(__func__);
}

// The exported handles: each method forwards to the interface slot of the same name. Handles
// returned from an operation take over the reference that operation added for its caller.
#include <jovzip/JOVZipHandles.h>
#include "../foundation/zipraise.h"
#include <jovcommon/KInterfaceObject.h>

namespace {

// A call on a handle that holds nothing: one text for all three handle classes.
[[noreturn]] void throwEmptyHandle(const char* handleClass)
{
    // The function is declared noreturn, so raiseError has to leave by throwing. The class name
    // becomes the argument of the error, which lets one error code serve the three handle classes.
    jovzip::raiseError(JOVZIP_ERROR_EMPTY_HANDLE, {QLatin1String(handleClass)});
}

// Checks a pointer and hands it back unchanged, so that a forward fits in one expression,
// use(p)->count(). On null it raises before the interface slot is reached. It adds and drops no
// reference.
IJOVZipFile* use(IJOVZipFile* p)
{
    if (!p)
        throwEmptyHandle("JOVZipFile");
    return p;
}

// The overloads differ in the pointer's type alone, and that type picks the class name reported: a
// null IJOVZipFileEntry* raises with JOVZipFileEntry. A further handle class needs an overload of
// its own.
IJOVZipFileEntry* use(IJOVZipFileEntry* p)
{
    if (!p)
        throwEmptyHandle("JOVZipFileEntry");
    return p;
}

IJOVZipGetPassWordEvent* use(IJOVZipGetPassWordEvent* p)
{
    if (!p)
        throwEmptyHandle("JOVZipGetPassWordEvent");
    return p;
}

} // namespace

// --- JOVZipFile ---------------------------------------------------------------------------

int JOVZipFile::count() { return use(p)->count(); }
QByteArray JOVZipFile::customFileHeader() { return use(p)->customFileHeader(); }
QString JOVZipFile::fileComment() { return use(p)->fileComment(); }
// The true tells the new handle that its reference has already been added by items. Without it the
// handle would add a second one that nothing releases, and the entry would stay in memory. The
// index goes on as given, with no range check here.
JOVZipFileEntry JOVZipFile::items(int index) { return JOVZipFileEntry(use(p)->items(index), true); }
JOVZipCompressionLevel JOVZipFile::level() { return use(p)->level(); }
QString JOVZipFile::password() { return use(p)->password(); }
void JOVZipFile::setCustomFileHeader(const QByteArray& header) { use(p)->setCustomFileHeader(header); }
void JOVZipFile::setFileComment(const QString& comment) { use(p)->setFileComment(comment); }
void JOVZipFile::setLevel(const JOVZipCompressionLevel& level) { use(p)->setLevel(level); }
void JOVZipFile::setPassword(const QString& password) { use(p)->setPassword(password); }
JOVZipFileEntry JOVZipFile::add(const QString& name) { return JOVZipFileEntry(use(p)->add(name), true); }

int JOVZipFile::addFiles(const QString& directory, const QString& baseDirectory, bool recursive,
                         const QString& nameFilters, int reserved)
{
    return use(p)->addFiles(directory, baseDirectory, recursive, nameFilters, reserved);
}

JOVZipFileEntry JOVZipFile::addFromBuffer(const QString& name, void* data, int size)
{
    return JOVZipFileEntry(use(p)->addFromBuffer(name, data, size), true);
}

// The one operation that adds no reference for its caller: the handle adds its own.
JOVZipFileEntry JOVZipFile::addFromFile(const QString& name, const QString& fileName)
{
    // No true here: the handle would then release a reference that was not added for it, and the
    // entry could be destroyed while others still use it.
    return JOVZipFileEntry(use(p)->addFromFile(name, fileName));
}

JOVZipFileEntry JOVZipFile::addFromStream(const QString& name, QIODevice* device)
{
    return JOVZipFileEntry(use(p)->addFromStream(name, device), true);
}

int JOVZipFile::indexOf(const QString& name) { return use(p)->indexOf(name); }
void JOVZipFile::clear() { use(p)->clear(); }
void JOVZipFile::deleteItem(int index) { use(p)->deleteItem(index); }
void JOVZipFile::extractFiles(const QString& directory, const QString& extensionFilter)
{
    use(p)->extractFiles(directory, extensionFilter);
}
void JOVZipFile::extractToBuffer(const QString& name, int* buffer, int count) { use(p)->extractToBuffer(name, buffer, count); }
void JOVZipFile::extractToStream(const QString& name, QIODevice* device) { use(p)->extractToStream(name, device); }
void JOVZipFile::extractToString(const QString& name, QByteArray* out) { use(p)->extractToString(name, out); }
void JOVZipFile::loadFromFile(const QString& fileName) { use(p)->loadFromFile(fileName); }
void JOVZipFile::saveToFile(const QString& fileName) { use(p)->saveToFile(fileName); }
void JOVZipFile::loadFromStream(QIODevice* device) { use(p)->loadFromStream(device); }
void JOVZipFile::saveToStream(QIODevice* device) { use(p)->saveToStream(device); }
JOVZipGetPassWordEvent JOVZipFile::getOnGetPassword() { return JOVZipGetPassWordEvent(use(p)->getOnGetPassword(), true); }
// Only the archive handle is checked for being empty. The event handle goes on as it is, without
// passing through use.
void JOVZipFile::setOnGetPassword(JOVZipGetPassWordEvent& event) { use(p)->setOnGetPassword(event); }

namespace {
// The archive's extension interface, with a reference for the call.
KComPtr<IJOVZipFile2> extension(IJOVZipFile* archive, const char* operation)
{
    void* out = nullptr;
    // use runs before the query, so an empty handle raises the empty-handle error and not the
    // missing-interface one. A query that reports success but leaves out null counts as missing
    // too, so callers can use the result without a test.
    if (use(archive)->QueryInterface(IID_IJOVZipFile2, &out) != K_S_OK || !out)
        jovzip::raiseError(JOVZIP_ERROR_INTERFACE_MISSING, {QLatin1String(operation)});
    // The cast from void* holds because QueryInterface stores a pointer of exactly the interface
    // asked for. With true the smart pointer takes over the reference the query added and releases
    // it when it is destroyed.
    return KComPtr<IJOVZipFile2>(static_cast<IJOVZipFile2*>(out), true);
}
} // namespace

// __func__ is the name of the method it stands in, so a missing interface is reported here with
// salvageFromStream as the operation. The smart pointer is a temporary that lives to the end of
// the full expression: the reference is held during the call and released afterwards, also when
// the call throws.
int JOVZipFile::salvageFromStream(QIODevice* device) { return extension(p, __func__)->salvageFromStream(device); }
bool JOVZipFile::customHeaderIsLeadingBytes() { return extension(p, __func__)->customHeaderIsLeadingBytes(); }
int JOVZipFile::extractFilesContinuing(const QString& directory, const QString& extensionFilter,
                                       QList<JOVException>* failures)
{
    return extension(p, __func__)->extractFilesContinuing(directory, extensionFilter, failures);
}
JOVZipEncryption JOVZipFile::encryption() { return extension(p, __func__)->encryption(); }
void JOVZipFile::setEncryption(JOVZipEncryption encryption) { extension(p, __func__)->setEncryption(encryption); }

int JOVZipFile::testEntries(QList<JOVException>* failures) { return extension(p, __func__)->testEntries(failures); }
// Takes the interface itself. setProgressCallback ends in the same slot, after wrapping a function
// in an object.
void JOVZipFile::setOnProgress(IJOVZipProgressEvent* event) { extension(p, __func__)->setOnProgress(event); }
void JOVZipFile::setOnPassword(IJOVZipPasswordEvent* event) { extension(p, __func__)->setOnPassword(event); }
void JOVZipFile::cancel() { extension(p, __func__)->cancel(); }
void JOVZipFile::setNewEntryTime(const QDateTime& time) { extension(p, __func__)->setNewEntryTime(time); }
QDateTime JOVZipFile::newEntryTime() { return extension(p, __func__)->newEntryTime(); }

namespace {

// The callback interfaces over a function: what the archive holds a reference on.
class ProgressFunctionEvent : public KInterfaceObject, public IJOVZipProgressEvent {
public:
    // The function is taken by value and moved into the member, so the object has its own copy and
    // the caller's may go out of scope.
    explicit ProgressFunctionEvent(JOVZipProgressFunction f) : m_function(std::move(f)) {}
    K_IMPLEMENT_IUNKNOWN
    bool progressEvent(qint64 bytesDone, qint64 bytesTotal, int entriesDone, int entriesTotal,
                       const QString& entryName) override
    {
        // The five arguments are gathered in a local struct that is gone when this call returns,
        // so a function that needs a value later has to copy it.
        JOVZipProgress progress;
        progress.bytesDone = bytesDone;
        progress.bytesTotal = bytesTotal;
        progress.entriesDone = entriesDone;
        progress.entriesTotal = entriesTotal;
        progress.entryName = entryName;
        // m_function is not empty here: setProgressCallback, the one place that creates this
        // class, hands the archive null for an empty function. The answer goes back to the archive
        // unchanged.
        return m_function(progress);
    }

protected:
    // Answers for the two interfaces this class adds and leaves other ids, and a null object
    // pointer, to the base class. Both ids get the same pointer, as COM expects one IUnknown
    // identity for each object.
    KResult _QueryInterface(const GUID& iid, void** object) override
    {
        if (object && (iid == IID_IUnknown || iid == IID_IJOVZipProgressEvent)) {
            // The pointer handed out carries a reference that the receiver must release. The cast
            // below matters as well: the class has two bases, and once the address is a void* it
            // can no longer be adjusted to the right one.
            _AddRef();
            *object = static_cast<IJOVZipProgressEvent*>(this);
            return K_S_OK;
        }
        return KInterfaceObject::_QueryInterface(iid, object);
    }

private:
    JOVZipProgressFunction m_function;
};

// The password counterpart of ProgressFunctionEvent, with the same ownership: it keeps a copy of
// the function and lives as long as someone holds a reference on it.
class PasswordFunctionEvent : public KInterfaceObject, public IJOVZipPasswordEvent {
public:
    explicit PasswordFunctionEvent(JOVZipPasswordFunction f) : m_function(std::move(f)) {}
    K_IMPLEMENT_IUNKNOWN
    bool passwordEvent(IJOVZipFileEntry* entry, int attempt, QString* password) override
    {
        // The function gets the entry's name and not the entry. A null entry becomes an empty
        // name, so the function is still asked. It writes its answer through password, and its
        // return value goes back unchanged.
        return m_function(entry ? entry->name() : QString(), attempt, password);
    }

protected:
    KResult _QueryInterface(const GUID& iid, void** object) override
    {
        // IUnknown is answered here and not by the base, so that it yields the same address as the
        // password interface.
        if (object && (iid == IID_IUnknown || iid == IID_IJOVZipPasswordEvent)) {
            _AddRef();
            *object = static_cast<IJOVZipPasswordEvent*>(this);
            return K_S_OK;
        }
        return KInterfaceObject::_QueryInterface(iid, object);
    }

private:
    JOVZipPasswordFunction m_function;
};

} // namespace

void JOVZipFile::setProgressCallback(const JOVZipProgressFunction& callback)
{
    // Fetched once for both branches. An empty handle or a missing interface raises here, before a
    // wrapper is created or the archive's callback is touched.
    const KComPtr<IJOVZipFile2> archive = extension(p, __func__);
    // An empty function is turned into null, so the archive does not hold a wrapper with nothing
    // to call.
    if (!callback) {
        archive->setOnProgress(nullptr);
        return;
    }
    const KComPtr<IJOVZipProgressEvent> event(new ProgressFunctionEvent(callback)); // the first reference
    // The local reference ends with this method. From then on the wrapper, and the copy of the
    // function in it, lives by the reference the archive holds. If this call throws, the local
    // pointer releases the wrapper.
    archive->setOnProgress(event);
}

void JOVZipFile::setPasswordCallback(const JOVZipPasswordFunction& callback)
{
    const KComPtr<IJOVZipFile2> archive = extension(p, __func__);
    if (!callback) {
        archive->setOnPassword(nullptr);
        return;
    }
    // Built without true, since a new object has no reference yet and the pointer must add the
    // first. With true the count would be one short, and the wrapper could be destroyed while the
    // archive still uses it.
    const KComPtr<IJOVZipPasswordEvent> event(new PasswordFunctionEvent(callback));
    archive->setOnPassword(event);
}
int JOVZipFile::compressionMethod() { return extension(p, __func__)->compressionMethod(); }
void JOVZipFile::setCompressionMethod(int method) { extension(p, __func__)->setCompressionMethod(method); }
int JOVZipFile::compressionLevel() { return extension(p, __func__)->compressionLevel(); }
void JOVZipFile::setCompressionLevel(int level) { extension(p, __func__)->setCompressionLevel(level); }
bool JOVZipFile::storesIncompressible() { return extension(p, __func__)->storesIncompressible(); }
void JOVZipFile::setStoresIncompressible(bool store) { extension(p, __func__)->setStoresIncompressible(store); }
QStringList JOVZipFile::storedSuffixes() { return extension(p, __func__)->storedSuffixes(); }
void JOVZipFile::setStoredSuffixes(const QStringList& suffixes) { extension(p, __func__)->setStoredSuffixes(suffixes); }
int JOVZipFile::addFilesWithOptions(const QString& directory, const QString& baseDirectory, bool recursive,
                                    const QString& nameFilters, int options, QStringList* skipped)
{
    return extension(p, __func__)->addFilesWithOptions(directory, baseDirectory, recursive, nameFilters, options,
                                                       skipped);
}
bool JOVZipFile::overwritesDuplicates() { return extension(p, __func__)->overwritesDuplicates(); }
void JOVZipFile::setOverwritesDuplicates(bool overwrite) { extension(p, __func__)->setOverwritesDuplicates(overwrite); }
JOVZipEntryFacts JOVZipFile::entryFacts(int index) { return extension(p, __func__)->entryFacts(index); }

// --- JOVZipFileEntry ----------------------------------------------------------------------

int JOVZipFileEntry::attriButes() { return use(p)->attriButes(); }
// unsigned long has 32 bits on Windows and ends at 4294967295 there, so it cannot hold a size of 5
// GiB, 5368709120 bytes. compressedSize64 returns a qint64 on every platform.
unsigned long JOVZipFileEntry::compressedSize() { return use(p)->compressedSize(); }
unsigned long JOVZipFileEntry::crc32() { return use(p)->crc32(); }
bool JOVZipFileEntry::encodeFlag() { return use(p)->encodeFlag(); }
void JOVZipFileEntry::setEncodeFlag(bool flag) { use(p)->setEncodeFlag(flag); }
QIODevice* JOVZipFileEntry::data() { return use(p)->data(); }
double JOVZipFileEntry::dateTime() { return use(p)->dateTime(); }
bool JOVZipFileEntry::isEncrypted() { return use(p)->isEncrypted(); }
QString JOVZipFileEntry::name() { return use(p)->name(); }
// The handle returned holds a reference on the archive, so the archive stays alive at least as
// long as that handle does.
JOVZipFile JOVZipFileEntry::owner() { return JOVZipFile(use(p)->owner(), true); }
unsigned long JOVZipFileEntry::uncompressedSize() { return use(p)->uncompressedSize(); }
void JOVZipFileEntry::setAttriButes(int attributes) { use(p)->setAttriButes(attributes); }
void JOVZipFileEntry::setData(QIODevice* device) { use(p)->setData(device); }
// Passes on a temporary copy, so the caller's array cannot be changed through this call although
// the parameter is a non-const reference. Qt shares the bytes until one side writes, which keeps
// the copy cheap.
void JOVZipFileEntry::setData(QByteArray& data) { use(p)->setData(QByteArray(data)); }
void JOVZipFileEntry::setDateTime(double dateTime) { use(p)->setDateTime(dateTime); }
void JOVZipFileEntry::loadFromFile(const QString& fileName) { use(p)->loadFromFile(fileName); }
void JOVZipFileEntry::saveToFile(const QString& fileName) { use(p)->saveToFile(fileName); }
void JOVZipFileEntry::loadFromStream(QIODevice* device) { use(p)->loadFromStream(device); }
void JOVZipFileEntry::saveToStream(QIODevice* device) { use(p)->saveToStream(device); }
void JOVZipFileEntry::compressFromFile(const QString& fileName) { use(p)->compressFromFile(fileName); }
void JOVZipFileEntry::decompressToFile(const QString& fileName) { use(p)->decompressToFile(fileName); }

namespace {
// The entry's extension interface, with a reference for the call.
KComPtr<IJOVZipFileEntry2> extension(IJOVZipFileEntry* entry, const char* operation)
{
    // An overload of the archive's extension: the type of the pointer picks between them, so both
    // handle classes can write extension(p, __func__).
    void* out = nullptr;
    // The same order as for the archive: first the empty handle, then the failed query, then a
    // null result.
    if (use(entry)->QueryInterface(IID_IJOVZipFileEntry2, &out) != K_S_OK || !out)
        jovzip::raiseError(JOVZIP_ERROR_INTERFACE_MISSING, {QLatin1String(operation)});
    return KComPtr<IJOVZipFileEntry2>(static_cast<IJOVZipFileEntry2*>(out), true);
}
} // namespace

// The methods from here on need IJOVZipFileEntry2. An entry that does not answer for it still
// serves the methods above, while these raise with the name of the operation.
qint64 JOVZipFileEntry::compressedSize64() { return extension(p, __func__)->compressedSize64(); }
qint64 JOVZipFileEntry::uncompressedSize64() { return extension(p, __func__)->uncompressedSize64(); }
int JOVZipFileEntry::compressionMethod() { return extension(p, __func__)->compressionMethod(); }
// The reference taken for the call is released before the caller gets the reader, so this method
// by itself does not keep the entry alive for it.
JOVZipEntryReader* JOVZipFileEntry::openReadStream() { return extension(p, __func__)->openReadStream(); }
JOVZipEntryWriter* JOVZipFileEntry::openWriteStream() { return extension(p, __func__)->openWriteStream(); }
QDateTime JOVZipFileEntry::lastModified() { return extension(p, __func__)->lastModified(); }
void JOVZipFileEntry::setLastModified(const QDateTime& time) { extension(p, __func__)->setLastModified(time); }
bool JOVZipFileEntry::isDirectory() { return extension(p, __func__)->isDirectory(); }
bool JOVZipFileEntry::isSymLink() { return extension(p, __func__)->isSymLink(); }
QString JOVZipFileEntry::symLinkTarget() { return extension(p, __func__)->symLinkTarget(); }
QFileDevice::Permissions JOVZipFileEntry::permissions() { return extension(p, __func__)->permissions(); }
quint32 JOVZipFileEntry::unixMode() { return extension(p, __func__)->unixMode(); }
JOVZipEntryEncryption JOVZipFileEntry::encryption() { return extension(p, __func__)->encryption(); }
int JOVZipFileEntry::realCompressionMethod() { return extension(p, __func__)->realCompressionMethod(); }
void JOVZipFileEntry::setName(const QString& name) { extension(p, __func__)->setName(name); }
void JOVZipFileEntry::setCompression(int method, int level) { extension(p, __func__)->setCompression(method, level); }
int JOVZipFileEntry::compressionLevel() { return extension(p, __func__)->compressionLevel(); }

// --- JOVZipGetPassWordEvent ---------------------------------------------------------------

// entry is a copy: its reference keeps the entry alive for the call.
void JOVZipGetPassWordEvent::getPasswordEvent(JOVZipFileEntry entry, QString* password)
{
    // Only the event handle is checked. An empty entry handle goes on to the event.
    use(p)->getPasswordEvent(entry, password);
}

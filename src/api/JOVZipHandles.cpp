// The exported handles: each method forwards to the interface slot of the same name. Handles
// returned from an operation take over the reference that operation added for its caller.
#include <jovzip/JOVZipHandles.h>
#include "../foundation/zipraise.h"

namespace {

// A call on a handle that holds nothing: one text for all three handle classes.
[[noreturn]] void throwEmptyHandle(const char* handleClass)
{
    jovzip::raiseError(JOVZIP_ERROR_EMPTY_HANDLE, {QLatin1String(handleClass)});
}

IJOVZipFile* use(IJOVZipFile* p)
{
    if (!p)
        throwEmptyHandle("JOVZipFile");
    return p;
}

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
void JOVZipFile::setOnGetPassword(JOVZipGetPassWordEvent& event) { use(p)->setOnGetPassword(event); }

namespace {
// The archive's extension interface, with a reference for the call.
KComPtr<IJOVZipFile2> extension(IJOVZipFile* archive, const char* operation)
{
    void* out = nullptr;
    if (use(archive)->QueryInterface(IID_IJOVZipFile2, &out) != K_S_OK || !out)
        jovzip::raiseError(JOVZIP_ERROR_INTERFACE_MISSING, {QLatin1String(operation)});
    return KComPtr<IJOVZipFile2>(static_cast<IJOVZipFile2*>(out), true);
}
} // namespace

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

// --- JOVZipFileEntry ----------------------------------------------------------------------

int JOVZipFileEntry::attriButes() { return use(p)->attriButes(); }
unsigned long JOVZipFileEntry::compressedSize() { return use(p)->compressedSize(); }
unsigned long JOVZipFileEntry::crc32() { return use(p)->crc32(); }
bool JOVZipFileEntry::encodeFlag() { return use(p)->encodeFlag(); }
void JOVZipFileEntry::setEncodeFlag(bool flag) { use(p)->setEncodeFlag(flag); }
QIODevice* JOVZipFileEntry::data() { return use(p)->data(); }
double JOVZipFileEntry::dateTime() { return use(p)->dateTime(); }
bool JOVZipFileEntry::isEncrypted() { return use(p)->isEncrypted(); }
QString JOVZipFileEntry::name() { return use(p)->name(); }
JOVZipFile JOVZipFileEntry::owner() { return JOVZipFile(use(p)->owner(), true); }
unsigned long JOVZipFileEntry::uncompressedSize() { return use(p)->uncompressedSize(); }
void JOVZipFileEntry::setAttriButes(int attributes) { use(p)->setAttriButes(attributes); }
void JOVZipFileEntry::setData(QIODevice* device) { use(p)->setData(device); }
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
    void* out = nullptr;
    if (use(entry)->QueryInterface(IID_IJOVZipFileEntry2, &out) != K_S_OK || !out)
        jovzip::raiseError(JOVZIP_ERROR_INTERFACE_MISSING, {QLatin1String(operation)});
    return KComPtr<IJOVZipFileEntry2>(static_cast<IJOVZipFileEntry2*>(out), true);
}
} // namespace

qint64 JOVZipFileEntry::compressedSize64() { return extension(p, __func__)->compressedSize64(); }
qint64 JOVZipFileEntry::uncompressedSize64() { return extension(p, __func__)->uncompressedSize64(); }
int JOVZipFileEntry::compressionMethod() { return extension(p, __func__)->compressionMethod(); }
JOVZipEntryReader* JOVZipFileEntry::openReadStream() { return extension(p, __func__)->openReadStream(); }
JOVZipEntryWriter* JOVZipFileEntry::openWriteStream() { return extension(p, __func__)->openWriteStream(); }
void JOVZipFileEntry::setCompression(int method, int level) { extension(p, __func__)->setCompression(method, level); }
int JOVZipFileEntry::compressionLevel() { return extension(p, __func__)->compressionLevel(); }

// --- JOVZipGetPassWordEvent ---------------------------------------------------------------

// entry is a copy: its reference keeps the entry alive for the call.
void JOVZipGetPassWordEvent::getPasswordEvent(JOVZipFileEntry entry, QString* password)
{
    use(p)->getPasswordEvent(entry, password);
}

// The exported handles: each method forwards to the interface slot of the same name. Handles
// returned from an operation take over the reference that operation added for its caller.
#include <jovzip/JOVZipHandles.h>

// --- JOVZipFile ---------------------------------------------------------------------------

int JOVZipFile::count() { return p->count(); }
QByteArray JOVZipFile::customFileHeader() { return p->customFileHeader(); }
QString JOVZipFile::fileComment() { return p->fileComment(); }
JOVZipFileEntry JOVZipFile::items(int index) { return JOVZipFileEntry(p->items(index), true); }
JOVZipCompressionLevel JOVZipFile::level() { return p->level(); }
QString JOVZipFile::password() { return p->password(); }
void JOVZipFile::setCustomFileHeader(const QByteArray& header) { p->setCustomFileHeader(header); }
void JOVZipFile::setFileComment(const QString& comment) { p->setFileComment(comment); }
void JOVZipFile::setLevel(const JOVZipCompressionLevel& level) { p->setLevel(level); }
void JOVZipFile::setPassword(const QString& password) { p->setPassword(password); }
JOVZipFileEntry JOVZipFile::add(const QString& name) { return JOVZipFileEntry(p->add(name), true); }

int JOVZipFile::addFiles(const QString& directory, const QString& baseDirectory, bool recursive,
                         const QString& nameFilters, int reserved)
{
    return p->addFiles(directory, baseDirectory, recursive, nameFilters, reserved);
}

JOVZipFileEntry JOVZipFile::addFromBuffer(const QString& name, void* data, int size)
{
    return JOVZipFileEntry(p->addFromBuffer(name, data, size), true);
}

// The one operation that adds no reference for its caller: the handle adds its own.
JOVZipFileEntry JOVZipFile::addFromFile(const QString& name, const QString& fileName)
{
    return JOVZipFileEntry(p->addFromFile(name, fileName));
}

JOVZipFileEntry JOVZipFile::addFromStream(const QString& name, QIODevice* device)
{
    return JOVZipFileEntry(p->addFromStream(name, device), true);
}

int JOVZipFile::indexOf(const QString& name) { return p->indexOf(name); }
void JOVZipFile::clear() { p->clear(); }
void JOVZipFile::deleteItem(int index) { p->deleteItem(index); }
void JOVZipFile::extractFiles(const QString& directory, const QString& extensionFilter)
{
    p->extractFiles(directory, extensionFilter);
}
void JOVZipFile::extractToBuffer(const QString& name, int* buffer, int count) { p->extractToBuffer(name, buffer, count); }
void JOVZipFile::extractToStream(const QString& name, QIODevice* device) { p->extractToStream(name, device); }
void JOVZipFile::extractToString(const QString& name, QByteArray* out) { p->extractToString(name, out); }
void JOVZipFile::loadFromFile(const QString& fileName) { p->loadFromFile(fileName); }
void JOVZipFile::saveToFile(const QString& fileName) { p->saveToFile(fileName); }
void JOVZipFile::loadFromStream(QIODevice* device) { p->loadFromStream(device); }
void JOVZipFile::saveToStream(QIODevice* device) { p->saveToStream(device); }
JOVZipGetPassWordEvent JOVZipFile::getOnGetPassword() { return JOVZipGetPassWordEvent(p->getOnGetPassword(), true); }
void JOVZipFile::setOnGetPassword(JOVZipGetPassWordEvent& event) { p->setOnGetPassword(event); }

// --- JOVZipFileEntry ----------------------------------------------------------------------

int JOVZipFileEntry::attriButes() { return p->attriButes(); }
unsigned long JOVZipFileEntry::compressedSize() { return p->compressedSize(); }
unsigned long JOVZipFileEntry::crc32() { return p->crc32(); }
bool JOVZipFileEntry::encodeFlag() { return p->encodeFlag(); }
void JOVZipFileEntry::setEncodeFlag(bool flag) { p->setEncodeFlag(flag); }
QIODevice* JOVZipFileEntry::data() { return p->data(); }
double JOVZipFileEntry::dateTime() { return p->dateTime(); }
bool JOVZipFileEntry::isEncrypted() { return p->isEncrypted(); }
QString JOVZipFileEntry::name() { return p->name(); }
JOVZipFile JOVZipFileEntry::owner() { return JOVZipFile(p->owner(), true); }
unsigned long JOVZipFileEntry::uncompressedSize() { return p->uncompressedSize(); }
void JOVZipFileEntry::setAttriButes(int attributes) { p->setAttriButes(attributes); }
void JOVZipFileEntry::setData(QIODevice* device) { p->setData(device); }
void JOVZipFileEntry::setData(QByteArray& data) { p->setData(QByteArray(data)); }
void JOVZipFileEntry::setDateTime(double dateTime) { p->setDateTime(dateTime); }
void JOVZipFileEntry::loadFromFile(const QString& fileName) { p->loadFromFile(fileName); }
void JOVZipFileEntry::saveToFile(const QString& fileName) { p->saveToFile(fileName); }
void JOVZipFileEntry::loadFromStream(QIODevice* device) { p->loadFromStream(device); }
void JOVZipFileEntry::saveToStream(QIODevice* device) { p->saveToStream(device); }
void JOVZipFileEntry::compressFromFile(const QString& fileName) { p->compressFromFile(fileName); }
void JOVZipFileEntry::decompressToFile(const QString& fileName) { p->decompressToFile(fileName); }

// --- JOVZipGetPassWordEvent ---------------------------------------------------------------

// entry is a copy: its reference keeps the entry alive for the call.
void JOVZipGetPassWordEvent::getPasswordEvent(JOVZipFileEntry entry, QString* password)
{
    p->getPasswordEvent(entry, password);
}

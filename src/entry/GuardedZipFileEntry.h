/*
 * Wraps the public calls of an entry so that a failure inside CJOVZipFileEntry reaches the caller
 * by way of atBoundary. Each override puts the base method of the same signature into a lambda,
 * hands it to atBoundary with the slot's name, and returns what comes back. The class adds no
 * state: what an entry holds stays in the base, whose constructors it inherits. It adds no rule on
 * the order of calls either; an order the base needs holds here unchanged.
 */
#pragma once
// The entry object as the library makes it: every slot of its interfaces runs behind the
// library's boundary (Boundary.h), so that only JOVException leaves it.
#include "CJOVZipFileEntry.h"
#include "../foundation/Boundary.h"

namespace jovzip {

// A virtual method added to the base needs its own override here. The compiler does not ask for
// one, and without it callers reach the base directly, as they do with loadFromTreeFileAt. In the
// other direction override helps: a signature changed only in the base stops the build. When base
// code calls one of these slots unqualified, virtual dispatch leads back here, so boundaries can
// nest.
class GuardedZipFileEntry final : public CJOVZipFileEntry {
public:
    using CJOVZipFileEntry::CJOVZipFileEntry;

    int attriButes() override
    {
        // The qualified name switches virtual dispatch off. A plain attriButes() would call this
        // override again and recurse without end. This holds for every lambda below.
        return atBoundary("attriButes", [&] { return CJOVZipFileEntry::attriButes(); });
    }
    unsigned long compressedSize() override
    {
        return atBoundary("compressedSize", [&] { return CJOVZipFileEntry::compressedSize(); });
    }
    unsigned long crc32() override
    {
        return atBoundary("crc32", [&] { return CJOVZipFileEntry::crc32(); });
    }
    bool encodeFlag() override
    {
        return atBoundary("encodeFlag", [&] { return CJOVZipFileEntry::encodeFlag(); });
    }
    void setEncodeFlag(bool flag) override
    {
        // Returning a void expression is legal C++, so setters keep the same shape as getters. The
        // lambda holds flag by reference, which is valid only because it runs before this slot
        // returns.
        return atBoundary("setEncodeFlag", [&] { return CJOVZipFileEntry::setEncodeFlag(flag); });
    }
    QIODevice* data() override
    {
        // The boundary covers obtaining the device, not its use: later reads on the returned
        // pointer run after this call has ended.
        return atBoundary("data", [&] { return CJOVZipFileEntry::data(); });
    }
    double dateTime() override
    {
        return atBoundary("dateTime", [&] { return CJOVZipFileEntry::dateTime(); });
    }
    bool isEncrypted() override
    {
        return atBoundary("isEncrypted", [&] { return CJOVZipFileEntry::isEncrypted(); });
    }
    QString name() override
    {
        return atBoundary("name", [&] { return CJOVZipFileEntry::name(); });
    }
    IJOVZipFile* owner() override
    {
        return atBoundary("owner", [&] { return CJOVZipFileEntry::owner(); });
    }
    // unsigned long has 32 bits on Windows, where it ends at 4294967295; a size of 5368709120 (5
    // GiB) fits only the qint64 of uncompressedSize64().
    unsigned long uncompressedSize() override
    {
        return atBoundary("uncompressedSize", [&] { return CJOVZipFileEntry::uncompressedSize(); });
    }
    void setAttriButes(int attributes) override
    {
        return atBoundary("setAttriButes", [&] { return CJOVZipFileEntry::setAttriButes(attributes); });
    }
    void setData(QIODevice* device) override
    {
        return atBoundary("setData", [&] { return CJOVZipFileEntry::setData(device); });
    }
    void setData(QByteArray data) override
    {
        // Both setData overloads report the same name, so it does not tell which one failed. The
        // type of data picks the base overload. Passing it on copies no bytes, since QByteArray is
        // implicitly shared.
        return atBoundary("setData", [&] { return CJOVZipFileEntry::setData(data); });
    }
    void setDateTime(double dateTime) override
    {
        return atBoundary("setDateTime", [&] { return CJOVZipFileEntry::setDateTime(dateTime); });
    }
    void loadFromFile(QString fileName) override
    {
        return atBoundary("loadFromFile", [&] { return CJOVZipFileEntry::loadFromFile(fileName); });
    }
    void saveToFile(QString fileName) override
    {
        return atBoundary("saveToFile", [&] { return CJOVZipFileEntry::saveToFile(fileName); });
    }
    void loadFromStream(QIODevice* device) override
    {
        return atBoundary("loadFromStream", [&] { return CJOVZipFileEntry::loadFromStream(device); });
    }
    void saveToStream(QIODevice* device) override
    {
        return atBoundary("saveToStream", [&] { return CJOVZipFileEntry::saveToStream(device); });
    }
    void compressFromFile(QString fileName) override
    {
        return atBoundary("compressFromFile", [&] { return CJOVZipFileEntry::compressFromFile(fileName); });
    }
    void decompressToFile(QString fileName) override
    {
        return atBoundary("decompressToFile", [&] { return CJOVZipFileEntry::decompressToFile(fileName); });
    }
    qint64 compressedSize64() override
    {
        return atBoundary("compressedSize64", [&] { return CJOVZipFileEntry::compressedSize64(); });
    }
    qint64 uncompressedSize64() override
    {
        return atBoundary("uncompressedSize64", [&] { return CJOVZipFileEntry::uncompressedSize64(); });
    }
    int compressionMethod() override
    {
        return atBoundary("compressionMethod", [&] { return CJOVZipFileEntry::compressionMethod(); });
    }
    JOVZipEntryReader* openReadStream() override
    {
        // As with data(), what the caller later does with the reader lies outside this call.
        return atBoundary("openReadStream", [&] { return CJOVZipFileEntry::openReadStream(); });
    }
    JOVZipEntryWriter* openWriteStream() override
    {
        return atBoundary("openWriteStream", [&] { return CJOVZipFileEntry::openWriteStream(); });
    }
    QDateTime lastModified() override
    {
        return atBoundary("lastModified", [&] { return CJOVZipFileEntry::lastModified(); });
    }
    void setLastModified(const QDateTime& time) override
    {
        return atBoundary("setLastModified", [&] { return CJOVZipFileEntry::setLastModified(time); });
    }
    bool isDirectory() override
    {
        return atBoundary("isDirectory", [&] { return CJOVZipFileEntry::isDirectory(); });
    }
    bool isSymLink() override
    {
        return atBoundary("isSymLink", [&] { return CJOVZipFileEntry::isSymLink(); });
    }
    QString symLinkTarget() override
    {
        return atBoundary("symLinkTarget", [&] { return CJOVZipFileEntry::symLinkTarget(); });
    }
    QFileDevice::Permissions permissions() override
    {
        return atBoundary("permissions", [&] { return CJOVZipFileEntry::permissions(); });
    }
    quint32 unixMode() override
    {
        return atBoundary("unixMode", [&] { return CJOVZipFileEntry::unixMode(); });
    }
    JOVZipEntryEncryption encryption() override
    {
        return atBoundary("encryption", [&] { return CJOVZipFileEntry::encryption(); });
    }
    int realCompressionMethod() override
    {
        return atBoundary("realCompressionMethod", [&] { return CJOVZipFileEntry::realCompressionMethod(); });
    }
    void setName(const QString& name) override
    {
        return atBoundary("setName", [&] { return CJOVZipFileEntry::setName(name); });
    }
    void setCompression(int method, int level) override
    {
        // Both arguments are int, so swapping method and level would still compile.
        return atBoundary("setCompression", [&] { return CJOVZipFileEntry::setCompression(method, level); });
    }
    int compressionLevel() override
    {
        return atBoundary("compressionLevel", [&] { return CJOVZipFileEntry::compressionLevel(); });
    }
    void loadCentralRecord(QIODevice* device) override
    {
        // Nothing is rolled back here: if the base throws halfway through a record, the device
        // stays at the position reached.
        return atBoundary("loadCentralRecord", [&] { return CJOVZipFileEntry::loadCentralRecord(device); });
    }
    void loadDataDescriptor(QIODevice* device) override
    {
        return atBoundary("loadDataDescriptor", [&] { return CJOVZipFileEntry::loadDataDescriptor(device); });
    }
    void loadLocalRecord(QIODevice* device) override
    {
        return atBoundary("loadLocalRecord", [&] { return CJOVZipFileEntry::loadLocalRecord(device); });
    }
    void saveCentralRecord(QIODevice* device) override
    {
        // The same goes for writing: bytes already sent to the device before a failure remain
        // there.
        return atBoundary("saveCentralRecord", [&] { return CJOVZipFileEntry::saveCentralRecord(device); });
    }
    void saveDataDescriptor(QIODevice* device) override
    {
        return atBoundary("saveDataDescriptor", [&] { return CJOVZipFileEntry::saveDataDescriptor(device); });
    }
    void saveLocalRecord(QIODevice* device) override
    {
        // The name is a plain literal that nothing checks against the method. After copying a
        // slot, change it by hand together with the call, or a failure is reported under the wrong
        // name.
        return atBoundary("saveLocalRecord", [&] { return CJOVZipFileEntry::saveLocalRecord(device); });
    }
};

} // namespace jovzip

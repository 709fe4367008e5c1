#pragma once
#include "jovzip_global.h"
#include "KComPtr.h"
#include "IJOVZipFile.h"
#include "IJOVZipFile2.h"
#include "JOVException.h"
#include "IJOVZipFileEntry.h"
#include "IJOVZipFileEntry2.h"
#include "IJOVZipGetPassWordEvent.h"

class JOVZipFileEntry;
class JOVZipGetPassWordEvent;

// An empty handle (default-constructed, released, detached or given a null pointer) may be
// copied, assigned and tested with isNull(); any method declared below raises a JOVException on
// it ("The JOVZipFile handle is empty (default-constructed or moved from)", code -1).

// Handle on an archive; every method forwards to the IJOVZipFile operation of the same name.
// Threads: as KComPtr for the handle, as IJOVZipFile for the archive behind it.
class JOVZIP_EXPORT JOVZipFile : public KComPtr<IJOVZipFile> {
public:
    JOVZipFile() = default;
    JOVZipFile(IJOVZipFile* q) : KComPtr<IJOVZipFile>(q) {}
    JOVZipFile(IJOVZipFile* q, bool adopt) : KComPtr<IJOVZipFile>(q, adopt) {}
    JOVZipFile(const JOVZipFile& other) : KComPtr<IJOVZipFile>(other) {}
    JOVZipFile& operator=(const JOVZipFile& other) { KComPtr<IJOVZipFile>::operator=(other); return *this; }
    JOVZipFile& operator=(IJOVZipFile* q) { KComPtr<IJOVZipFile>::operator=(q); return *this; }

    int count();
    QByteArray customFileHeader();
    QString fileComment();
    JOVZipFileEntry items(int index);
    JOVZipCompressionLevel level();
    QString password();
    void setCustomFileHeader(const QByteArray& header);
    void setFileComment(const QString& comment);
    void setLevel(const JOVZipCompressionLevel& level);
    void setPassword(const QString& password);
    JOVZipFileEntry add(const QString& name);
    int addFiles(const QString& directory, const QString& baseDirectory, bool recursive,
                 const QString& nameFilters, int reserved);
    JOVZipFileEntry addFromBuffer(const QString& name, void* data, int size);
    JOVZipFileEntry addFromFile(const QString& name, const QString& fileName);
    JOVZipFileEntry addFromStream(const QString& name, QIODevice* device);
    int indexOf(const QString& name);
    void clear();
    void deleteItem(int index);
    void extractFiles(const QString& directory, const QString& extensionFilter);
    void extractToBuffer(const QString& name, int* buffer, int count);
    void extractToStream(const QString& name, QIODevice* device);
    void extractToString(const QString& name, QByteArray* out);
    void loadFromFile(const QString& fileName);
    void saveToFile(const QString& fileName);
    void loadFromStream(QIODevice* device);
    void saveToStream(QIODevice* device);
    JOVZipGetPassWordEvent getOnGetPassword();
    // The archive keeps the pointer without a reference: keep event alive while it may be asked.
    void setOnGetPassword(JOVZipGetPassWordEvent& event);

    // IJOVZipFile2 (raise JOVZIP_ERROR_INTERFACE_MISSING on an archive object that lacks it).
    int salvageFromStream(QIODevice* device);
    bool customHeaderIsLeadingBytes();
    int extractFilesContinuing(const QString& directory, const QString& extensionFilter,
                               QList<JOVException>* failures);
    JOVZipEncryption encryption();
    void setEncryption(JOVZipEncryption encryption);
    int testEntries(QList<JOVException>* failures);
    int compressionMethod();
    void setCompressionMethod(int method);
    int compressionLevel();
    void setCompressionLevel(int level);
    bool storesIncompressible();
    void setStoresIncompressible(bool store);
    QStringList storedSuffixes();
    void setStoredSuffixes(const QStringList& suffixes);
    int addFilesWithOptions(const QString& directory, const QString& baseDirectory, bool recursive,
                            const QString& nameFilters, int options, QStringList* skipped = nullptr);
    bool overwritesDuplicates();
    void setOverwritesDuplicates(bool overwrite);
};

// Handle on an entry; every method forwards to the IJOVZipFileEntry operation of the same name.
// Threads: as KComPtr for the handle, as IJOVZipFileEntry for the entry behind it.
class JOVZIP_EXPORT JOVZipFileEntry : public KComPtr<IJOVZipFileEntry> {
public:
    JOVZipFileEntry() = default;
    JOVZipFileEntry(IJOVZipFileEntry* q) : KComPtr<IJOVZipFileEntry>(q) {}
    JOVZipFileEntry(IJOVZipFileEntry* q, bool adopt) : KComPtr<IJOVZipFileEntry>(q, adopt) {}
    JOVZipFileEntry(const JOVZipFileEntry& other) : KComPtr<IJOVZipFileEntry>(other) {}
    JOVZipFileEntry& operator=(const JOVZipFileEntry& other) { KComPtr<IJOVZipFileEntry>::operator=(other); return *this; }
    JOVZipFileEntry& operator=(IJOVZipFileEntry* q) { KComPtr<IJOVZipFileEntry>::operator=(q); return *this; }

    int attriButes();
    unsigned long compressedSize();
    unsigned long crc32();
    bool encodeFlag();
    void setEncodeFlag(bool flag);
    QIODevice* data();
    double dateTime();
    bool isEncrypted();
    QString name();
    JOVZipFile owner();
    unsigned long uncompressedSize();
    void setAttriButes(int attributes);
    void setData(QIODevice* device);
    void setData(QByteArray& data);
    void setDateTime(double dateTime);
    void loadFromFile(const QString& fileName);
    void saveToFile(const QString& fileName);
    void loadFromStream(QIODevice* device);
    void saveToStream(QIODevice* device);
    void compressFromFile(const QString& fileName);
    void decompressToFile(const QString& fileName);

    // IJOVZipFileEntry2 (raise JOVZIP_ERROR_INTERFACE_MISSING on an entry object that lacks it).
    qint64 compressedSize64();
    qint64 uncompressedSize64();
    int compressionMethod();
    // The content as a stream; the caller deletes the reader (IJOVZipFileEntry2::openReadStream).
    JOVZipEntryReader* openReadStream();
    // New content as a stream; the caller deletes the writer (IJOVZipFileEntry2::openWriteStream).
    JOVZipEntryWriter* openWriteStream();
    void setCompression(int method, int level = -1);
    int compressionLevel();
};

// Handle on a password callback. Threads: as KComPtr.
class JOVZIP_EXPORT JOVZipGetPassWordEvent : public KComPtr<IJOVZipGetPassWordEvent> {
public:
    JOVZipGetPassWordEvent() = default;
    JOVZipGetPassWordEvent(IJOVZipGetPassWordEvent* q) : KComPtr<IJOVZipGetPassWordEvent>(q) {}
    JOVZipGetPassWordEvent(IJOVZipGetPassWordEvent* q, bool adopt) : KComPtr<IJOVZipGetPassWordEvent>(q, adopt) {}
    JOVZipGetPassWordEvent(const JOVZipGetPassWordEvent& other) : KComPtr<IJOVZipGetPassWordEvent>(other) {}
    JOVZipGetPassWordEvent& operator=(const JOVZipGetPassWordEvent& other) { KComPtr<IJOVZipGetPassWordEvent>::operator=(other); return *this; }
    JOVZipGetPassWordEvent& operator=(IJOVZipGetPassWordEvent* q) { KComPtr<IJOVZipGetPassWordEvent>::operator=(q); return *this; }

    void getPasswordEvent(JOVZipFileEntry entry, QString* password);
};

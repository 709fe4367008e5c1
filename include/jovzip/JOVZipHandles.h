#pragma once
#include "jovzip_global.h"
#include "KComPtr.h"
#include "IJOVZipFile.h"
#include "IJOVZipFile2.h"
#include "JOVException.h"
#include "IJOVZipFileEntry.h"
#include "IJOVZipFileEntry2.h"
#include "IJOVZipGetPassWordEvent.h"
#include "IJOVZipProgressEvent.h"
#include <functional>

class JOVZipFileEntry;
class JOVZipGetPassWordEvent;

// What a progress function is told (IJOVZipProgressEvent.h says when and what).
struct JOVZipProgress {
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    int entriesDone = 0;
    int entriesTotal = 0;
    QString entryName; // the entry under way
    // Done as a share of the total: the bytes where there are any, else the entries.
    double fraction() const
    {
        if (bytesTotal > 0)
            return double(bytesDone) / double(bytesTotal);
        return entriesTotal > 0 ? double(entriesDone) / double(entriesTotal) : 1.0;
    }
};
// true to go on, false to stop the operation (JOVZIP_ERROR_CANCELLED).
using JOVZipProgressFunction = std::function<bool(const JOVZipProgress& progress)>;
// Asked for the password of the entry named entryName at this attempt (1, then one more after
// each answer that entry's encryption header refused); *password holds the archive password at
// attempt 1 and the last answer after. true with *password set to try it, false to give up
// (the entry fails with JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD).
using JOVZipPasswordFunction = std::function<bool(const QString& entryName, int attempt, QString* password)>;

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
    // The archive keeps a reference on event (IJOVZipFile2::setOnProgress, setOnPassword).
    void setOnProgress(IJOVZipProgressEvent* event);
    void setOnPassword(IJOVZipPasswordEvent* event);
    // The same with a function: the archive keeps a copy of it (and of what it captures) until
    // it is replaced or the archive goes; an empty function removes the callback. Called only on
    // the thread that called the operation, within it.
    void setProgressCallback(const JOVZipProgressFunction& callback);
    void setPasswordCallback(const JOVZipPasswordFunction& callback);
    // Stops the long operation under way (IJOVZipFile2::cancel): the one call that any thread
    // may make at any time, on a handle of its own (a copy) or the archive's.
    void cancel();
    void setNewEntryTime(const QDateTime& time);
    QDateTime newEntryTime();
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
    // The entry's facts without its entry object (IJOVZipFile2::entryFacts).
    JOVZipEntryFacts entryFacts(int index);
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
    QDateTime lastModified();
    void setLastModified(const QDateTime& time);
    bool isDirectory();
    bool isSymLink();
    QString symLinkTarget();
    QFileDevice::Permissions permissions();
    quint32 unixMode();
    JOVZipEntryEncryption encryption();
    int realCompressionMethod();
    void setName(const QString& name);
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

#pragma once
#include "EntryList.h"
#include "NameIndex.h"
#include "../entry/EntryOwner.h"
#include "../format/ZipRecords.h"
#include <jovcommon/KInterfaceObject.h>
#include <jovzip/IJOVZipFile.h>
#include <jovzip/IJOVZipFile2.h>
#include <jovzip/IJOVZipGetPassWordEvent.h>
#include <jovzip/IJOVZipProgressEvent.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <atomic>
#include <functional>
#include <memory>

class CJOVZipFileEntry;
namespace jovzip {
struct CentralDirectoryLocation;
struct ProgressState;
class ArchiveOperation;
class SourceSliceDevice;
}

// The archive in memory: an ordered entry list and the archive-wide properties. It is the
// owner its entries know through jovzip::EntryOwner.
class CJOVZipFile : public KInterfaceObject, public IJOVZipFile, public IJOVZipFile2, public jovzip::EntryOwner {
public:
    CJOVZipFile();
    ~CJOVZipFile() override;

    K_IMPLEMENT_IUNKNOWN

    int count() override;
    QByteArray customFileHeader() override;
    QString fileComment() override;
    IJOVZipFileEntry* items(int index) override;
    JOVZipCompressionLevel level() override;
    QString password() override;
    void setCustomFileHeader(QByteArray header) override;
    void setFileComment(QString comment) override;
    void setLevel(JOVZipCompressionLevel level) override;
    void setPassword(QString password) override;
    IJOVZipFileEntry* add(QString name) override;
    int addFiles(QString directory, QString baseDirectory, bool recursive, QString nameFilters, int reserved) override;
    IJOVZipFileEntry* addFromBuffer(const QString& name, void* data, int size) override;
    IJOVZipFileEntry* addFromFile(const QString& name, const QString& fileName) override;
    IJOVZipFileEntry* addFromStream(const QString& name, QIODevice* device) override;
    int indexOf(QString name) override;
    void clear() override;
    void deleteItem(int index) override;
    void extractFiles(QString directory, QString extensionFilter) override;
    void extractToBuffer(QString name, int* buffer, int count) override;
    void extractToStream(const QString& name, QIODevice* device) override;
    void extractToString(QString name, QByteArray* out) override;
    void loadFromFile(QString fileName) override;
    void saveToFile(QString fileName) override;
    void loadFromStream(QIODevice* device) override;
    void saveToStream(QIODevice* device) override;
    IJOVZipGetPassWordEvent* getOnGetPassword() override;
    void setOnGetPassword(IJOVZipGetPassWordEvent* event) override;

    // IJOVZipFile2
    int salvageFromStream(QIODevice* device) override;
    bool customHeaderIsLeadingBytes() override;
    int extractFilesContinuing(QString directory, QString extensionFilter, QList<JOVException>* failures) override;
    JOVZipEncryption encryption() override;
    void setEncryption(JOVZipEncryption encryption) override;
    int testEntries(QList<JOVException>* failures) override;
    void setOnProgress(IJOVZipProgressEvent* event) override { m_progressEvent = event; }
    IJOVZipProgressEvent* getOnProgress() override;
    void cancel() override { m_cancelRequest.store(true, std::memory_order_relaxed); }
    void setOnPassword(IJOVZipPasswordEvent* event) override { m_passwordRetryEvent = event; }
    IJOVZipPasswordEvent* getOnPassword() override;
    void setNewEntryTime(const QDateTime& time) override { m_newEntryTime = time; }
    QDateTime newEntryTime() override { return m_newEntryTime; }
    int compressionMethod() override { return m_writeDefaults.method; }
    void setCompressionMethod(int method) override;
    int compressionLevel() override { return m_writeDefaults.level; }
    void setCompressionLevel(int level) override;
    bool storesIncompressible() override { return m_writeDefaults.storeIfNotSmaller; }
    void setStoresIncompressible(bool store) override { m_writeDefaults.storeIfNotSmaller = store; }
    QStringList storedSuffixes() override { return m_writeDefaults.storedSuffixes; }
    void setStoredSuffixes(const QStringList& suffixes) override { m_writeDefaults.storedSuffixes = suffixes; }
    int addFilesWithOptions(QString directory, QString baseDirectory, bool recursive, QString nameFilters,
                            int options, QStringList* skipped) override;
    bool overwritesDuplicates() override { return m_overwritesDuplicates; }
    void setOverwritesDuplicates(bool overwrite) override { m_overwritesDuplicates = overwrite; }
    JOVZipEntryFacts entryFacts(int index) override;

    // jovzip::EntryOwner
    bool passwordFor(CJOVZipFileEntry* entry, int attempt, QString* password) override;
    // The first attempt's password; empty when the callback gives up.
    QString passwordFor(CJOVZipFileEntry* entry)
    {
        QString password;
        return passwordFor(entry, 1, &password) ? password : QString();
    }
    QString archivePassword() override { return m_password; }
    JOVZipEncryption archiveEncryption() override { return m_encryption; }
    jovzip::WriteDefaults writeDefaults() override { return m_writeDefaults; }
    std::shared_ptr<jovzip::SpillArena> spillArena() override;
    jovzip::OwnerLink* ownerLink() override { return m_link.get(); }
    void unregisterEntry(CJOVZipFileEntry* entry) override;
    void entryNameChanged(CJOVZipFileEntry*) override { invalidateNameIndex(); }
    IJOVZipFile* ownerInterface() override { return this; }
    std::shared_ptr<jovzip::ArchiveSource> inPlaceSourceFor(const QIODevice* device) override;
    void releaseInPlaceSource(const QString& path) override;
    // Whether entries read their stored bytes in place from the file path names.
    bool readsInPlaceFrom(const QString& path) const;

    // Library-internal.
    // The entry object at index, made of its loaded record first where it has none yet (and
    // kept: the one items() hands out).
    CJOVZipFileEntry* entryAt(int index)
    {
        CJOVZipFileEntry* entry = m_entries.object(index);
        return entry ? entry : materialise(index);
    }
    // The list's places: the loaded records behind those without an object yet.
    const jovzip::EntryList& entryList() const { return m_entries; }
    // A passing entry of the loaded record at index, not in the list: with this archive as its
    // owner for an operation on this thread, or without one (its facts, a worker's decoding;
    // such an entry never reaches its owner, nor is handed to anyone). One reference, the caller's.
    CJOVZipFileEntry* passingEntry(int index, bool withOwner);
    // The entry at index for an operation that uses it and lets it go: the list's object, or a
    // passing one of its record. An entry the caller's code will see (a password callback is
    // asked for it) is kept in the list instead, so that it is the one items() hands out.
    KComPtr<IJOVZipFileEntry> entryForOperation(int index);
    // Whether a password callback is set: protected entries are then asked for.
    bool asksForPasswords() const { return m_passwordEvent || m_passwordRetryEvent; }
    // The name and size as the entry's would be, without making it.
    QString entryName(int index);
    qint64 entryUncompressedSize(int index);
    bool entryIsDirectory(int index);
    // Makes an entry of this archive, as appendNewEntry does, without putting it in the list (no
    // reference is taken: the caller's first AddRef is it). The archive writer's entries.
    CJOVZipFileEntry* newEntry(const QString& name, int attributes, double dateTime, const QString& basePath,
                               bool stageByFile, bool asZipName = false);
    // Makes an entry and appends it (the list's reference) before anything else happens to it.
    // stageByFile: as the entry's constructor has it (no data device yet without it).
    // asZipName: name is the entry's name as it is (a tree walk's, '/' separated), not a file
    // name to be made one (whose backslashes become separators).
    CJOVZipFileEntry* appendNewEntry(const QString& name, int attributes, double dateTime,
                                     const QString& basePath, bool stageByFile = true, bool asZipName = false);
    // The position of the entry whose nameKey equals name's, nearest the end; -1 if none.
    int findEntry(const QString& name);
    static QString nameKey(const QString& name);
    // Names of entries changed behind the list's back (loading): rebuild the name index.
    void invalidateNameIndex() { m_names.invalidate(); }
    // Loads fileName leaving every entry's stored bytes in the file, read from there when they
    // are needed (see ArchiveSource.h for when this is safe). Raises like loadFromFile.
    void loadInPlace(const QString& fileName);
    // Recognises this library's archives behind an IJOVZipFile pointer.
    static CJOVZipFile* fromInterface(IJOVZipFile* file);
    // The long operation under way (ArchiveOperation.h), null between them.
    jovzip::ArchiveOperation* operation() const { return m_operation; }

protected:
    KResult _QueryInterface(const GUID& iid, void** object) override;

private:
    friend class jovzip::ArchiveOperation;
    // The progress callback as the operations call it; empty without one.
    std::function<bool(const jovzip::ProgressState&)> progressReport();
    // An entry made by add, addFromBuffer or addFromStream takes the new-entry time.
    void stampNewEntry(CJOVZipFileEntry* entry);

    // Reading.
    bool scanForSignature(QIODevice* device, quint32 wanted, quint32 stop);
    bool readCustomHeaderBlock(QIODevice* device);
    bool captureLeadingBytes(QIODevice* device);
    void readEndRecord(QIODevice* device);
    void resetForLoad(QIODevice* device);
    void loadIndexed(QIODevice* device);
    void takeLeadingBytes(QIODevice* device, qint64 start, qint64 firstRecord);
    void takeArchiveComment(const jovzip::CentralDirectoryLocation& where);
    // Writing.
    void writeEndRecord(QIODevice* device, qint64 centralStart);
    // saveToFile onto the file the archive was loaded from, when the change since the load is
    // only entries added at the end: the new entries and a new central directory are written
    // over the old one in place (ZipWriter.cpp). False when that does not apply.
    bool appendInPlace(const QString& fileName);
    // What the first n entries' local headers are built from (see localFingerprint); a loaded
    // record at its own place, or the entry made of it while unchanged, counts as loaded.
    quint64 entriesFingerprint(int n) const;
    quint64 placeFingerprint(int index) const;
    void rememberLoaded(qint64 centralAt);

    // The entry leaves the list while someone still holds it, or never enters it: tracked in
    // m_outside until it goes.
    void trackOutside(CJOVZipFileEntry* entry);
    void rebuildNameIndex();
    quint32 nameKeyHashAt(int position);
    CJOVZipFileEntry* materialise(int index);
    // The entry of the loaded record at index, new (one reference, the caller's).
    CJOVZipFileEntry* entryOfRecord(int index, bool withOwner);
    // Every loaded record reading its stored bytes from source becomes an entry object.
    void materialiseRecordsOf(const jovzip::ArchiveSource* source);
    // Loading in place, the records kept compactly (LoadedDirectory.h).
    void loadKeepingRecords(QIODevice* device, const jovzip::CentralDirectoryLocation& where, qint64 start,
                            const std::shared_ptr<jovzip::ArchiveSource>& source);
    // Saving: a loaded record written from its bytes, where that gives what its entry would
    // write; false where only its entry can (the list's object is made then).
    // slice: the save's reader of stored bytes, made at the first.
    bool saveRecordLocal(QIODevice* device, int index, std::unique_ptr<jovzip::SourceSliceDevice>* slice);
    // offset: where its local header now is.
    void saveRecordCentral(QIODevice* device, int index, qint64 offset);
    // Whether saveRecordCentral gives what the entry would write with its local header at offset.
    bool recordCentralAsEntry(int index, qint64 offset) const;

    jovzip::EntryList m_entries;
    jovzip::WriteDefaults m_writeDefaults;
    bool m_overwritesDuplicates = false;
    QString m_comment;
    QString m_password;
    JOVZipEncryption m_encryption = zeTraditional; // of content given while there is a password
    QByteArray m_customHeader;
    bool m_leadingBytes = false; // m_customHeader holds leading bytes of another writer, saved as they came
    // The archive comment as loaded, saved back byte for byte while it is unchanged.
    QByteArray m_loadedCommentBytes;
    QString m_loadedComment;
    bool m_hasLoadedComment = false;
    IJOVZipGetPassWordEvent* m_passwordEvent = nullptr; // the caller's, held without a reference
    KComPtr<IJOVZipPasswordEvent> m_passwordRetryEvent;  // asked instead, where set
    KComPtr<IJOVZipProgressEvent> m_progressEvent;
    std::atomic<bool> m_cancelRequest{false};            // cancel(), from any thread
    jovzip::ArchiveOperation* m_operation = nullptr;
    QDateTime m_newEntryTime;                            // null: MS-DOS time 0
    jovzip::EndRecord m_endRecord;                      // as last read or written

    jovzip::NameIndex m_names; // positions by name key
    jovzip::OwnerLink::Ref m_link;
    // The entries that may read the archive file in place outside the list: deleted ones a
    // caller still holds, passing ones of an operation. Guarded by m_link's mutex.
    QSet<CJOVZipFileEntry*> m_outside;
    std::shared_ptr<jovzip::SpillArena> m_spill; // made with the archive, shared by its entries
    std::shared_ptr<jovzip::ArchiveSource> m_inPlaceSource;
    // The archive as loaded from m_inPlaceSource, for appending in place: its entries (-1: not
    // a load from a file), where its central directory began, its entries' and front bytes' state.
    int m_loadedEntries = -1;
    qint64 m_loadedCentralAt = -1;
    quint64 m_loadedFingerprint = 0;
    // The records of that load, and the local fingerprint of each entry made of one when it
    // was made (0: none made), so that an entry asked for and left as it was still counts.
    int m_loadedRecords = 0;
    std::vector<quint64> m_madePrints;
    QByteArray m_loadedHeader;
    bool m_loadedLeading = false;
};

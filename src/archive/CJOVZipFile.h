#pragma once
#include "KInterfaceObjectList.h"
#include "../format/ZipRecords.h"
#include <jovcommon/KInterfaceObject.h>
#include <jovzip/IJOVZipFile.h>
#include <jovzip/IJOVZipGetPassWordEvent.h>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <memory>

namespace jovzip {
class ArchiveSource;
class SpillArena;
}

class CJOVZipFileEntry;

// The archive in memory: an ordered entry list and the archive-wide properties.
class CJOVZipFile : public KInterfaceObject, public IJOVZipFile {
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

    // Library-internal.
    // The password for one entry: the archive password, then the callback may replace it.
    QString passwordFor(CJOVZipFileEntry* entry);
    CJOVZipFileEntry* entryAt(int index) const { return entryList->at(index); }
    // Makes an entry and appends it (the list's reference) before anything else happens to it.
    CJOVZipFileEntry* appendNewEntry(const QString& name, int attributes, double dateTime,
                                     const QString& basePath);
    // The position of the entry whose nameKey equals name's, nearest the end; -1 if none.
    int findEntry(const QString& name);
    static QString nameKey(const QString& name);
    // Entries that point back to this archive register here, so none dangles after it goes.
    void registerEntry(CJOVZipFileEntry* entry) { m_pointingEntries.insert(entry); }
    void unregisterEntry(CJOVZipFileEntry* entry) { m_pointingEntries.remove(entry); }
    // Names of entries changed behind the list's back (loading): rebuild the name index.
    void invalidateNameIndex() { m_indexValid = false; }
    // The file where this archive's entries stage their bytes beyond memory (made on first use).
    std::shared_ptr<jovzip::SpillArena> spillArena();
    // Loads fileName leaving every entry's stored bytes in the file, read from there when they
    // are needed (see ArchiveSource.h for when this is safe). Raises like loadFromFile.
    void loadInPlace(const QString& fileName);
    // The in-place source when device is its file, for the entries being loaded from it.
    std::shared_ptr<jovzip::ArchiveSource> inPlaceSourceFor(const QIODevice* device) const;
    // To be called before path is opened for writing: when it is the in-place source, every
    // entry copies its stored bytes out of it first.
    void releaseInPlaceSource(const QString& path);
    // Recognises this library's archives behind an IJOVZipFile pointer.
    static CJOVZipFile* fromInterface(IJOVZipFile* file);

    jovzip::EndRecord endRecord;

protected:
    KResult _QueryInterface(const GUID& iid, void** object) override;

private:
    // Reading.
    bool scanForSignature(QIODevice* device, quint32 wanted, quint32 stop);
    bool readCustomHeaderBlock(QIODevice* device);
    bool captureLeadingBytes(QIODevice* device);
    void readEndRecord(QIODevice* device);
    // Writing.
    void writeEndRecord(QIODevice* device, qint64 centralStart);

    void rebuildNameIndex();
    void indexAppended(CJOVZipFileEntry* entry, int position);
    void indexRemoving(int position);

    KInterfaceObjectList<CJOVZipFileEntry*>* entryList;
    JOVZipCompressionLevel compressionLevel;
    QString comment;
    QString m_password;
    QByteArray customHeader;
    IJOVZipGetPassWordEvent* passwordEvent;

    QHash<QString, CJOVZipFileEntry*> m_nameIndex; // nameKey -> the entry nearest the end with it
    bool m_indexValid = true;
    QSet<CJOVZipFileEntry*> m_pointingEntries;
    std::shared_ptr<jovzip::SpillArena> m_spill;
    std::shared_ptr<jovzip::ArchiveSource> m_inPlaceSource;
};

#pragma once
#include "../format/ZipRecordLayout.h"
#include <jovcommon/KInterfaceObject.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <jovzip/IJOVZipPersistent.h>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <functional>
#include <memory>

class CJOVZipFile;

namespace jovzip {
class SpillArena;
}

// One archive entry: its name, the images of its two records, extra field, comment, and a
// data device holding the stored bytes (compressed and, when protected, encrypted).
class CJOVZipFileEntry : public KInterfaceObject, public IJOVZipFileEntry, public IJOVZipPersistent {
public:
    CJOVZipFileEntry(CJOVZipFile* owner, const QString& fileName, int attributes, double dateTime,
                     const QString& basePath, short method);
    ~CJOVZipFileEntry() override;

    K_IMPLEMENT_IUNKNOWN

    // IJOVZipFileEntry
    int attriButes() override;
    unsigned long compressedSize() override;
    unsigned long crc32() override;
    bool encodeFlag() override;
    void setEncodeFlag(bool flag) override;
    QIODevice* data() override;
    double dateTime() override;
    bool isEncrypted() override;
    QString name() override;
    IJOVZipFile* owner() override;
    unsigned long uncompressedSize() override;
    void setAttriButes(int attributes) override;
    void setData(QIODevice* device) override;
    void setData(QByteArray data) override;
    void setDateTime(double dateTime) override;
    void loadFromFile(QString fileName) override;
    void saveToFile(QString fileName) override;
    void loadFromStream(QIODevice* device) override;
    void saveToStream(QIODevice* device) override;
    void compressFromFile(QString fileName) override;
    void decompressToFile(QString fileName) override;

    // IJOVZipPersistent
    void loadCentralRecord(QIODevice* device) override;
    void loadDataDescriptor(QIODevice* device) override;
    void loadLocalRecord(QIODevice* device) override;
    void saveCentralRecord(QIODevice* device) override;
    void saveDataDescriptor(QIODevice* device) override;
    void saveLocalRecord(QIODevice* device) override;

    // Library-internal.
    CJOVZipFile* ownerArchive() const { return m_owner; }
    void detachOwner() { m_owner = nullptr; } // the archive is going away
    quint16 flags() const { return jovzip::get16(localImage + jovzip::Local::Flags); }
    int method() const { return jovzip::get16(localImage + jovzip::Local::Method); }
    bool isOwnDataDevice(const QIODevice* device) const { return device && device == dataDevice; }
    QIODevice* storedData() const { return dataDevice; }
    // Content of the entry written into target at its current position: decrypted,
    // decompressed, bounded by the recorded size and checked against the CRC-32.
    void extractTo(QIODevice* target);
    // For a streamed entry (flag bit 3, zero sizes in its local header): takes the sizes and
    // CRC-32 from its central record and copies compressedSize stored bytes from device.
    void takeStreamedData(QIODevice* device, quint32 crc, quint32 compressedSize, quint32 uncompressedSize);
    // loadCentralRecord for a device just past the record's signature, which the caller read.
    void applyCentralRecord(QIODevice* device, quint32 signature);
    // Stored bytes read in place from the archive file are copied into a staging device.
    void materialiseStoredBytes();

    // The archive's name index: position in its list and the neighbours with the same name key,
    // so lookups, appends and deletions stay O(1) apart from the list's own shifting.
    struct NameLinks {
        int position = -1;
        CJOVZipFileEntry* previous = nullptr; // nearer the start, same key
        CJOVZipFileEntry* next = nullptr;     // nearer the end, same key
        QString key;
    };
    NameLinks nameLinks;

    unsigned char centralImage[jovzip::CentralImageSize];
    unsigned char localImage[jovzip::LocalImageSize];

protected:
    KResult _QueryInterface(const GUID& iid, void** object) override;

private:
    friend class CJOVZipFile;

    QString passwordForExtraction();
    std::shared_ptr<jovzip::SpillArena> ownerSpill() const;
    QString archivePassword() const;
    quint32 checkValue() const;
    void prepareDataDevice(qint64 expectedSize);
    void compressContent(QIODevice* source, QByteArray* bytes);
    void copyLocalToCentral();
    // 0: the content was written and checks out; 1: the stored data could not be decoded;
    // 2: it decoded to the wrong size or CRC-32. Write failures and passwords raise.
    // The target is opened only once the password checks out.
    int extractContent(const std::function<QIODevice*()>& openTarget);

    CJOVZipFile* m_owner;
    QString m_name;
    QString m_basePath;
    QByteArray m_extraField;
    QString m_comment;
    QIODevice* dataDevice;
};

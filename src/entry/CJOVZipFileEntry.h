#pragma once
#include "../filesystem/FileMetadata.h"
#include "EntryOwner.h"
#include "LoadedRecords.h"
#include "../format/AesExtraField.h"
#include "../format/ZipRecords.h"
#include <jovcommon/KInterfaceObject.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <jovzip/IJOVZipFileEntry2.h>
#include <jovzip/IJOVZipPersistent.h>
#include <jovzip/JOVZipEntryFacts.h>
#include <jovzip/JOVZipEncryption.h>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>

namespace jovzip {
struct DecodeFacts;
struct EncodePlan;
class EncodeOutput;
struct EncodeRequest;
struct SourceLink;
class ArchiveSource;
class EntryOwner;
class OwnerLink;
class SpillArena;
}

// One archive entry: its name, the values of its local and central headers, extra field,
// comment, and a data device holding the stored bytes (compressed and, when protected,
// encrypted). The records are built from the values only when they are written
// (EntryRecords.cpp); the two headers' shared values agree after every save and every new
// content, and until then each keeps what it was loaded with.
class CJOVZipFileEntry : public KInterfaceObject,
                         public IJOVZipFileEntry,
                         public IJOVZipFileEntry2,
                         public IJOVZipPersistent {
public:
    // owner may be null: the entry then behaves as one of an archive with an empty password and
    // no password callback.
    // Without stageByFile the entry gets no data device yet (its content comes later, in a
    // device of its own); with it, one sized by the file basePath + fileName, as the entries
    // that add() makes get. asZipName: fileName is the entry's name as it is ('/' separated,
    // a backslash kept as a character), not a file name to make one of.
    CJOVZipFileEntry(jovzip::EntryOwner* owner, const QString& fileName, int attributes, double dateTime,
                     const QString& basePath, short method, bool stageByFile = true, bool asZipName = false);
    // An entry that takes a loaded record at once (takeIndexedRecord, takeLoadedRecord), which
    // sets everything the other constructor would.
    explicit CJOVZipFileEntry(jovzip::EntryOwner* owner);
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

    // IJOVZipFileEntry2
    qint64 compressedSize64() override { return qint64(m_local.compressedSize); }
    qint64 uncompressedSize64() override { return qint64(m_local.uncompressedSize); }
    int compressionMethod() override { return method(); }
    JOVZipEntryReader* openReadStream() override;
    JOVZipEntryWriter* openWriteStream() override;
    QDateTime lastModified() override;
    void setLastModified(const QDateTime& time) override;
    // The interface's forms of the const ones below (the same answers).
    bool isDirectory() override { return static_cast<const CJOVZipFileEntry*>(this)->isDirectory(); }
    bool isSymLink() override { return isSymlink(); }
    QString symLinkTarget() override;
    QFileDevice::Permissions permissions() override;
    quint32 unixMode() override { return static_cast<const CJOVZipFileEntry*>(this)->unixMode(); }
    JOVZipEntryEncryption encryption() override;
    int realCompressionMethod() override;
    void setName(const QString& name) override;
    void setCompression(int method, int level) override;
    int compressionLevel() override;

    // IJOVZipPersistent
    void loadCentralRecord(QIODevice* device) override;
    void loadDataDescriptor(QIODevice* device) override;
    void loadLocalRecord(QIODevice* device) override;
    void saveCentralRecord(QIODevice* device) override;
    void saveDataDescriptor(QIODevice* device) override;
    void saveLocalRecord(QIODevice* device) override;

    // Library-internal.
    jovzip::EntryOwner* ownerArchive() const;
    quint16 flags() const { return m_local.flags; }
    int method() const { return m_local.method; }
    // The method the entry records, and the one its next content is compressed with (any
    // number: tests and seed corpora make entries of methods the library cannot write).
    void setMethod(int method)
    {
        m_local.method = static_cast<quint16>(method);
        m_requestedMethod = static_cast<qint16>(method);
    }
    // An entry of the owner's own making: until it asks otherwise (setCompression), its content
    // takes the owner's method and storing rules. Loaded entries keep their own method.
    void followOwnerDefaults() { m_followsOwner = true; }
    // What the next content is to become: the entry's method and level where it set them, else
    // the owner's (its method only for an entry of the owner's making).
    jovzip::EncodeRequest encodeRequest() const;
    const jovzip::LocalHeader& localHeader() const { return m_local; }
    const jovzip::CentralHeader& centralHeader() const { return m_central; }
    bool isOwnDataDevice(const QIODevice* device) const { return device && device == m_data.get(); }
    // The device holding the stored bytes; for bytes read in place it is made here, on first
    // use (on the calling thread: workers get entries whose device prepareExtraction made).
    QIODevice* storedData();
    // Whether the device of the stored bytes exists (storedData made it, or they are elsewhere).
    bool hasStoredDevice() const { return m_data != nullptr; }
    // Drops a device made for bytes read in place, to be made again when next needed: for the
    // batch operations, on the calling thread, once the job that used it is done, where
    // hasStoredDevice was false before it (nobody else can hold the device then).
    void dropInPlaceDevice();
    // The archive file the stored bytes are read from in place; null when they are elsewhere.
    const std::shared_ptr<jovzip::ArchiveSource>& inPlaceSource() const;
    // Raises JOVZIP_ERROR_ARCHIVE_FILE_CHANGED when the bytes are read in place from a file
    // that changed since it was loaded. Any thread.
    void checkArchiveUnchanged() const;
    // Content of the entry written into target at its current position: decrypted,
    // decompressed, bounded by the recorded size and checked against the CRC-32 and, for AES,
    // the authentication code. target is the library's own, dropped when this raises: content
    // of an AES entry reaches it before its code is checked (saveToStream is the caller's form).
    void extractTo(QIODevice* target);
    // The same into the device openTarget gives, asked for only once the password checks out.
    // A NewFile that is committed only on success gets the content straight away; any other
    // device is treated as the caller's (as saveToStream's).
    void extractTo(const std::function<QIODevice*()>& openTarget);
    // The AES field of a method-99 entry: the local header's, else the central record's.
    jovzip::AesExtraFieldStatus aesField(jovzip::AesExtraField* field) const;

    // Extraction in two steps, for the batch operations that decode entries on worker threads.
    // prepareExtraction does on the calling thread all that reaches beyond the entry: it checks
    // that the entry can be read at all (damage, method, encryption), and asks for the password
    // of a protected entry (the password callback runs there, once). extractPrepared does the
    // rest on any thread, touching only this entry's own values and devices and the target; it
    // raises as extractTo does. extractTo is the two in a row.
    struct ExtractionTicket {
        QString password; // for a protected entry with stored bytes
        int attempt = 0;  // the password callback's attempt that gave it (0: not asked)
    };
    ExtractionTicket prepareExtraction();
    // After the ticket's password was refused (JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD):
    // asks the callback again, on the calling thread, and true with the ticket's new password;
    // false when there is none to try (nothing was asked, the callback gave up, or it is not
    // one that is told of a wrong answer).
    bool retryPassword(ExtractionTicket* ticket);
    // Whether failure is the refusal of a password that retryPassword may replace.
    static bool refusedPassword(const std::exception_ptr& failure);
    void extractPrepared(const ExtractionTicket& ticket, const std::function<QIODevice*()>& openTarget);
    // Decodes the content and checks its size and CRC-32, writing it nowhere.
    void checkPrepared(const ExtractionTicket& ticket);

    // What the accessors answer, at once (JOVZipEntryFacts.h; EntryMetadata.cpp).
    JOVZipEntryFacts facts();

    // File metadata (EntryMetadata.cpp). A Unix mode is one of host 3 (Unix) or 19 (OS X) in the
    // high half of the external attributes, type and permission bits as st_mode holds them.
    bool hasUnixMode() const;
    quint32 unixMode() const; // 0 without one
    // A symbolic link: its content is the link's text.
    bool isSymlink() const;
    // A name ending in a separator, attributes of exactly 0x10, or a directory's Unix mode.
    bool isDirectory() const;
    // The extended timestamp's time where there is one, else the MS-DOS time taken as local time.
    qint64 modificationTimeUtc() const;
    // What extracting the entry gives the file or directory besides its content: its time, and
    // the permission bits of a file or directory with a Unix mode.
    jovzip::FileMetadata extractionMetadata() const;
    // For an entry made from a file: its Unix mode (0 for none) recorded as Info-ZIP does (host
    // 3, the mode in the high half, the MS-DOS bits kept in the low), and its modification time
    // in an extended timestamp beside the MS-DOS one.
    void recordFileMetadata(quint32 unixMode, qint64 modifiedUtc);
    // For the directory batch, on any thread: the content of a file met in a tree walk, with its
    // Unix mode and times (MS-DOS and extended timestamp) taken from the one look at the opened
    // file (from its name when it cannot be opened), as recordFileMetadata records them. Raises
    // as loadFromFile.
    void loadFromTreeFile(const QString& path, jovzip::EncodeOutput* output = nullptr);
#if JOVZIP_POSIX_FILESYSTEM
    // The same for name in the open directory (EntryTreeFile.cpp): opened relative to it, so a
    // file deep in a tree costs what one at the top does. path names the file in messages.
    void loadFromTreeFileAt(int directory, const QByteArray& name, const QString& path,
                            jovzip::EncodeOutput* output = nullptr);
#endif
    // For the directory batch: a symbolic link stored as a link entry, its text as it is for
    // the content, with the link's own mode and time (as loadFromTreeFile records a file's).
    void loadFromTreeLink(const jovzip::SourceLink& link, jovzip::EncodeOutput* output = nullptr);

    // For the archive writer, which writes each entry's records itself around the stored bytes
    // it writes into its target (src/archive/ArchiveWriter.h).
    // New content encoded into output instead of a device of the entry's own: the entry keeps
    // the records and no stored bytes. Raises as setData.
    void compressInto(QIODevice* source, QByteArray* bytes, jovzip::EncodeOutput* output)
    {
        compressContent(source, bytes, output);
    }
    // The local header written at offset from written's values (its CRC-32 and sizes as they are
    // to stand there) and the extra field own (the entry's own when not given); zip64: with a
    // ZIP64 field for both sizes, whatever they are. Checks every length first, and takes the
    // lengths and the offset into the records, as a save does.
    QByteArray localHeaderImage(qint64 offset, jovzip::LocalHeader written, bool zip64);
    QByteArray localHeaderImage(qint64 offset, jovzip::LocalHeader written, const QByteArray& own, bool zip64);
    // The central record a save writes, once the local header was (its offset taken).
    QByteArray centralRecordImage();
    // The local header's values and extra field as committing content encoded by plan will make
    // them: what the writer puts ahead of the stored bytes before they exist.
    void plannedLocalHeader(const jovzip::EncodePlan& plan, jovzip::LocalHeader* values, QByteArray* extra) const;
    // For the forward reader (src/archive/ForwardReader.h), which reads a local header and then
    // the stored bytes as they come: the header's values, name and extra field (headerAt: for
    // the messages); the device the stored bytes are read from; the values of a data descriptor.
    void takeLocalHeader(const jovzip::LocalHeader& header, const QByteArray& nameBytes, const QByteArray& extra,
                         qint64 headerAt);
    void takeForwardStoredBytes(std::shared_ptr<QIODevice> device);
    void takeDescriptorValues(const jovzip::DataDescriptor& values);
    // What the decode stages need to know of the records (raises as extraction does).
    jovzip::DecodeFacts contentFacts() const;
    // The AES field of a method-99 entry (readable); false for any other.
    bool readableAes(jovzip::AesExtraField* field) const { return readableAesRecord(field); }
    // For appending in place: a value that changes whenever anything the local header is built
    // from does (name, flags, method, time, CRC-32, sizes, extra field, where the bytes are).
    quint64 localFingerprint() const;
    // The stored bytes now stand in source at storedAt (the archive appended them to its file):
    // read in place from there from now on.
    void readStoredBytesFrom(const std::shared_ptr<jovzip::ArchiveSource>& source, qint64 storedAt);
    // Where the local header was written, for the central record.
    void setLocalHeaderOffset(qint64 offset) { m_central.localHeaderOffset = static_cast<quint64>(offset); }
    // Flag bit 3 in both headers: a data descriptor follows the stored bytes.
    void setDataDescriptorFlag(bool on);
    // Stored bytes encoded elsewhere by plan (the writer's entries of unknown length) are the
    // entry's: its records take their method, CRC-32 and sizes; no device is kept.
    void commitEncodedElsewhere(const jovzip::EncodePlan& plan, int contentMethod, quint32 crc, qint64 size,
                                qint64 storedSize);
    // The method new content is compressed by (as contentMethod()).
    int newContentMethod() const { return contentMethod(); }
    // The traditional cipher's check value for the header of new content.
    long encryptionCheckValue() const { return static_cast<long>(checkValue()); }

    // For the reader, which reads by the central directory. takeIndexedRecord takes the central
    // record (nothing of it is kept beyond the entry's values); loadIndexedLocalHeader then
    // reads the local header it points to (device positioned anywhere). A missing local
    // header, or one that disagrees with the central record, makes the entry damaged: loading
    // goes on, and every use of its content raises (checkUsable). Raises for a local header cut
    // short by the end of the device and stored bytes that run past it.
    // deviceSize: device->size(), which a file answers only with a system call.
    void takeIndexedRecord(const jovzip::CentralEntryRecord& record);
    void loadIndexedLocalHeader(QIODevice* device, qint64 deviceSize);
    // Where the local header begins and the stored bytes end; -1 when there is no local header.
    // (As loaded: derived from where the stored bytes follow the local header as read.)
    qint64 localHeaderAt() const
    {
        return m_storedAt < 0 ? -1 : m_storedAt - jovzip::LocalHeaderSize - m_local.nameLength - m_local.extraLength;
    }
    qint64 storedBytesEnd() const { return m_storedAt < 0 ? -1 : m_storedAt + qint64(m_central.compressedSize); }
    bool isDamaged() const { return m_damage != jovzip::RecordDamage::None; }
    // Copies the stored bytes found by loadIndexedLocalHeader (or refers to them in place); nothing
    // for a damaged entry.
    void loadIndexedStoredBytes(QIODevice* device, qint64 deviceSize);
    // For an entry made of a loaded directory's record after loading (the reader keeps them and
    // makes entries only when asked): the central record (its byte arrays are copied), and what
    // loading found at its local header (null: none there), the stored bytes read in place from
    // source. The entry is then the one loading would have made; its owner is not told of the
    // name, which its index knows already.
    void takeLoadedRecord(const jovzip::CentralEntryRecord& record, const jovzip::LocalHeaderFinding* local,
                          const std::shared_ptr<jovzip::ArchiveSource>& source);
    // A save wrote the loaded record this entry is made of with its local header at offset, as
    // it would have written the entry.
    void setSavedOffset(quint64 offset) { m_central.localHeaderOffset = offset; }
    // For the batch operations, which read many small entries' bytes in one block: the stored
    // bytes read in place are read from device (of the compressed size) for a while, which the
    // caller keeps, unchanged, while the entry uses it (the caller has checked the archive file);
    // readInPlaceAgain, given what this returned, makes the entry read its file again.
    std::shared_ptr<jovzip::ArchiveSource> readStoredBytesFrom(QIODevice* device);
    void readInPlaceAgain(std::shared_ptr<jovzip::ArchiveSource> source);
    // Whether the stored bytes are read in place and no device of them exists yet (nobody was
    // given one): then they are the compressed size at storedBytesAt() in inPlaceSource().
    bool readsInPlaceOnly() const { return !m_data && m_inPlace; }
    qint64 storedBytesAt() const { return m_storedAt; }
    // prepareExtraction for an entry without owner, password the one its owner would give at the
    // first attempt without asking anyone (its archive password).
    ExtractionTicket prepareExtraction(const QString& password);
    // For the recovery walk: the central record found at this entry's local header offset.
    void applyCentralEntryRecord(const jovzip::CentralEntryRecord& record);
    // Raises JOVZIP_ERROR_LOCAL_HEADER_MISSING or JOVZIP_ERROR_RECORDS_DISAGREE for a damaged entry.
    void checkUsable() const;
    // For the recovery walk, which knows the sizes of a streamed entry from its central record.
    // A streamed entry (flag bit 3, zero sizes in its local header): takes the CRC-32 and sizes
    // of its central record and copies that many stored bytes from device.
    void takeStreamedData(QIODevice* device, const jovzip::DataDescriptor& central);
    // A local header that left the CRC-32 out (flag bit 3): takes the CRC-32 and the
    // uncompressed size of the central record, whose compressed size it agrees with.
    void takeCentralSizes(const jovzip::DataDescriptor& central);
    // Whether the local header as loaded has a ZIP64 field: its data descriptor then has 8-byte
    // sizes (APPNOTE 4.3.9.2).
    bool hasLocalZip64Field() const;
    // loadCentralRecord for a device standing just past the record's signature.
    void applyCentralRecord(QIODevice* device);
    // Stored bytes read in place from the archive file are copied into a staging device.
    void materialiseStoredBytes();
    // For the directory batch: the entry of a directory, stored and without content.
    void makeStoredDirectory();

    // Whether the owner keeps track of this entry outside its list (an entry a caller still
    // holds after its deletion, a passing one of an operation): it is then told when the entry
    // goes (EntryOwner::unregisterEntry). Only the owner sets it, with its link's mutex held.
    void setTrackedByOwner(bool tracked) { m_tracked = tracked; }

protected:
    KResult _QueryInterface(const GUID& iid, void** object) override;

private:
    friend class JOVZipEntryWriterPrivate;
    bool passwordForExtraction(int attempt, QString* password);
    std::shared_ptr<jovzip::SpillArena> ownerSpill() const;
    QString archivePassword() const;
    JOVZipEncryption archiveEncryption() const;
    void nameChanged();
    // A directory entry's name ends in "/", whatever way it was made.
    void markDirectoryName();
    quint32 checkValue() const;
    // The traditional header's check value where a data descriptor follows the stored bytes.
    quint32 timeCheckValue() const;
    // For an AES entry (method 99), its 0x9901 field into *record, and true; false for any other.
    // Raises for a field that cannot be read.
    bool readableAesRecord(jovzip::AesExtraField* record) const;
    // What the decode stages need to know of the records; aesRecord: an AES entry's field.
    // Raises for a method or encryption that cannot be read.
    jovzip::DecodeFacts decodeFacts(const jovzip::AesExtraField* aesRecord) const;
    void prepareDataDevice(qint64 expectedSize);
    // The entry gives up its stored bytes, wherever they are.
    void resetStoredBytes()
    {
        m_data.reset();
        m_inPlace.reset();
    }
    qint64 storedSize() const;
    // A device made for bytes read in place that nobody else was given: made again when needed,
    // so a save or an extraction leaves each entry as small as loading made it.
    struct TransientDevice {
        explicit TransientDevice(CJOVZipFileEntry* entry);
        ~TransientDevice();
        CJOVZipFileEntry* entry;
        bool made;
    };
    // A read of the stored bytes failed: the archive file changed, or the reason the device gives.
    [[noreturn]] void raiseStoredReadFailure(QIODevice* data) const;
    // Content read once (twice to encrypt without a data descriptor) into a new data device.
    // A failure before the old content is given up leaves the entry as it was; one after it
    // leaves the entry with no content (dropContent), as a new entry.
    // output: where the stored bytes go instead of a new device of the entry's own (compressInto).
    void compressContent(QIODevice* source, QByteArray* bytes, jovzip::EncodeOutput* output = nullptr);
    void dropContent();
    // The method of the stored bytes: the entry's, an AES entry's real one.
    int contentMethod() const;
    // The old stored bytes are gone: the records take the method (and its flag bits and version
    // needed) the new ones will have (contentMethod: what contentMethod() gave before).
    void takeEncodedMethod(const jovzip::EncodePlan& plan, int contentMethod);
    // For the stream writer: stored bytes encoded elsewhere (device, by plan) become the entry's.
    // dataDescriptor: a data descriptor follows them (flag bit 3).
    void adoptEncodedContent(std::shared_ptr<QIODevice> device, const jovzip::EncodePlan& plan, int contentMethod,
                             quint32 crc, qint64 size, bool dataDescriptor);
    // The records of the new stored bytes.
    void commitEncoded(const jovzip::EncodePlan& plan, quint32 crc, qint64 size, qint64 storedSize);
    // Raises for an encode stage's status (EntryEncoder::Status) other than Ok.
    void raiseEncodeFailure(int status, QIODevice* dataDevice, const QString& cipherError) const;
    // The central header takes the values both headers carry from the local one, and follows it
    // from now on: the entry has new content, or never had a central record of its own.
    void syncCentralWithLocal()
    {
        m_central.takeHeaderFields(m_local);
        m_centralOwn = false;
        m_damage = jovzip::RecordDamage::None;
    }
    // Stored bytes of the archive device into the data device (or in place).
    // deviceSize: as known to the caller, or -1.
    void copyStoredBytes(QIODevice* device, qint64 at, qint64 length, qint64 deviceSize = -1);
    // The bytes a save writes for the name and the comment: those loaded, while the text and
    // its flag are as loaded, so no name changes its bytes by being read and written again.
    QByteArray nameBytesForSave() const;
    QByteArray commentBytesForSave() const;
    // The central extra field as written: its own, with a ZIP64 field for the values written
    // where they need one and without any other (offset: where the local header is written).
    QByteArray centralExtraForSave(quint64 offset) const;
    // tellOwner: the owner's name index learns of the new name.
    void takeCentralParts(const jovzip::CentralEntryRecord& record, bool tellOwner = true);
    // The local header as loading found it; its stored bytes are the caller's business.
    void takeLocalFinding(const jovzip::LocalHeaderFinding& found);
    // Where extracted content goes. Discarded: a device of the library's own, dropped on a
    // failure. Kept: the caller's device, which must receive nothing of an AES entry that
    // fails its code, wherever the staging budget allows the content to wait in memory.
    enum class ExtractionTarget { Discarded, Kept };
    // Decodes the content into the target openTarget gives, opened only once the password checks
    // out; without a target (checkOnly) it is only counted and checked. Raises for everything
    // that does not come out sound, by cause: the AES code, writes, damaged data (as message 9
    // with damageAsExtractToFile, decompressToFile's), memory, sizes, the CRC-32.
    void extractContent(const ExtractionTicket& ticket, const std::function<QIODevice*()>& openTarget,
                        ExtractionTarget use, bool checkOnly = false, bool damageAsExtractToFile = false);
    // extractContent with the password asked for here.
    void extractContentChecked(const std::function<QIODevice*()>& openTarget, ExtractionTarget use);

    // Ordered by size, the small ones last: a loaded archive holds one of these per entry.
    jovzip::OwnerLink::Ref m_link; // null without an owner
    jovzip::LocalHeader m_local;
    jovzip::CentralHeader m_central;
    QString m_name;
    QByteArray m_extraField;   // the local header's; the central one's too unless it has its own
    QByteArray m_centralExtra; // a loaded central record's own extra field
    // The comment (only ever a loaded one) and, as loaded, the bytes of the name and comment, to
    // save them back unchanged; held only where one of them is not empty (a loaded name's bytes
    // are kept only where encoding the name does not give them back).
    struct LoadedText {
        QString comment;
        QByteArray nameBytes;
        QByteArray commentBytes;
    };
    std::unique_ptr<LoadedText> m_loadedText;
    const QString& comment() const;
    const QByteArray& loadedNameBytes() const;
    const QByteArray& loadedCommentBytes() const;
    void setLoadedText(const QString& comment, const QByteArray& nameBytes, const QByteArray& commentBytes);
    qint64 m_storedAt = -1; // device position of the stored bytes after the local header
    // The stored bytes; null until the entry has any. Shared with the stream readers made of
    // it, which keep reading these bytes whatever content the entry is given meanwhile.
    std::shared_ptr<QIODevice> m_data;
    // Stored bytes read in place whose device is not made yet: the file; the bytes are the
    // compressed size at m_storedAt. Null once the device exists (it holds the file then) or
    // when the bytes are elsewhere.
    std::shared_ptr<jovzip::ArchiveSource> m_inPlace;
    bool m_tracked = false; // by the owner, outside its list
    bool m_hasCentralExtra = false;
    bool m_hasLoadedName = false;
    bool m_nameAsLoaded = false; // m_name is what loading made of its loaded bytes
    bool m_loadedNameUtf8 = false;
    bool m_loadedCommentUtf8 = false;
    // A loaded central record keeps its own values (version needed, flags, ...) when saved again,
    // until new content makes both headers follow the local one.
    bool m_centralOwn = false;
    jovzip::RecordDamage m_damage = jovzip::RecordDamage::None;
    jovzip::RecordField m_disagreeing = jovzip::RecordField::Name;
    qint16 m_requestedMethod = -1; // set by setCompression (-1: the owner's, or the entry's own)
    qint8 m_requestedLevel = -1;   // 1..9; -1: the owner's
    bool m_followsOwner = false;   // made by the owner: its method is the owner's default
};

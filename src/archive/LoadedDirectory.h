#pragma once
// A loaded archive's central directory as the reader read it, kept instead of an entry object
// per record: the records' bytes in one block, where each begins, and what loading found at each
// local header. The archive makes an entry of a record only when one is asked for (items(),
// an extraction by name); operations over many entries (testing, extracting, saving, listing
// their facts) read the records here and make at most a passing entry of each.
//
// Memory: the records' own bytes and 8 bytes each beside them (an entry object costs about 300
// bytes and its name). Threads: read-only once loaded, so the batch operations' workers read it
// while the archive's thread does; the header walk (localHeader) is the archive's thread's.
#include "../entry/LoadedRecords.h"
#include "../format/ZipRecords.h"
#include "../staging/SourceWindow.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <vector>

class CJOVZipFileEntry;

namespace jovzip {

class ArchiveSource;

class LoadedDirectory {
public:
    // The largest directory kept so: records are found by a 32-bit position in the block.
    static constexpr qint64 LargestBlock = 0xFFFFFFFF;

    LoadedDirectory(std::shared_ptr<ArchiveSource> source, qint64 fileSize)
        : m_source(std::move(source)), m_fileSize(fileSize), m_window(m_source.get())
    {
    }
    LoadedDirectory(const LoadedDirectory&) = delete;
    LoadedDirectory& operator=(const LoadedDirectory&) = delete;

    // Loading: the block, a record's place in it and where its local header is, then what was
    // found at the local header.
    void takeBlock(std::unique_ptr<char[]> bytes) { m_bytes = std::move(bytes); }
    void reserve(size_t records) { m_records.reserve(records); }
    void addRecord(qint64 at) { m_records.push_back({quint32(at), 0}); }
    void setLocalFinding(int record, const LocalHeaderFinding& found, bool headerFound);

    int count() const { return static_cast<int>(m_records.size()); }
    const std::shared_ptr<ArchiveSource>& source() const { return m_source; }
    qint64 fileSize() const { return m_fileSize; }
    qint64 offsetShift() const { return m_offsetShift; }
    void setOffsetShift(qint64 shift) { m_offsetShift = shift; }

    // The record's bytes, signature first, and their number.
    const unsigned char* recordBytes(int record) const
    {
        return reinterpret_cast<const unsigned char*>(m_bytes.get()) + m_records[size_t(record)].at;
    }
    int recordLength(int record) const;
    // Its header, the ZIP64 field's values in place of the marked ones.
    CentralHeader header(int record) const;
    // Its variable parts, as views of the block (QByteArray::fromRawData).
    QByteArray nameBytes(int record) const;
    QByteArray extra(int record) const;
    QByteArray comment(int record) const;
    // The record with its own copies of the parts, as an entry takes it.
    CentralEntryRecord entryRecord(int record) const;

    // Where its local header is, as takeIndexedRecord has it: -1 where none can be.
    qint64 localHeaderAt(int record) const;
    RecordDamage damage(int record) const { return RecordDamage((m_records[size_t(record)].local >> 16) & 3); }
    RecordField disagreeing(int record) const { return RecordField((m_records[size_t(record)].local >> 18) & 7); }
    // What its local header says: flag bit 0 (or method 99); its extra field's length.
    bool isEncrypted(int record) const { return (m_records[size_t(record)].local >> 21) & 1; }
    int localExtraLength(int record) const { return m_records[size_t(record)].local & 0xFFFF; }
    // Whether its headers are plain: one UTF-8 flag in both, no ZIP64 field in either, not an
    // empty deflate entry (its entry would write the central record as its bytes are).
    bool isPlain(int record) const { return (m_records[size_t(record)].local >> 22) & 1; }
    // Where the stored bytes begin (an undamaged record's) and end.
    qint64 storedAt(int record) const;
    qint64 storedEnd(int record) const { return storedAt(record) + qint64(header(record).compressedSize); }
    // Raises for a damaged record, as its entry's checkUsable.
    void checkUsable(int record) const;

    // The name as its entry shows it, and what its entry's isDirectory() says.
    QString name(int record) const;
    bool isDirectory(int record) const;
    // The hash of the entry's name key (NameIndex), read from the bytes where they are ASCII.
    quint32 nameKeyHash(int record) const;

    // The local header as loading judged it, read again (the archive's thread): null when
    // there is none; *changed when the file no longer holds what loading found.
    bool readLocalHeader(int record, LocalHeaderFinding* found, bool* changed);
    // The same from bytes the caller read: header the local header's bytes, length how many
    // of them there are (its name and extra field included when they are there).
    bool examineLocalHeader(int record, const unsigned char* header, qint64 length, LocalHeaderFinding* found) const;
    // Gives entry (new: without records yet) the record as loading would have given it. found:
    // the local header as read again (null: none there); changed: the file no longer holds what
    // loading found, and the entry shows its central record (reading its bytes then says so).
    // Any thread.
    void fill(CJOVZipFileEntry* entry, int record, const LocalHeaderFinding* found, bool changed) const;
    // Frees the header walk's block.
    void releaseWindow() { m_window.release(); }

    // The offsets a save gave the records' local headers, which their entries' central headers
    // then carry (-1: none, the record was not saved).
    qint64 savedOffset(int record) const
    {
        return m_saved.empty() ? -1 : m_saved[size_t(record)];
    }
    void setSavedOffset(int record, qint64 offset);

private:
    struct Record {
        quint32 at;    // where it begins in the block
        quint32 local; // local extra length 0-15, damage 16-17, field 18-20, encrypted 21, plain 22
    };
    std::shared_ptr<ArchiveSource> m_source;
    qint64 m_fileSize;
    qint64 m_offsetShift = 0;
    std::unique_ptr<char[]> m_bytes;
    std::vector<Record> m_records;
    std::vector<qint64> m_saved;
    SourceWindow m_window;
};

} // namespace jovzip

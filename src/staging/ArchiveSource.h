#pragma once
// An archive file whose entries read their stored bytes in place instead of copying them out
// at load time (every load from a file name). The library's own writes replace files by
// renaming new ones over them, which leaves this file whole and readable through the
// descriptor held here; only a write in place (a device, the portable file-system form) first
// has the entries copy their bytes out (refersTo). Anyone else may still write over the file:
// its size and modification time, as they were when it was opened, tell such a change
// (changed), which reading then reports instead of handing out other bytes.
#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <memory>
#include <mutex>

namespace jovzip {

class ArchiveSource {
public:
    // Raises like loading from the file when it cannot be opened.
    static std::shared_ptr<ArchiveSource> open(const QString& fileName);

    // The open file, for the loader's walk (single-threaded, before any slice reads).
    QFile& file() { return m_file; }
    // Reads length bytes at offset; fewer only where the file ends, -1 on an error.
    qint64 readAt(qint64 offset, char* data, qint64 length);
    QString errorString() const;
    // Whether path names this very file (the same inode, whatever the spelling or link).
    bool refersTo(const QString& path) const;
    // Whether the open file's size or modification time differ from what they were when it was
    // opened: written over in place, or cut short. A file replaced by a rename is not changed,
    // the descriptor still reads the old one. One system call; any thread.
    bool changed() const;
    // The library wrote to the open file in place, leaving every byte entries read from it as it
    // was (an append): its size and time as they are now are the ones changed() compares with.
    void acceptOwnWrite();
    // The name it was opened by, for messages.
    QString fileName() const { return m_fileName; }

private:
    ArchiveSource(const QString& fileName);

    QFile m_file;
    QString m_fileName; // as given: a file opened by its descriptor keeps no name
    mutable std::mutex m_lock;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_haveIdentity = false;
    qint64 m_openedSize = -1;
    qint64 m_openedMtimeSec = 0;
    qint64 m_openedMtimeNsec = 0;
    QString m_canonicalPath; // where no inode is to be had
    QString m_readError;
};

// Read-only view of length bytes of the source starting at offset: an entry's stored bytes.
// A read from the start first asks whether the source changed, and fails if so.
class SourceSliceDevice : public QIODevice {
public:
    SourceSliceDevice(std::shared_ptr<ArchiveSource> source, qint64 offset, qint64 length);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    // Reopening for writing is refused: the bytes belong to the archive file.
    bool open(OpenMode mode) override;
    bool seek(qint64 pos) override;

    // From now on the device is length bytes of the source at offset, read from their start
    // (one device for the many small pieces of a save, which no one else holds).
    void repoint(qint64 offset, qint64 length);
    // Null once the bytes were copied out.
    const std::shared_ptr<ArchiveSource>& source() const { return m_source; }
    // From now on the bytes come from copy (opened, holding the slice's bytes), not the file:
    // the device stays the same object for whoever holds it.
    void readFromCopy(std::unique_ptr<QIODevice> copy);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    std::shared_ptr<ArchiveSource> m_source;
    std::unique_ptr<QIODevice> m_copy;
    qint64 m_offset;
    qint64 m_length;
    bool m_checked = false; // the source was asked since the last start
};

} // namespace jovzip

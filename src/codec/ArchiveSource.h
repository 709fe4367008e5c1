#pragma once
// An archive file whose entries read their stored bytes in place instead of copying them out
// at load time. Only the one-call extraction uses it: there the archive object never leaves
// the library, so nothing but the extraction itself can write over the file while entries
// still point into it. It replaces files by renaming new ones over them, which leaves this
// file whole and readable through the descriptor held here; only a write in place (a device,
// the portable file-system form) first has the entries copy their bytes out (refersTo).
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

private:
    ArchiveSource(const QString& fileName);

    QFile m_file;
    mutable std::mutex m_lock;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_haveIdentity = false;
    QString m_canonicalPath; // where no inode is to be had
    QString m_readError;
};

// Read-only view of length bytes of the source starting at offset: an entry's stored bytes.
class SourceSliceDevice : public QIODevice {
public:
    SourceSliceDevice(std::shared_ptr<ArchiveSource> source, qint64 offset, qint64 length);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    // Reopening for writing is refused: the bytes belong to the archive file.
    bool open(OpenMode mode) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    std::shared_ptr<ArchiveSource> m_source;
    qint64 m_offset;
    qint64 m_length;
};

} // namespace jovzip

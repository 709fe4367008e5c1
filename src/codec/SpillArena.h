#pragma once
// Where an archive's staged bytes go once they leave memory: one temporary file per archive,
// shared by all its entries, instead of one file per entry (creating, reopening and removing
// thousands of small files costs more than the data itself). Each entry's bytes form a
// SpillDevice: extents of the shared file, growing as they are written. Space given up by an
// entry (new content, deletion) is reused only when the arena goes, with the archive and the
// last of its entries.
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <memory>
#include <mutex>
#include <vector>

class QFile;

namespace jovzip {

class SpillArena {
public:
    SpillArena();
    ~SpillArena();
    SpillArena(const SpillArena&) = delete;
    SpillArena& operator=(const SpillArena&) = delete;

    // Appends at the end of the file; returns the offset written at, or -1.
    qint64 append(const char* data, qint64 length);
    bool writeAt(qint64 offset, const char* data, qint64 length);
    qint64 readAt(qint64 offset, char* data, qint64 length);
    QString errorString() const;

private:
    bool ensureFile();

    mutable std::mutex m_lock;
    std::unique_ptr<QFile> m_file; // made on first write
    qint64 m_end = 0;
    QString m_error;
};

class SpillDevice : public QIODevice {
public:
    explicit SpillDevice(std::shared_ptr<SpillArena> arena);
    ~SpillDevice() override;

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;
    // Shortening keeps the extents' space in the arena; growing fills with zeros.
    bool resize(qint64 newSize);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    struct Extent {
        qint64 start;  // position in this device
        qint64 offset; // position in the arena's file
        qint64 length;
    };
    bool appendBytes(const char* data, qint64 length);
    size_t extentAt(qint64 pos) const;

    std::shared_ptr<SpillArena> m_arena;
    std::vector<Extent> m_extents;
    qint64 m_size = 0;
};

} // namespace jovzip

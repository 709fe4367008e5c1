#pragma once
// Where staged bytes go once they leave memory: one temporary file per archive, shared by all
// its entries (creating and removing thousands of small files costs more than the data), and one
// of its own for a staging device made outside an archive. The file has no name from the moment
// it is open (UnlinkedTempFile.h): nothing is left behind however the process ends, and its one
// descriptor stays open for as long as the arena lives, whatever the number of devices in it.
//
// Each device's bytes are extents of the file. Every write goes straight to the file and is
// checked there: a failed write fails the device that made it, with the system's reason, and
// touches no byte of another device's extents (new bytes only ever go to free space or past the
// end, and a failed write past the end is cut off again).
//
// Space a device gives up (new content, deletion, shortening) joins a coalesced free list, which
// new bytes fill, lowest offset first, before the file grows; free space at the end is cut off
// the file at once, and the whole blocks of freed space inside it are given back to the file
// system (hole punching, where the platform has it) once more than PunchSlack bytes wait for
// that. So the file never holds more blocks than its live extents need (each rounded out to whole
// blocks) plus PunchSlack, and its size never passes the most its devices held at one time.
//
// Threads: an arena's state is behind one mutex, held across each file operation, so the
// devices of one arena may be used and destroyed on different threads at the same time. One
// SpillDevice, like any QIODevice, is used by one thread at a time.
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QFile;

namespace jovzip {

class SpillArena {
public:
    // Freed bytes inside the file whose blocks may stay with the file system until they are
    // given back together; one call per batch instead of one per freed extent.
    static constexpr qint64 PunchSlack = 4LL * 1024 * 1024;

    SpillArena();
    ~SpillArena();
    SpillArena(const SpillArena&) = delete;
    SpillArena& operator=(const SpillArena&) = delete;

    // Makes the file now rather than at the first write; false with *error when it cannot.
    bool createFile(QString* error);
    // Writes up to length new bytes for a device whose last extent ends at offset after in the
    // file (-1: it has none): right there when that space is free, otherwise in the lowest free
    // space or at the end of the file. Returns the offset written at, with the count written
    // (the whole length, or what the free space there holds) in *taken; -1 with *error when the
    // write failed, and then no space was taken.
    qint64 writeNew(qint64 after, const char* data, qint64 length, qint64* taken, QString* error);
    // Overwrites bytes the caller's extents hold.
    bool writeAt(qint64 offset, const char* data, qint64 length, QString* error);
    bool readAt(qint64 offset, char* data, qint64 length, QString* error);
    // The bytes are no device's any more.
    void release(qint64 offset, qint64 length) noexcept;

private:
    bool ensureFile(QString* error);
    bool writeFile(qint64 offset, const char* data, qint64 length, QString* error);
    void addUnpunched(qint64 offset, qint64 length);
    void punchPending();
    void cutEnd(qint64 newEnd);

    mutable std::mutex m_lock;
    std::unique_ptr<QFile> m_file; // made on first write
    qint64 m_end = 0;              // the bytes in extents or on the free list lie below
    std::map<qint64, qint64> m_free;       // offset -> length, coalesced, below m_end
    std::map<qint64, qint64> m_unpunched;  // freed ranges whose blocks the file may still hold
    qint64 m_unpunchedBytes = 0;
    qint64 m_blockSize = 4096;
    bool m_canPunch = false;
};

class SpillDevice : public QIODevice {
public:
    explicit SpillDevice(std::shared_ptr<SpillArena> arena);
    ~SpillDevice() override; // gives the extents back to the arena

    bool open(OpenMode mode) override { return QIODevice::open(mode | Unbuffered); } // reopened after a close
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 pos) override;
    // Shortening gives the space cut off back to the arena; growing fills with zeros.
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
    qint64 appendBytes(const char* data, qint64 length); // the count written before any failure
    size_t extentAt(qint64 pos) const;

    std::shared_ptr<SpillArena> m_arena;
    std::vector<Extent> m_extents;
    qint64 m_size = 0;
};

} // namespace jovzip

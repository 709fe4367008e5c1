#pragma once
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <memory>

namespace jovzip {

class SpillArena;

constexpr qint64 StagingThreshold = 16777216; // 16 MiB: above it, staged data goes to a temporary file

// Chooses and creates the scratch device for data of an expected size: memory up to the
// threshold (and within the staging budget), a temporary file above: a device in the archive's
// spill arena, or in an arena of its own (SpillArena.h). The device is the caller's.
class StagingDevice {
public:
    // By size. With a spill arena, what would go to a temporary file of its own goes there.
    StagingDevice(const QString& name, qint64 size, const QString& suffix, bool allowTempFile, qint64 threshold,
                  const std::shared_ptr<SpillArena>& spill = {});
    // By the size of the existing file directory + name (plain concatenation); no device for a
    // missing or empty file.
    StagingDevice(const QString& name, const QString& directory, const QString& suffix, bool allowTempFile,
                  qint64 threshold, const std::shared_ptr<SpillArena>& spill = {});

    // A device in a spill arena of its own, whose file (nameless, in the system temporary
    // directory) is made at once; raises JOVZIP_ERROR_TEMP_FILE_FAILED ("Internal Error: create
    // file:" + label + "failed!", with the system's reason) when it cannot be made.
    void createTempFile(const QString& label);

private:
    void createSpillDevice(const QString& label, const std::shared_ptr<SpillArena>& spill);
public:

    QIODevice* device = nullptr;
    qint64 threshold = 0;
};

// A memory device, open for reading and writing, for data of up to expectedSize bytes when that
// is within threshold and the staging budget allows it; null otherwise. It holds its
// reservation of the budget while it lives. The device is the caller's.
QIODevice* newBudgetedMemoryDevice(qint64 expectedSize, qint64 threshold);

struct BlockCopyResult {
    qint64 copied = 0;       // bytes written to the target
    bool readError = false;  // the source reported an error (read returned -1)
    bool writeError = false; // the target refused bytes, even when offered the rest again
    bool ok() const { return !readError && !writeError; }
};

// Reads until length bytes are in or the source has nothing more: the count read, or -1 when
// the source reports an error.
qint64 readFully(QIODevice* source, char* data, qint64 length);

// Writes all length bytes. A short write is tried again with the rest, which either goes
// through or fails with the system's reason set (Qt reports none for the short write itself).
// False when the target refused bytes; writeFailureReason (foundation) says why. *written, when
// given, receives the bytes the target took.
bool writeFully(QIODevice* target, const char* data, qint64 length, qint64* written = nullptr);

// Copies count bytes from source's current position to target's, blockSize bytes at a time.
// A source that simply ends early gives a shorter copy with ok() true.
BlockCopyResult copyBlocks(QIODevice* target, QIODevice* source, int blockSize, qint64 count);
// The same, each block counted as a progress step of the thread's operation
// (foundation/OperationProgress.h), which may raise JOVZIP_ERROR_CANCELLED between blocks.
BlockCopyResult copyCountedBlocks(QIODevice* target, QIODevice* source, int blockSize, qint64 count);

// A staging device a caller has closed (data() hands out an entry's own device) is opened for
// the length of a scope and closed again after; an open one is left as it is.
class StagingDeviceUse {
public:
    explicit StagingDeviceUse(QIODevice* device);
    ~StagingDeviceUse();
    StagingDeviceUse(const StagingDeviceUse&) = delete;
    StagingDeviceUse& operator=(const StagingDeviceUse&) = delete;
    bool isOpen() const { return m_device && m_device->isOpen(); }

private:
    QIODevice* m_device;
    bool m_opened = false;
};

// Empties a device that is overwritten with new content: memory streams, QBuffer and files are
// shortened to 0. Returns false for a device type that cannot be shortened.
bool truncateDevice(QIODevice* device, qint64 size = 0);

} // namespace jovzip

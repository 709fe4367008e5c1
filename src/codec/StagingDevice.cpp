#include "StagingDevice.h"
#include "SpillArena.h"
#include "StagingBudget.h"
#include "../foundation/zipraise.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <memory>

namespace jovzip {

namespace {

// A memory stream that holds a reservation of the staging budget for as long as it lives.
class BudgetedMemoryStream : public KBlockMemoryStream {
public:
    explicit BudgetedMemoryStream(qint64 reserved) : KBlockMemoryStream(QIODevice::ReadWrite), m_reserved(reserved) {}
    ~BudgetedMemoryStream() override { StagingBudget::release(m_reserved); }

private:
    qint64 m_reserved;
};

// Memory when the budget allows the expected size (or temporary files are not allowed).
QIODevice* newMemoryStream(qint64 expectedSize, bool force)
{
    // A negative expected size counts as 0, since reserving it would lower the total in use.
    const qint64 reserved = qMax<qint64>(expectedSize, 0);
    if (!StagingBudget::reserve(reserved, force))
        return nullptr;
    try {
        return new BudgetedMemoryStream(reserved);
    } catch (...) {
        // No stream exists whose destructor would return the reservation, so it goes back before
        // the exception travels on.
        StagingBudget::release(reserved);
        throw;
    }
}

} // namespace

void StagingDevice::createSpillDevice(const QString& label, const std::shared_ptr<SpillArena>& spill)
{
    if (spill)
        device = new SpillDevice(spill);
    else
        createTempFile(label);
}

StagingDevice::StagingDevice(const QString& name, qint64 size, const QString& suffix, bool allowTempFile,
                             qint64 threshold, const std::shared_ptr<SpillArena>& spill)
    : threshold(threshold)
{
    // With temporary files allowed and a threshold of 16777216, a size of 16777217 spills without
    // asking the budget, while 16777216 tries memory first.
    if (allowTempFile && size > threshold)
        createSpillDevice(name + suffix, spill);
    else if (!(device = newMemoryStream(size, !allowTempFile)))
        createSpillDevice(name + suffix, spill);
}

StagingDevice::StagingDevice(const QString& name, const QString& directory, const QString& suffix, bool allowTempFile,
                             qint64 threshold, const std::shared_ptr<SpillArena>& spill)
    : threshold(threshold)
{
    if (!allowTempFile) {
        // The file is not looked up here, so the reservation is 0 bytes.
        device = newMemoryStream(0, true);
        return;
    }
    // Only the size is wanted; the file is neither opened for long nor read.
    const QFileInfo info(directory + name);
    const qint64 size = info.exists() ? info.size() : 0;
    if (size == 0)
        return;
    if (size > threshold || !(device = newMemoryStream(size, false)))
        createSpillDevice(name + suffix, spill);
}

void parkStagingDevice(QIODevice* device)
{
    if (qobject_cast<QFileDevice*>(device))
        device->close();
}

StagingDeviceUse::StagingDeviceUse(QIODevice* device) : m_device(device)
{
    // m_opened stays false for a device that was already open or failed to open, so the destructor
    // leaves it alone.
    if (m_device && !m_device->isOpen())
        m_opened = m_device->open(QIODevice::ReadWrite);
}

StagingDeviceUse::~StagingDeviceUse()
{
    if (m_opened)
        parkStagingDevice(m_device);
}

namespace {

// A temporary file that can really be closed between uses (QTemporaryFile keeps its descriptor
// open until it is destroyed) and is removed from disk when the device is deleted.
class StagingTempFile : public QFile {
public:
    explicit StagingTempFile(const QString& path) : QFile(path) {}
    ~StagingTempFile() override { remove(); }
};

} // namespace

void StagingDevice::createTempFile(const QString& label)
{
    // Qt answers an empty temporary path when TMPDIR names a missing directory; the template
    // would then put the file in the root directory, so that counts as a failure too.
    const QString directory = QDir::tempPath();
    if (directory.isEmpty())
        raiseWithReason(JOVZIP_ERROR_TEMP_FILE_FAILED, reasonText(Reason::NoTemporaryFolder), {label});
    std::unique_ptr<StagingTempFile> file;
    QString reason;
    try {
        QString path;
        {
            // Made (exclusively, mode 0600) by QTemporaryFile, then reopened as a plain file.
            QTemporaryFile made(directory + QDir::separator() + QStringLiteral("compressXXXXXX.tmp"));
            made.setAutoRemove(false);
            if (made.open())
                path = made.fileName();
            else
                reason = made.errorString();
        }
        if (!path.isEmpty()) {
            file = std::make_unique<StagingTempFile>(path);
            if (!file->open(QIODevice::ReadWrite)) {
                reason = file->errorString();
                file.reset(); // removes the file
            }
        }
    } catch (...) {
        file.reset();
    }
    if (!file)
        raiseWithReason(JOVZIP_ERROR_TEMP_FILE_FAILED, reason, {label});
    device = file.release();
}

} // namespace jovzip

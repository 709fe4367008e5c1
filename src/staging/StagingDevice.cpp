/*
 * Picks where staged bytes go: a memory stream whose expected size is reserved from the staging
 * budget, or a device in a spill arena. Sizes up to the threshold try memory first and spill when
 * the reservation is refused; where temporary files are not allowed, the reservation is forced.
 * The stream owns its reservation and returns it in its destructor.
 */
#include "StagingDevice.h"
#include "SpillArena.h"
#include "StagingBudget.h"
#include "../foundation/zipraise.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <QtCore/QFileInfo>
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
    // A negative size would lower the total in use, so it counts as 0.
    const qint64 reserved = qMax<qint64>(expectedSize, 0);
    if (!StagingBudget::reserve(reserved, force))
        return nullptr;
    // Until the stream exists nothing else would return the reservation, so a failed construction
    // gives it back here.
    try {
        return new BudgetedMemoryStream(reserved);
    } catch (...) {
        StagingBudget::release(reserved);
        throw;
    }
}

} // namespace

void StagingDevice::createSpillDevice(const QString& label, const std::shared_ptr<SpillArena>& spill)
{
    // A shared arena makes its file at the first write, so a failure shows up there as a write
    // error and the label goes unused.
    if (spill)
        device = new SpillDevice(spill);
    else
        createTempFile(label);
}

StagingDevice::StagingDevice(const QString& name, qint64 size, const QString& suffix, bool allowTempFile,
                             qint64 threshold, const std::shared_ptr<SpillArena>& spill)
    : threshold(threshold)
{
    // With a threshold of 16 MiB, 20 MiB spills at once; 10 MiB asks the budget and, under the
    // default limit of 4 MiB, is refused and spills too.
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

QIODevice* newBudgetedMemoryDevice(qint64 expectedSize, qint64 threshold)
{
    return expectedSize <= threshold ? newMemoryStream(expectedSize, false) : nullptr;
}

StagingDeviceUse::StagingDeviceUse(QIODevice* device) : m_device(device)
{
    // m_opened stays false for a null or already open device, so the destructor closes only what
    // was opened here.
    if (m_device && !m_device->isOpen())
        m_opened = m_device->open(QIODevice::ReadWrite);
}

StagingDeviceUse::~StagingDeviceUse()
{
    if (m_opened)
        m_device->close();
}

void StagingDevice::createTempFile(const QString& label)
{
    auto arena = std::make_shared<SpillArena>();
    QString reason;
    if (!arena->createFile(&reason))
        raiseWithReason(JOVZIP_ERROR_TEMP_FILE_FAILED, reason, {label});
    device = new SpillDevice(std::move(arena));
}

} // namespace jovzip

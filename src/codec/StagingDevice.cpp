#include "StagingDevice.h"
#include "../foundation/zipraise.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <memory>

namespace jovzip {

namespace {
QIODevice* newMemoryStream()
{
    return new KBlockMemoryStream(QIODevice::ReadWrite);
}
} // namespace

StagingDevice::StagingDevice(const QString& name, qint64 size, const QString& suffix, bool allowTempFile,
                             qint64 threshold)
    : threshold(threshold)
{
    if (allowTempFile && size > threshold)
        createTempFile(name + suffix);
    else
        device = newMemoryStream();
}

StagingDevice::StagingDevice(const QString& name, const QString& directory, const QString& suffix, bool allowTempFile,
                             qint64 threshold)
    : threshold(threshold)
{
    if (!allowTempFile) {
        device = newMemoryStream();
        return;
    }
    // Only the size is wanted; the file is neither opened for long nor read.
    const QFileInfo info(directory + name);
    const qint64 size = info.exists() ? info.size() : 0;
    if (size == 0)
        return;
    if (size > threshold)
        createTempFile(name + suffix);
    else
        device = newMemoryStream();
}

void StagingDevice::createTempFile(const QString& label)
{
    const QString failure = QStringLiteral("Internal Error: create file:") + label + QStringLiteral("failed!");
    // Qt answers an empty temporary path when TMPDIR names a missing directory; the template
    // would then put the file in the root directory, so that counts as a failure too.
    const QString directory = QDir::tempPath();
    if (directory.isEmpty())
        raiseText(failure);
    std::unique_ptr<QTemporaryFile> file;
    try {
        file = std::make_unique<QTemporaryFile>(directory + QDir::separator() + QStringLiteral("compressXXXXXX.tmp"));
        file->setAutoRemove(true);
        if (!file->open()) // QTemporaryFile always opens ReadWrite
            file.reset();
    } catch (...) {
        file.reset();
    }
    if (!file)
        raiseText(failure);
    device = file.release();
}

} // namespace jovzip

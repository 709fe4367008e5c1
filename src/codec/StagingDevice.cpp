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
    bool made = false;
    try {
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QDir::separator()
                                                     + QStringLiteral("compressXXXXXX.tmp"));
        file->setAutoRemove(true);
        if (file->open()) { // QTemporaryFile always opens ReadWrite
            device = file.release();
            made = true;
        }
    } catch (...) {
        made = false;
    }
    if (!made)
        raiseText(QStringLiteral("Internal Error: create file:") + label + QStringLiteral("failed!"));
}

} // namespace jovzip

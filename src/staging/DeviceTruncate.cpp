#include "StagingDevice.h"
#include "SpillArena.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovcommon/jovcommon.h>
#include <QtCore/QBuffer>
#include <QtCore/QFileDevice>
#include <climits>

namespace jovzip {

// KBlockMemoryStream has no Q_OBJECT of its own, so it is recognised through RTTI.
// The position is clamped to the new size in every case, as QFileDevice::resize does.
bool truncateDevice(QIODevice* device, qint64 size)
{
    if (!device || size < 0)
        return false;
    if (auto* memory = dynamic_cast<KBlockMemoryStream*>(device))
        return memory->resize(size);
    if (auto* spill = dynamic_cast<SpillDevice*>(device))
        return spill->resize(size);
    if (auto* buffer = qobject_cast<QBuffer*>(device)) {
        if (size > JOVMaxByteArraySize)
            return false;
        buffer->buffer().resize(static_cast<qsizetype>(size));
        if (buffer->isOpen() && buffer->pos() > size)
            return buffer->seek(size);
        return true;
    }
    if (auto* file = qobject_cast<QFileDevice*>(device))
        return file->resize(size);
    return false;
}

} // namespace jovzip

#pragma once
// Position rules shared by the two encryption adaptors: their position is the inner device's.
#include <jovcommon/jovcommon.h>
#include <QtCore/QIODevice>

namespace jovzip {

// QIODevice keeps a position record of its own, which atEnd(), bytesAvailable() and readAll()
// read. Moves of the inner device that do not pass through read() or write() (the header, the
// origin seeks) would leave it behind; this puts it back in step.
inline void syncBasePosition(QIODevice* adaptor, QIODevice* inner)
{
    if (inner && inner->pos() >= 0)
        adaptor->QIODevice::seek(inner->pos());
}

inline bool seekInner(QIODevice* adaptor, QIODevice* inner, qint64 pos)
{
    if (!inner)
        return false;
    const bool ok = inner->seek(pos);
    syncBasePosition(adaptor, inner);
    return ok;
}

// Origin 0 from the start, 2 from the end, anything else from the current position.
// 1 when the inner device accepted the seek, 0 otherwise.
inline long seekInnerFrom(QIODevice* adaptor, QIODevice* inner, long offset, KSeekOrigin origin)
{
    if (!inner)
        return 0;
    qint64 target;
    switch (origin) {
    case soBeginning:
        target = offset;
        break;
    case soEnd:
        target = inner->size() + static_cast<qint64>(offset);
        break;
    case soCurrent:
    default:
        target = inner->pos() + static_cast<qint64>(offset);
        break;
    }
    const bool ok = inner->seek(target);
    syncBasePosition(adaptor, inner);
    return ok ? 1 : 0;
}

} // namespace jovzip

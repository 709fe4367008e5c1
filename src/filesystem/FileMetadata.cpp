#include "FileMetadata.h"
#include <QtCore/QFileInfo>

namespace jovzip {

quint32 unixModeOf(const QFileInfo& info)
{
#ifdef Q_OS_UNIX
    quint32 type = 0;
    if (info.isDir())
        type = 0040000;
    else if (info.isFile())
        type = 0100000;
    else
        return 0;
    // Qt holds each class's rwx in a nibble (the owner's twice, as owner and as this user), read
    // from the stat the listing made: no second look at the file.
    const quint32 p = static_cast<quint32>(info.permissions());
    return type | (((p >> 12) & 7) << 6) | (((p >> 4) & 7) << 3) | (p & 7);
#else
    Q_UNUSED(info);
    return 0;
#endif
}

} // namespace jovzip

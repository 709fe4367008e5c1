#pragma once
// What a written file or directory is given besides its content: a modification time and
// permission bits, each only when the source had one.
#include <QtCore/QtGlobal>

class QFileInfo;

// The file-system code calls the POSIX *at functions, relative to directory descriptors, so no
// name is ever looked up twice. Elsewhere (or built with JOVZIP_PORTABLE_FILESYSTEM, to check
// that path compiles) it goes through Qt, with the check-then-write window that implies.
#if defined(Q_OS_UNIX) && !defined(JOVZIP_PORTABLE_FILESYSTEM)
#define JOVZIP_POSIX_FILESYSTEM 1
#else
#define JOVZIP_POSIX_FILESYSTEM 0
#endif

namespace jovzip {

struct FileMetadata {
    bool hasTime = false;
    qint64 modifiedUtc = 0;  // seconds since 1970-01-01 00:00 UTC
    bool hasMode = false;
    quint32 permissions = 0; // rwx bits only: setuid, setgid and sticky are never applied

    void setTime(qint64 secondsUtc)
    {
        hasTime = true;
        modifiedUtc = secondsUtc;
    }
    void setPermissions(quint32 mode)
    {
        hasMode = true;
        permissions = mode & 0777;
    }
};

// The Unix mode of an existing file as st_mode holds it (type and permission bits; set-id and
// sticky bits left out), from what info already knows (links followed); 0 where the platform
// has no Unix modes, or info names nothing.
quint32 unixModeOf(const QFileInfo& info);

} // namespace jovzip

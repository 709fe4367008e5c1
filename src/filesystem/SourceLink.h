#pragma once
// A symbolic link met in a tree walk, to be stored as a link entry (as zip -y and bsdtar store
// one): its text as it is, never followed, and its own mode and time (lstat).
#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace jovzip {

struct SourceLink {
    QByteArray text;          // the link's text, byte for byte
    quint32 unixMode = 0;     // 0120000 and the link's rwx bits
    qint64 modifiedUtc = 0;   // the link's own modification time
    double localDateTime = 0; // the same as a local wall-clock day count (localDateTimeOf)
};

// Reads the link at path; false, with the system's reason, when it is no link (any more) or
// cannot be read. On systems without POSIX links, the target Qt reports stands for the text.
bool readSourceLink(const QString& path, SourceLink* link, QString* reason);
#if JOVZIP_POSIX_FILESYSTEM
// The same for name in the open directory (a tree walk's descriptor): nothing walks its path.
bool readSourceLinkAt(int directory, const QByteArray& name, SourceLink* link, QString* reason);
#endif

} // namespace jovzip

/*
 * Reads a symbolic link itself, never what it points to, into a SourceLink: its text, its mode and
 * its modification time in UTC and local form. On POSIX the path form hands over to the
 * directory-relative one with AT_FDCWD; elsewhere Qt's QFileInfo supplies the values. Failure
 * returns false with the reason set and leaves the link untouched.
 */
#include "SourceLink.h"
#include "FileMetadata.h"
#include "SourceFile.h"
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>
#if JOVZIP_POSIX_FILESYSTEM
#include <fcntl.h>
#include <unistd.h>
#endif
#if JOVZIP_POSIX_FILESYSTEM
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

#if JOVZIP_POSIX_FILESYSTEM
bool readSourceLinkAt(int directory, const QByteArray& name, SourceLink* link, QString* reason)
{
    struct stat st;
    if (::fstatat(directory, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        *reason = QString::fromLocal8Bit(std::strerror(EINVAL));
        return false;
    }
    // st_size is the text's length, but the link may change meanwhile: read until it fits.
    QByteArray text(static_cast<int>(qBound(qint64(64), qint64(st.st_size) + 1, qint64(1) << 20)), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::readlinkat(directory, name.constData(), text.data(), static_cast<size_t>(text.size()));
        if (got < 0) {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // readlinkat cuts a long text silently and adds no terminator, so only a result shorter
        // than the buffer is surely whole. With a 64-byte buffer, 63 bytes are accepted, while 64
        // may be cut and are read again into 128.
        if (got < text.size()) {
            text.resize(static_cast<int>(got));
            break;
        }
        // Bounds the doubling: a buffer of 1 MiB or more that is still filled ends in
        // ENAMETOOLONG.
        if (text.size() >= (1 << 20)) {
            *reason = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
            return false;
        }
        text.resize(text.size() * 2);
    }
    link->text = text;
    link->unixMode = 0120000 | (st.st_mode & 0777);
    link->modifiedUtc = static_cast<qint64>(st.st_mtime);
    link->localDateTime = localDateTimeOf(link->modifiedUtc);
    return true;
}
#endif

bool readSourceLink(const QString& path, SourceLink* link, QString* reason)
{
#if JOVZIP_POSIX_FILESYSTEM
    return readSourceLinkAt(AT_FDCWD, QFile::encodeName(path), link, reason);
#else
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        *reason = QString::fromLocal8Bit(std::strerror(EINVAL));
        return false;
    }
    link->text = QFile::encodeName(info.symLinkTarget());
    // No permission bits are read here, so each link gets the link type with rwx for all.
    link->unixMode = 0120777;
    link->modifiedUtc = info.lastModified().toSecsSinceEpoch();
    link->localDateTime = localDateTimeOf(link->modifiedUtc);
    return true;
#endif
}

} // namespace jovzip

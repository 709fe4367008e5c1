/*
 * Opens directories, makes temporary names and sets file times for code that works relative to
 * directory descriptors. In a build without the POSIX calls only the destructor remains, and it
 * does nothing.
 */
#include "DirectoryDescriptor_p.h"
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#if JOVZIP_POSIX_FILESYSTEM
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

DirectoryDescriptor::~DirectoryDescriptor()
{
#if JOVZIP_POSIX_FILESYSTEM
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

#if JOVZIP_POSIX_FILESYSTEM

int openDirectoryPath(const QString& path)
{
    // An empty path means the current directory, since open() would fail on an empty string.
    const QByteArray encoded = QFile::encodeName(path.isEmpty() ? QStringLiteral(".") : path);
    int fd;
    do
        fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

QByteArray temporaryName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name(".jovzip-");
    // The array's size counts its terminating null; less one, the index stays within 0 to 61.
    for (int i = 0; i < 10; ++i)
        name += letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters - 1))];
    return name;
}

void applyTime(int fd, int directory, const QByteArray& name, qint64 secondsUtc)
{
    // The access time too, as unzip sets it: the extracted file looks as the archived one did.
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secondsUtc);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    // Descriptor 0 is valid, so only a negative one selects the lookup by name.
    if (fd >= 0)
        ::futimens(fd, times);
    else
        ::utimensat(directory, name.constData(), times, AT_SYMLINK_NOFOLLOW);
}

#endif

} // namespace jovzip

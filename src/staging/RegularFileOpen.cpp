/*
 * On Unix a raw descriptor is opened, checked with fstat and only then handed to the QFile, which
 * closes it from then on; elsewhere the QFile opens first and is then asked what it got. A failure
 * before the hand-over closes the descriptor before raising.
 */
#include "RegularFileOpen.h"
#include "../foundation/zipraise.h"
#include <QtCore/QFileInfo>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

void openRegularFileForReading(QFile& file, const QString& fileName)
{
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(fileName);
    int fd;
    // A signal can interrupt open before it is done; such a call is simply repeated.
    do {
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        raiseOpenFailure(errnoReason(errno), fileName);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The close below may overwrite errno, so the reason is saved first.
        const int error = errno;
        ::close(fd);
        raiseOpenFailure(errnoReason(error), fileName);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        raiseError(JOVZIP_ERROR_NOT_A_REGULAR_FILE, {fileName});
    }
    // Reads of a regular file never wait anyway; the flag goes so nothing below sees EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Opening by descriptor gives the QFile no name, so it is set here.
    file.setFileName(fileName);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        raiseOpenFailure(file, fileName);
    }
#else
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        raiseOpenFailure(file, fileName);
    if (file.isSequential() || QFileInfo(fileName).isDir()) {
        file.close();
        raiseError(JOVZIP_ERROR_NOT_A_REGULAR_FILE, {fileName});
    }
#endif
}

} // namespace jovzip

#include "UnlinkedTempFile.h"
#include "../foundation/zipraise.h"
#include <QtCore/QDir>
#include <QtCore/QTemporaryFile>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace jovzip {

namespace {

#ifdef Q_OS_UNIX
// A descriptor on a new file in directory that no name leads to, or -1 with *error set.
int openNamelessFile(const QString& directory, int* error)
{
    const QByteArray path = QFile::encodeName(directory);
    int fd;
#ifdef O_TMPFILE
    do
        fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    // File systems without nameless files (EOPNOTSUPP, or EISDIR from older kernels) get the
    // named file below; a real failure (no such folder, no space) fails there again.
#endif
    QByteArray name = path + "/compressXXXXXX.tmp";
    fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // The window between the two calls is the only time the file has a name.
    if (::unlink(name.constData()) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}
#endif

} // namespace

std::unique_ptr<QFile> openUnlinkedTempFile(QString* reason)
{
    // Qt answers an empty temporary path when TMPDIR names a missing directory; a file in the
    // root directory instead would be a surprise.
    const QString directory = QDir::tempPath();
    if (directory.isEmpty()) {
        *reason = reasonText(Reason::NoTemporaryFolder);
        return nullptr;
    }
#ifdef Q_OS_UNIX
    int error = 0;
    const int fd = openNamelessFile(directory, &error);
    if (fd < 0) {
        *reason = errnoReason(error);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *reason = file->errorString();
        return nullptr;
    }
    return file;
#else
    auto file = std::make_unique<QTemporaryFile>(directory + QDir::separator() + QStringLiteral("compressXXXXXX.tmp"));
    file->setAutoRemove(true);
    if (!static_cast<QFile&>(*file).open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        *reason = file->errorString();
        return nullptr;
    }
    return file;
#endif
}

} // namespace jovzip

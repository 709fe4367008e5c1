#include "SourceDirectory.h"
#if JOVZIP_POSIX_FILESYSTEM
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

#if JOVZIP_POSIX_FILESYSTEM

namespace {

DirectoryIdentity identityOf(const struct stat& st)
{
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

} // namespace

SourceDirectory::~SourceDirectory() { ::close(m_fd); }

std::unique_ptr<SourceDirectory> SourceDirectory::open(const QByteArray& path) { return openAt(AT_FDCWD, path); }

std::unique_ptr<SourceDirectory> SourceDirectory::openChild(const QByteArray& name) const { return openAt(m_fd, name); }

std::unique_ptr<SourceDirectory> SourceDirectory::openAt(int parent, const QByteArray& name)
{
    // A directory that can be opened but not searched lists names it cannot look at: refused
    // first, as QFileInfo's isReadable and isExecutable refuse it (the same access check).
    if (::faccessat(parent, name.constData(), R_OK | X_OK, 0) != 0)
        return nullptr;
    int fd;
    do // O_NONBLOCK: where a FIFO replaced the directory meanwhile, the open does not wait
        fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    return std::unique_ptr<SourceDirectory>(new SourceDirectory(fd, identityOf(st)));
}

std::unique_ptr<SourceDirectory> SourceDirectory::openParent(const DirectoryIdentity& expected) const
{
    std::unique_ptr<SourceDirectory> parent = openAt(m_fd, QByteArrayLiteral(".."));
    if (parent && !(parent->identity() == expected)) {
        errno = ENOENT; // moved meanwhile: the directory the walk came from is not there
        return nullptr;
    }
    return parent;
}

bool SourceDirectory::list(std::vector<ListedName>* names) const
{
    // The stream takes the descriptor it reads: it gets a copy, this one stays for the lookups.
    const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        closeKeepingErrno(copy);
        return false;
    }
    for (;;) {
        errno = 0;
        const struct dirent* d = ::readdir(dir);
        if (!d)
            break;
        ListedName listed;
        listed.name = QByteArray(d->d_name);
#ifdef DT_DIR
        listed.directory = d->d_type == DT_DIR;
        listed.link = d->d_type == DT_LNK;
        listed.unknownType = d->d_type == DT_UNKNOWN;
#else
        listed.unknownType = true;
#endif
        names->push_back(std::move(listed));
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

bool SourceDirectory::isLink(const QByteArray& name) const
{
    struct stat st;
    return ::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

SourceEntry SourceDirectory::look(const QByteArray& name) const
{
    SourceEntry entry;
    struct stat st;
    if (::fstatat(m_fd, name.constData(), &st, 0) != 0)
        return entry;
    entry.exists = true;
    entry.directory = S_ISDIR(st.st_mode);
    entry.regular = S_ISREG(st.st_mode);
    if (entry.directory)
        entry.unixMode = 0040000 | (st.st_mode & 0777);
    else if (entry.regular)
        entry.unixMode = 0100000 | (st.st_mode & 0777);
    if (entry.regular)
        entry.size = static_cast<qint64>(st.st_size);
#if defined(__APPLE__)
    const struct timespec& modified = st.st_mtimespec;
#else
    const struct timespec& modified = st.st_mtim;
#endif
    entry.modifiedMsecs = static_cast<qint64>(modified.tv_sec) * 1000 + modified.tv_nsec / 1000000;
    entry.identity = identityOf(st);
    return entry;
}

#endif

} // namespace jovzip

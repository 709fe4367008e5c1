#include "NewFile.h"
#include "DirectoryDescriptor_p.h"
#include "../foundation/zipraise.h"
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <cerrno>
#if JOVZIP_POSIX_FILESYSTEM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

namespace {

constexpr int NameAttempts = 100; // random names taken already, one after the other
constexpr int LinkHops = 40;      // as the kernel's limit on a chain of symbolic links

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// The file a caller's path names: a symbolic link is followed to what it points to, even when
// that does not exist yet.
QString followLinks(const QString& path)
{
    QString target = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < LinkHops; ++hop) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            break;
        const QString next = info.symLinkTarget();
        if (next.isEmpty())
            break;
        target = next;
    }
    return target;
}

#if JOVZIP_POSIX_FILESYSTEM
// Unnamed files are linked in through their descriptor's path under /proc.
bool canLinkUnnamed()
{
#ifdef O_TMPFILE
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
#else
    return false;
#endif
}

QByteArray descriptorPath(int fd) { return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd); }

// Read-only: not writable by this process, or, for one that may write anything (root), without
// any write permission bit, which is how a read-only file is marked.
bool isReadOnly(const QByteArray& path, const struct stat& st)
{
    return ::access(path.constData(), W_OK) != 0 || (st.st_mode & 0222) == 0;
}
#endif

} // namespace

NewFile::~NewFile() { discard(); }

bool NewFile::oldContentMayChange() const { return m_direct || !JOVZIP_POSIX_FILESYSTEM; }

#if JOVZIP_POSIX_FILESYSTEM

std::unique_ptr<NewFile> NewFile::replacing(const QString& path, int options)
{
    std::unique_ptr<NewFile> file(new NewFile);
    file->m_display = native(path);
    const QString target = followLinks(path);
    const QByteArray encoded = QFile::encodeName(target);
    struct stat st;
    const bool exists = ::lstat(encoded.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        raiseOpenFailure(errnoReason(EISDIR), file->m_display);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe takes the bytes as they come; it cannot be replaced.
        file->m_direct = true;
        file->setFileName(target);
        if (!file->QFile::open(QIODevice::WriteOnly | QIODevice::Truncate))
            raiseOpenFailure(*file, path);
        return file;
    }
    if (exists && (options & RefuseReadOnly) && isReadOnly(encoded, st))
        raiseError(JOVZIP_ERROR_TARGET_READ_ONLY, {file->m_display});

    const QFileInfo info(target);
    const int directory = openDirectoryPath(info.absolutePath());
    if (directory < 0)
        raiseOpenFailure(errnoReason(errno), file->m_display);
    const auto shared = std::make_shared<DirectoryDescriptor>(directory);
    const bool keep = exists && (options & KeepAttributes);
    if (keep) {
        file->m_metadata.setPermissions(st.st_mode);
        file->m_keepOwner = true;
        file->m_ownerId = st.st_uid;
        file->m_groupId = st.st_gid;
    }
    if (!file->create(shared, QFile::encodeName(info.fileName()), keep ? 0600 : 0666, !(options & Unbuffered)))
        raiseOpenFailure(errnoReason(errno), file->m_display);
    return file;
}

bool NewFile::openDescriptor(int fd)
{
    const OpenMode mode = m_buffered ? QIODevice::WriteOnly : QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (QFile::open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    errno = EIO;
    return false;
}

bool NewFile::create(const std::shared_ptr<DirectoryDescriptor>& directory, const QByteArray& name, int creationMode,
                     bool buffered)
{
    m_directory = directory;
    m_name = name;
    m_buffered = buffered;
#ifdef O_TMPFILE
    if (canLinkUnnamed()) {
        const int fd = ::openat(directory->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode);
        if (fd >= 0)
            return openDescriptor(fd);
        // File systems without unnamed files (EOPNOTSUPP; EISDIR on old kernels) take a named one.
    }
#endif
    return createNamed(creationMode);
}

bool NewFile::createNamed(int creationMode)
{
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        const QByteArray name = temporaryName();
        const int fd = ::openat(m_directory->fd(), name.constData(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, creationMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        m_temporary = name;
        if (openDescriptor(fd))
            return true;
        removeTemporary();
        errno = EIO;
        return false;
    }
    errno = EEXIST;
    return false;
}

// Names the file: its temporary name is renamed over the final one, which rename() replaces
// whatever it is (a symbolic link included, never followed) except a directory.
bool NewFile::link()
{
    const int directory = m_directory->fd();
    if (m_temporary.isEmpty()) {
        const QByteArray source = descriptorPath(handle());
        if (::linkat(AT_FDCWD, source.constData(), directory, m_name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
        // The name is taken: linked under a name of its own first, then renamed over it.
        for (int attempt = 0; m_temporary.isEmpty(); ++attempt) {
            const QByteArray name = temporaryName();
            if (::linkat(AT_FDCWD, source.constData(), directory, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                m_temporary = name;
            else if (errno != EEXIST || attempt + 1 >= NameAttempts)
                return false;
        }
    }
    if (::renameat(directory, m_temporary.constData(), directory, m_name.constData()) != 0)
        return false;
    m_temporary.clear();
    return true;
}

void NewFile::removeTemporary()
{
    if (!m_temporary.isEmpty() && m_directory)
        ::unlinkat(m_directory->fd(), m_temporary.constData(), 0);
    m_temporary.clear();
}

void NewFile::commit()
{
    if (m_finished)
        return;
    if (!flush()) {
        const QString reason = writeFailureReason(this);
        discard();
        raiseWithReason(JOVZIP_ERROR_FILE_WRITE_FAILED, reason, {m_display});
    }
    if (!m_direct) {
        const int fd = handle();
        // The owner first: changing it clears the set-id bits a mode would have set.
        if (m_keepOwner && ::fchown(fd, m_ownerId, m_groupId) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), m_groupId);
        if (m_metadata.hasMode)
            (void)::fchmod(fd, m_metadata.permissions);
        if (m_metadata.hasTime)
            applyTime(fd, -1, QByteArray(), m_metadata.modifiedUtc);
        if (!link()) {
            const int error = errno;
            discard();
            raiseWithReason(JOVZIP_ERROR_FILE_WRITE_FAILED, errnoReason(error), {m_display});
        }
    }
    m_finished = true;
    close();
}

void NewFile::discard()
{
    if (m_finished)
        return;
    m_finished = true;
    close();
    if (!m_direct)
        removeTemporary();
}

#else // portable form, through Qt: whole paths, so each name is looked up again when it is used

namespace {
// Qt's permission flags hold the owner's bits twice (owner and user) and each class in a nibble.
quint32 posixBits(QFileDevice::Permissions p)
{
    const quint32 v = static_cast<quint32>(p);
    return (((v >> 12) & 7) << 6) | (((v >> 4) & 7) << 3) | (v & 7);
}
QFileDevice::Permissions qtBits(quint32 mode)
{
    const quint32 owner = (mode >> 6) & 7;
    return QFileDevice::Permissions((owner << 12) | (owner << 8) | (((mode >> 3) & 7) << 4) | (mode & 7));
}
} // namespace

std::unique_ptr<NewFile> NewFile::replacing(const QString& path, int options)
{
    std::unique_ptr<NewFile> file(new NewFile);
    file->m_display = native(path);
    const QString target = followLinks(path);
    const QFileInfo info(target);
    if (info.isDir())
        raiseOpenFailure(errnoReason(EISDIR), file->m_display);
    if (info.exists() && !info.isFile()) {
        file->m_direct = true;
        file->setFileName(target);
        if (!file->QFile::open(QIODevice::WriteOnly | QIODevice::Truncate))
            raiseOpenFailure(*file, path);
        return file;
    }
    const QFileDevice::Permissions anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (info.exists() && (options & RefuseReadOnly) && (!info.isWritable() || !(info.permissions() & anyWrite)))
        raiseError(JOVZIP_ERROR_TARGET_READ_ONLY, {file->m_display});
    if (info.exists() && (options & KeepAttributes))
        file->m_metadata.setPermissions(posixBits(info.permissions()));
    file->m_finalPath = target;
    if (!file->createNamed(0666))
        raiseOpenFailure(file->errorString(), file->m_display);
    return file;
}

bool NewFile::createNamed(int)
{
    const QString directory = QFileInfo(m_finalPath).absolutePath();
    for (int attempt = 0; attempt < NameAttempts; ++attempt) {
        setFileName(directory + QStringLiteral("/.jovzip-") + QString::number(QRandomGenerator::global()->generate(), 36));
        if (QFile::open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_temporary = QFile::encodeName(fileName());
            return true;
        }
        if (!QFile::exists(fileName()))
            return false;
    }
    return false;
}

bool NewFile::link()
{
    // No rename over an existing file here: the old one steps aside first and comes back if
    // the new one cannot take its place, so it is never deleted before the rename succeeded.
    const QString temporary = QFile::decodeName(m_temporary);
    const QFileInfo final(m_finalPath);
    if (final.isDir() && !final.isSymLink()) {
        errno = EISDIR;
        return false;
    }
    QString aside;
    if (final.exists() || final.isSymLink()) {
        aside = m_finalPath + QStringLiteral(".jovzip-old");
        QFile::remove(aside);
        if (!QFile::rename(m_finalPath, aside))
            return false;
    }
    if (!QFile::rename(temporary, m_finalPath)) {
        if (!aside.isEmpty())
            QFile::rename(aside, m_finalPath);
        return false;
    }
    m_temporary.clear();
    if (!aside.isEmpty())
        QFile::remove(aside);
    return true;
}

void NewFile::removeTemporary()
{
    if (!m_temporary.isEmpty())
        QFile::remove(QFile::decodeName(m_temporary));
    m_temporary.clear();
}

void NewFile::commit()
{
    if (m_finished)
        return;
    if (!flush()) {
        const QString reason = writeFailureReason(this);
        discard();
        raiseWithReason(JOVZIP_ERROR_FILE_WRITE_FAILED, reason, {m_display});
    }
    if (!m_direct) {
        if (m_metadata.hasTime)
            setFileTime(QDateTime::fromSecsSinceEpoch(m_metadata.modifiedUtc, Qt::UTC), QFileDevice::FileModificationTime);
        close();
        if (m_metadata.hasMode)
            QFile::setPermissions(QFile::decodeName(m_temporary), qtBits(m_metadata.permissions));
        errno = 0;
        if (!link()) {
            const QString reason = errno != 0 ? errnoReason(errno) : reasonText(Reason::NoReason);
            m_finished = true;
            removeTemporary();
            raiseWithReason(JOVZIP_ERROR_FILE_WRITE_FAILED, reason, {m_display});
        }
    }
    m_finished = true;
    close();
}

void NewFile::discard()
{
    if (m_finished)
        return;
    m_finished = true;
    close();
    if (!m_direct)
        removeTemporary();
}

#endif

} // namespace jovzip

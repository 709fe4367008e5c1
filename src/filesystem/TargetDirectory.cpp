#include "TargetDirectory.h"
#include "DirectoryDescriptor_p.h"
#include "../foundation/zipraise.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <cerrno>
#if JOVZIP_POSIX_FILESYSTEM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

namespace {
constexpr int NameAttempts = 100;

#if JOVZIP_POSIX_FILESYSTEM
// A directory below parent, never through a symbolic link.
int openBelow(int parent, const QByteArray& name)
{
    int fd;
    do
        fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}
#endif
} // namespace

QString TargetDirectory::displayPath(const QStringList& components, const QString& name) const
{
    QString path = m_path;
    for (const QString& c : components)
        path += QLatin1Char('/') + c;
    if (!name.isEmpty())
        path += QLatin1Char('/') + name;
    return QDir::toNativeSeparators(path);
}

TargetDirectory::Folder TargetDirectory::folder(const QStringList& components, const QString& label)
{
    Folder out;
    int failedAt = 0;
    int error = 0;
    switch (walk(components, true, &out, &failedAt, &error)) {
    case Walk::Ok:
        return out;
    case Walk::Symlink:
        raiseError(JOVZIP_ERROR_SYMLINK_IN_PATH, {label, displayPath(components.mid(0, failedAt + 1))});
    case Walk::Failed:
        break;
    }
    raiseOpenFailure(errnoReason(error), displayPath(components.mid(0, failedAt + 1)));
}

bool TargetDirectory::existingFolder(const QStringList& components, Folder* out)
{
    int failedAt = 0;
    int error = 0;
    return walk(components, false, out, &failedAt, &error) == Walk::Ok;
}

void TargetDirectory::deferDirectoryMetadata(const QStringList& components, const FileMetadata& metadata)
{
    if (!components.isEmpty() && (metadata.hasTime || metadata.hasMode))
        m_deferred.push_back({components, metadata});
}

#if JOVZIP_POSIX_FILESYSTEM

TargetDirectory::TargetDirectory(const QString& path) : m_path(path.isEmpty() ? QStringLiteral(".") : path)
{
    int fd = openDirectoryPath(m_path);
    if (fd < 0 && errno == ENOENT) {
        QDir().mkpath(m_path);
        fd = openDirectoryPath(m_path);
    }
    if (fd < 0)
        raiseOpenFailure(errnoReason(errno), QDir::toNativeSeparators(m_path));
    m_root = std::make_shared<DirectoryDescriptor>(fd);
}

TargetDirectory::~TargetDirectory() = default;

TargetDirectory::Walk TargetDirectory::walk(const QStringList& components, bool create, Folder* out, int* failedAt,
                                            int* error)
{
    size_t kept = 0;
    while (kept < m_chain.size() && kept < size_t(components.size()) && m_chain[kept].name == components.at(int(kept)))
        ++kept;
    m_chain.resize(kept);
    std::shared_ptr<DirectoryDescriptor> current = kept == 0 ? m_root : m_chain.back().directory;
    for (int i = int(kept); i < components.size(); ++i) {
        const QByteArray name = QFile::encodeName(components.at(i));
        int fd = openBelow(current->fd(), name);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current->fd(), name.constData(), 0777) != 0 && errno != EEXIST) {
                *failedAt = i;
                *error = errno;
                return Walk::Failed;
            }
            fd = openBelow(current->fd(), name);
        }
        if (fd < 0) {
            *failedAt = i;
            *error = errno;
            struct stat st;
            if (::fstatat(current->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return Walk::Symlink;
            return Walk::Failed;
        }
        current = std::make_shared<DirectoryDescriptor>(fd);
        m_chain.push_back({components.at(i), current});
    }
    out->components = components;
    out->directory = current;
    return Walk::Ok;
}

std::unique_ptr<NewFile> TargetDirectory::newFile(const Folder& folder, const QString& name, bool permissionsFollow) const
{
    std::unique_ptr<NewFile> file(new NewFile);
    file->m_display = displayPath(folder.components, name);
    if (!file->create(folder.directory, QFile::encodeName(name), permissionsFollow ? 0600 : 0666, false))
        raiseOpenFailure(errnoReason(errno), file->m_display);
    return file;
}

void TargetDirectory::makeSymlink(const Folder& folder, const QString& name, const QByteArray& target,
                                  const FileMetadata& metadata)
{
    const int directory = folder.directory->fd();
    const QByteArray encoded = QFile::encodeName(name);
    if (::symlinkat(target.constData(), directory, encoded.constData()) != 0) {
        int error = errno;
        if (error != EEXIST)
            raiseOpenFailure(errnoReason(error), displayPath(folder.components, name));
        // The name is taken: the link is made under a name of its own and renamed over it.
        QByteArray temporary;
        for (int attempt = 0; temporary.isEmpty() && attempt < NameAttempts; ++attempt) {
            const QByteArray candidate = temporaryName();
            if (::symlinkat(target.constData(), directory, candidate.constData()) == 0)
                temporary = candidate;
            else if ((error = errno) != EEXIST)
                break;
        }
        if (temporary.isEmpty())
            raiseOpenFailure(errnoReason(error), displayPath(folder.components, name));
        if (::renameat(directory, temporary.constData(), directory, encoded.constData()) != 0) {
            error = errno;
            ::unlinkat(directory, temporary.constData(), 0);
            raiseOpenFailure(errnoReason(error), displayPath(folder.components, name));
        }
    }
    if (metadata.hasTime)
        applyTime(-1, directory, encoded, metadata.modifiedUtc);
}

void TargetDirectory::finish()
{
    std::stable_sort(m_deferred.begin(), m_deferred.end(),
                     [](const Deferred& a, const Deferred& b) { return a.components.size() > b.components.size(); });
    for (const Deferred& d : m_deferred) {
        Folder folder;
        if (!existingFolder(d.components, &folder))
            continue; // replaced meanwhile, or never made: nothing to give its metadata to
        const int fd = folder.directory->fd();
        if (d.metadata.hasMode)
            (void)::fchmod(fd, d.metadata.permissions);
        if (d.metadata.hasTime)
            applyTime(fd, -1, QByteArray(), d.metadata.modifiedUtc);
    }
    m_deferred.clear();
    m_chain.clear();
}

#else // portable form, through Qt: each name is checked and then used, with the window between

TargetDirectory::TargetDirectory(const QString& path) : m_path(path.isEmpty() ? QStringLiteral(".") : path)
{
    QDir().mkpath(m_path);
    if (!QFileInfo(m_path).isDir())
        raiseOpenFailure(errnoReason(ENOENT), QDir::toNativeSeparators(m_path));
}

TargetDirectory::~TargetDirectory() = default;

TargetDirectory::Walk TargetDirectory::walk(const QStringList& components, bool create, Folder* out, int* failedAt,
                                            int* error)
{
    QString current = m_path;
    for (int i = 0; i < components.size(); ++i) {
        const QString next = current + QLatin1Char('/') + components.at(i);
        *failedAt = i;
        if (QFileInfo(next).isSymLink())
            return Walk::Symlink;
        if (!QFileInfo::exists(next)) {
            if (!create || !QDir(current).mkdir(components.at(i))) {
                *error = create ? EACCES : ENOENT;
                return Walk::Failed;
            }
        }
        if (!QFileInfo(next).isDir()) {
            *error = ENOTDIR;
            return Walk::Failed;
        }
        current = next;
    }
    out->components = components;
    out->path = current;
    return Walk::Ok;
}

std::unique_ptr<NewFile> TargetDirectory::newFile(const Folder& folder, const QString& name, bool) const
{
    std::unique_ptr<NewFile> file(new NewFile);
    file->m_display = displayPath(folder.components, name);
    file->m_finalPath = folder.path + QLatin1Char('/') + name;
    if (!file->createNamed(0666))
        raiseOpenFailure(file->errorString(), file->m_display);
    return file;
}

// No symbolic links here: the link's text becomes a file's content, as other tools do there.
void TargetDirectory::makeSymlink(const Folder& folder, const QString& name, const QByteArray& target,
                                  const FileMetadata& metadata)
{
    std::unique_ptr<NewFile> file = newFile(folder, name, false);
    if (file->write(target) != target.size())
        raiseWriteFailure(JOVZIP_ERROR_FILE_WRITE_FAILED, file.get(), {file->targetPath()});
    FileMetadata timeOnly;
    if (metadata.hasTime)
        timeOnly.setTime(metadata.modifiedUtc);
    file->setMetadata(timeOnly);
    file->commit();
}

void TargetDirectory::finish()
{
    // Qt sets no time on a directory; the permissions it can.
    for (const Deferred& d : m_deferred) {
        Folder folder;
        if (d.metadata.hasMode && existingFolder(d.components, &folder)) {
            const quint32 m = d.metadata.permissions;
            const quint32 owner = (m >> 6) & 7;
            QFile::setPermissions(folder.path, QFileDevice::Permissions((owner << 12) | (owner << 8) |
                                                                        (((m >> 3) & 7) << 4) | (m & 7)));
        }
    }
    m_deferred.clear();
}

#endif

} // namespace jovzip

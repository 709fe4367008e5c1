#pragma once
// An open directory that names are looked up in (POSIX): shared by the target directory's walk
// and the files being written there, closed with the last of them.
#include "FileMetadata.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>

namespace jovzip {

class DirectoryDescriptor {
public:
    explicit DirectoryDescriptor(int fd) : m_fd(fd) {}
    ~DirectoryDescriptor();
    DirectoryDescriptor(const DirectoryDescriptor&) = delete;
    DirectoryDescriptor& operator=(const DirectoryDescriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};
using SharedDirectory = std::shared_ptr<DirectoryDescriptor>;

#if JOVZIP_POSIX_FILESYSTEM
// The directory a caller named, followed if it is a symbolic link; -1 with errno set.
int openDirectoryPath(const QString& path);
// A name for a temporary file or link beside others: ".jovzip-" and random letters.
QByteArray temporaryName();
// Sets the modification time (and the access time to the same) of an open file or directory,
// or, with fd -1, of name in directory without following a link there. Best effort.
void applyTime(int fd, int directory, const QByteArray& name, qint64 secondsUtc);
#endif

} // namespace jovzip

#pragma once
// A directory read as the source of a tree walk (POSIX): opened once, listed once, and every
// name in it looked at and opened relative to its descriptor. The kernel then never walks a
// path from the top again, so what a directory or a file costs does not grow with its depth,
// and no path limit (PATH_MAX bounds a path, not a tree) stops the walk.
//
// Threads: the walking thread opens and lists; jobs on other threads may open files in the
// directory (fd()) meanwhile, each holding the directory for as long as it needs it.
#include "FileMetadata.h"
#include <QtCore/QByteArray>
#include <memory>
#include <vector>

namespace jovzip {

#if JOVZIP_POSIX_FILESYSTEM

// Where the walk has been: a directory reached twice by one path is a loop.
struct DirectoryIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator<(const DirectoryIdentity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const DirectoryIdentity& o) const { return device == o.device && inode == o.inode; }
};

// What one look at a name says, links followed (what QFileInfo says of it).
struct SourceEntry {
    bool exists = false;      // false: nothing there any more, a link to nothing, or no way to look
    bool directory = false;
    bool regular = false;
    quint32 unixMode = 0;     // as unixModeOf gives it: the type and rwx bits
    qint64 modifiedMsecs = 0; // since 1970-01-01 00:00 UTC, to the millisecond, as Qt holds it
    qint64 size = 0;          // of a regular file, in bytes
    DirectoryIdentity identity;
};

// A name as the directory listed it.
struct ListedName {
    QByteArray name;
    bool directory = false;   // the listing says a directory, not a link to one (DT_DIR)
    bool link = false;        // the listing says a symbolic link (DT_LNK)
    bool unknownType = false; // the listing does not say (DT_UNKNOWN): ask isLink
};

class SourceDirectory {
public:
    ~SourceDirectory();
    SourceDirectory(const SourceDirectory&) = delete;
    SourceDirectory& operator=(const SourceDirectory&) = delete;

    // The directory at path, or name in this one, links followed, once it is known to be one
    // this process may list and search. Null with errno set otherwise (EACCES where it may not).
    static std::unique_ptr<SourceDirectory> open(const QByteArray& path);
    std::unique_ptr<SourceDirectory> openChild(const QByteArray& name) const;
    // This directory's "..", when it is the directory expected (the one it was reached from by
    // name); null with errno set otherwise.
    std::unique_ptr<SourceDirectory> openParent(const DirectoryIdentity& expected) const;

    // Every name in it, "." and ".." too, in the order the system gives them. Called once.
    bool list(std::vector<ListedName>* names) const;
    SourceEntry look(const QByteArray& name) const;
    // Whether name itself is a symbolic link (not followed).
    bool isLink(const QByteArray& name) const;

    const DirectoryIdentity& identity() const { return m_identity; }
    int fd() const { return m_fd; }

private:
    SourceDirectory(int fd, const DirectoryIdentity& identity) : m_fd(fd), m_identity(identity) {}
    static std::unique_ptr<SourceDirectory> openAt(int parent, const QByteArray& name);

    int m_fd;
    DirectoryIdentity m_identity;
};

#endif

} // namespace jovzip

#pragma once
// The directory an extraction writes below, opened once. Everything under it is reached from
// its descriptor one name at a time, and no name is ever followed when it is a symbolic link:
// a link where a directory is wanted refuses the entry, and a link where a file or a link is
// to go is replaced. The target itself may be a link: the caller named it, so it is followed,
// once, at the top.
//
// Threads: one thread (the extraction's) makes the folders and links, defers and applies the
// folders' metadata: folder() keeps the last walk's directories for the next entry, and the
// deferred list is one list. newFile() and displayPath() only read what the constructor set,
// so other threads may call them meanwhile, for folders the first one found; each NewFile is
// then used by one thread at a time.
#include "FileMetadata.h"
#include "NewFile.h"
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <vector>

namespace jovzip {

class DirectoryDescriptor;

class TargetDirectory {
public:
    // A directory below the target, as folder() found or made it.
    struct Folder {
        QStringList components;
        std::shared_ptr<DirectoryDescriptor> directory; // POSIX
        QString path;                                   // the portable form
    };

    // Opens path, making it and its parents where missing. Raises JOVZIP_ERROR_OPEN_FAILED.
    explicit TargetDirectory(const QString& path);
    ~TargetDirectory();
    TargetDirectory(const TargetDirectory&) = delete;
    TargetDirectory& operator=(const TargetDirectory&) = delete;

    // The directory at components below the target (names checked by the caller: none empty,
    // "." or ".."), made where missing with 0777 less the umask. A component that is a symbolic
    // link raises JOVZIP_ERROR_SYMLINK_IN_PATH with label (the entry) and the link's path; one
    // that is no directory, or cannot be made, JOVZIP_ERROR_OPEN_FAILED with the reason.
    Folder folder(const QStringList& components, const QString& label);
    // The same, never raising and making nothing: false where folder() would raise or make.
    bool existingFolder(const QStringList& components, Folder* out);

    // A file to become name in folder once committed. With permissions to come, it is made
    // 0600 until the commit applies them; otherwise 0666 less the umask. Raises like folder().
    std::unique_ptr<NewFile> newFile(const Folder& folder, const QString& name, bool permissionsFollow) const;
    // The symbolic link name -> target in folder, its text as it is; it replaces a file or a
    // link of that name (not a directory). Raises JOVZIP_ERROR_OPEN_FAILED.
    void makeSymlink(const Folder& folder, const QString& name, const QByteArray& target, const FileMetadata& metadata);

    // The time and permissions of the directory at components, applied by finish(), when
    // everything below it has been written (a write inside changes a directory's time, and a
    // read-only directory takes no more files).
    void deferDirectoryMetadata(const QStringList& components, const FileMetadata& metadata);
    // Applies the deferred metadata, deepest directories first. Best effort: nothing raised.
    void finish();

    // The native path of name in folder (or of the folder itself), for messages.
    QString displayPath(const QStringList& components, const QString& name = QString()) const;

private:
    enum class Walk { Ok, Symlink, Failed };
    Walk walk(const QStringList& components, bool create, Folder* out, int* failedAt, int* error);

    struct Level {
        QString name;
        std::shared_ptr<DirectoryDescriptor> directory;
    };
    struct Deferred {
        QStringList components;
        FileMetadata metadata;
    };

    QString m_path;
    std::shared_ptr<DirectoryDescriptor> m_root;
    std::vector<Level> m_chain; // the directories of the last walk: entries come folder by folder
    std::vector<Deferred> m_deferred;
};

} // namespace jovzip

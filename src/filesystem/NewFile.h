#pragma once
// A file written beside the name it is meant to have, and given that name only once it is
// complete: commit() renames it over whatever the name held (a file, or a symbolic link, which
// is replaced and never followed); discard(), or destruction without a commit, removes it. So
// a failure never leaves a half-written file behind, and an earlier file of that name stays
// whole until the new one replaces it. On Linux the file has no name at all until it is
// committed (O_TMPFILE), so even a killed process leaves nothing.
#include "FileMetadata.h"
#include <QtCore/QFile>
#include <memory>

namespace jovzip {

class DirectoryDescriptor;

class NewFile : public QFile {
public:
    enum Option {
        KeepAttributes = 1, // an existing file's permissions (and owner, where allowed) carry over
        RefuseReadOnly = 2, // an existing file that may not be written raises JOVZIP_ERROR_TARGET_READ_ONLY
        Unbuffered = 4,     // for content written in large pieces (extraction)
    };
    // The replacement of path, a name the caller gave. A symbolic link there is followed to the
    // end of its chain and the file it names is replaced, the link kept (as editors save). An
    // existing path that is no regular file (a device, a pipe) is written directly instead.
    // A new file gets 0666 less the umask. Raises JOVZIP_ERROR_OPEN_FAILED with the reason.
    static std::unique_ptr<NewFile> replacing(const QString& path, int options = 0);

    ~NewFile() override;

    // Applied by commit: the time, and when given the permissions, exactly (no umask).
    void setMetadata(const FileMetadata& metadata) { m_metadata = metadata; }
    // Whether files replaced this way stay whole, and readable through descriptors open on them,
    // while and after they are replaced (a rename over them); not in the portable form, which
    // moves the old file aside and removes it. Devices and pipes are written in place anyway.
    static bool keepsOldFilesReadable() { return JOVZIP_POSIX_FILESYSTEM; }
    // Whether the old file's bytes may change or go before commit() returns: written in place (a
    // device or a pipe), or the portable form, which moves the old file aside. Readers of the old
    // file copy out what they still need first. Otherwise the old file stays whole and readable
    // through any descriptor open on it, after the rename too.
    bool oldContentMayChange() const;
    // The path as the caller knows it, for messages.
    QString targetPath() const { return m_display; }

    // Gives the file its name, replacing what the name held. Raises
    // JOVZIP_ERROR_FILE_WRITE_FAILED with the system's reason; the new file is removed then.
    void commit();
    // Removes the new file (again: nothing); the name keeps what it held.
    void discard();

private:
    friend class TargetDirectory;
    NewFile() = default;
    // Opens the new file in directory, to be named name. creationMode: 0666 lets the umask
    // decide; 0600 while permissions are applied at commit. Buffered for many small writes (an
    // archive's records), unbuffered for large ones. false with errno set.
    bool create(const std::shared_ptr<DirectoryDescriptor>& directory, const QByteArray& name, int creationMode,
                bool buffered);
    bool createNamed(int creationMode);
    bool openDescriptor(int fd);
    bool link();
    void removeTemporary();

    std::shared_ptr<DirectoryDescriptor> m_directory;
    QByteArray m_name;      // in m_directory
    QByteArray m_temporary; // the name until commit; empty while the file has none (O_TMPFILE)
    QString m_display;
    FileMetadata m_metadata;
    bool m_keepOwner = false;
    unsigned m_ownerId = 0;
    unsigned m_groupId = 0;
    bool m_direct = false;
    bool m_buffered = false;
    bool m_finished = false;
#if !JOVZIP_POSIX_FILESYSTEM
    QString m_finalPath; // the portable form works on whole paths
#endif
};

} // namespace jovzip

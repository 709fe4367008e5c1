#pragma once
// Looking at the temporary files a test's process holds: they have no names, so they are found
// through the process's descriptors (Linux's /proc/self/fd).
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// False where the process's descriptors cannot be listed; the tests that need them skip.
bool canListDescriptors();
// The descriptors this process has open.
int openDescriptorCount();

struct OpenTempFile {
    int fd = -1;
    qint64 size = 0;      // its length
    qint64 diskBytes = 0; // the blocks the file system holds for it
};
// The files in directory this process holds open, named or not.
std::vector<OpenTempFile> openFilesIn(const QString& directory);
// Sums over openFilesIn.
qint64 openFilesSize(const QString& directory);
qint64 openFilesDiskBytes(const QString& directory);

// Points TMPDIR at a new empty directory of its own for the object's lifetime (other test
// programs run at the same time), and puts it back after.
class ScopedTmpDir {
public:
    ScopedTmpDir();
    ~ScopedTmpDir();
    QString path() const { return m_dir.path(); }
    // The names in the directory (nothing, when every temporary file is nameless).
    QStringList names() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet = false;
};

// Runs body in a forked child (for process-wide limits and kills) and returns what body returned:
// empty for success, else what went wrong. A child that dies or raises gives a text saying so.
std::string runInChild(const std::function<std::string()>& body);

// In a child: files may grow to bytes at most (RLIMIT_FSIZE, SIGXFSZ ignored, so a write past
// it fails with EFBIG, "File too large", as a full disk fails with ENOSPC); and back.
bool limitFileSize(qint64 bytes);
bool liftFileSizeLimit();

} // namespace testsupport

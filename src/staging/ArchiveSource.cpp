/*
 * Lets many entries read their stored bytes straight from one open archive file. ArchiveSource
 * holds the file and what was noted about it at opening; SourceSliceDevice presents one range of
 * it as a read-only device. A slice asks changed() on its first read after a rewind and then reads
 * through readAt(). Once readFromCopy() has been called, the slice reads its copy and no longer
 * holds the source.
 */
#include "ArchiveSource.h"
#include "RegularFileOpen.h"
#include "StagingDevice.h"
#include "../foundation/zipraise.h"
#include <QtCore/QFileInfo>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

namespace {
#ifdef Q_OS_UNIX
bool identityOf(const QString& path, quint64* device, quint64* inode)
{
    struct stat st;
    // stat follows symbolic links, so a link to the archive yields the archive's own device and
    // inode.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = static_cast<quint64>(st.st_dev);
    *inode = static_cast<quint64>(st.st_ino);
    return true;
}
#endif
} // namespace

ArchiveSource::ArchiveSource(const QString& fileName) : m_file(fileName), m_fileName(fileName) {}

std::shared_ptr<ArchiveSource> ArchiveSource::open(const QString& fileName)
{
    std::shared_ptr<ArchiveSource> source(new ArchiveSource(fileName));
    openRegularFileForReading(source->m_file, fileName);
#ifdef Q_OS_UNIX
    struct stat st;
    // Asked of the descriptor, not the name, so the values belong to the file really opened even
    // if the name was replaced meanwhile. If this fails, refersTo() falls back to canonical paths,
    // and m_openedSize stays -1, which makes changed() report a change.
    if (::fstat(source->m_file.handle(), &st) == 0) {
        source->m_device = static_cast<quint64>(st.st_dev);
        source->m_inode = static_cast<quint64>(st.st_ino);
        source->m_haveIdentity = true;
        source->m_openedSize = static_cast<qint64>(st.st_size);
        source->m_openedMtimeSec = static_cast<qint64>(st.st_mtim.tv_sec);
        source->m_openedMtimeNsec = static_cast<qint64>(st.st_mtim.tv_nsec);
    }
#else
    source->m_openedSize = source->m_file.size();
#endif
    source->m_canonicalPath = QFileInfo(fileName).canonicalFilePath();
    return source;
}

qint64 ArchiveSource::readAt(qint64 offset, char* data, qint64 length)
{
#ifdef Q_OS_UNIX
    // Positioned reads: no seek per read, and no lock, since the file's offset is never moved.
    const int fd = m_file.handle();
    qint64 done = 0;
    // pread may deliver less than asked, so the loop goes on until length is reached or the file
    // ends.
    while (done < length) {
        const ssize_t r = ::pread(fd, data + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Reads may run on several threads at once; the lock is for m_readError, which
            // errorString() reads under it.
            const std::lock_guard<std::mutex> guard(m_lock);
            m_readError = errnoReason(errno);
            return -1;
        }
        if (r == 0)
            break;
        done += r;
    }
    return done;
#else
    // Seek and read share the file's one position, so they must happen under the same lock.
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file.seek(offset))
        return -1;
    return readFully(&m_file, data, length);
#endif
}

QString ArchiveSource::errorString() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_readError.isEmpty() ? m_file.errorString() : m_readError;
}

bool ArchiveSource::refersTo(const QString& path) const
{
#ifdef Q_OS_UNIX
    if (m_haveIdentity) {
        quint64 device = 0;
        quint64 inode = 0;
        return identityOf(path, &device, &inode) && device == m_device && inode == m_inode;
    }
#endif
    // canonicalFilePath() is empty for a file that does not exist, and two empty paths must not
    // count as a match.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == m_canonicalPath;
}

bool ArchiveSource::changed() const
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::fstat(m_file.handle(), &st) != 0)
        return true; // nothing can be vouched for
    // The modification time catches a write that leaves the size as it was.
    return static_cast<qint64>(st.st_size) != m_openedSize || static_cast<qint64>(st.st_mtim.tv_sec) != m_openedMtimeSec ||
           static_cast<qint64>(st.st_mtim.tv_nsec) != m_openedMtimeNsec;
#else
    const std::lock_guard<std::mutex> guard(m_lock);
    return const_cast<QFile&>(m_file).size() != m_openedSize;
#endif
}

void ArchiveSource::acceptOwnWrite()
{
#ifdef Q_OS_UNIX
    // Device and inode need no update, since the descriptor still names the same file.
    struct stat st;
    if (::fstat(m_file.handle(), &st) == 0) {
        m_openedSize = static_cast<qint64>(st.st_size);
        m_openedMtimeSec = static_cast<qint64>(st.st_mtim.tv_sec);
        m_openedMtimeNsec = static_cast<qint64>(st.st_mtim.tv_nsec);
    }
#else
    const std::lock_guard<std::mutex> guard(m_lock);
    m_openedSize = m_file.size();
#endif
}

SourceSliceDevice::SourceSliceDevice(std::shared_ptr<ArchiveSource> source, qint64 offset, qint64 length)
    : m_source(std::move(source)), m_offset(offset), m_length(length)
{
    // Unbuffered, so QIODevice keeps no bytes read ahead from a range that repoint() has since
    // left.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SourceSliceDevice::open(OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit, so it is refused too.
    if (mode & QIODevice::WriteOnly) {
        setErrorString(reasonText(Reason::ReadInPlace));
        return false;
    }
    m_checked = false;
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

bool SourceSliceDevice::seek(qint64 pos)
{
    if (pos == 0)
        m_checked = false; // a new read of the bytes: once per read, not per block
    return QIODevice::seek(pos);
}

void SourceSliceDevice::repoint(qint64 offset, qint64 length)
{
    m_offset = offset;
    m_length = length;
    m_checked = false;
    QIODevice::seek(0);
}

void SourceSliceDevice::readFromCopy(std::unique_ptr<QIODevice> copy)
{
    m_copy = std::move(copy);
    // Gives up this slice's share of the archive file. From here on m_source is null, which is why
    // readData() must look at m_copy first.
    m_source.reset();
}

qint64 SourceSliceDevice::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    // At position 90 of a 100-byte slice, a request for 64 bytes is cut to 10, so a read never
    // runs into the archive bytes after the slice.
    const qint64 wanted = qMin(maxSize, m_length - at);
    if (wanted <= 0)
        return 0;
    if (m_copy) {
        if (!m_copy->seek(at)) {
            setErrorString(m_copy->errorString());
            return -1;
        }
        const qint64 got = readFully(m_copy.get(), data, wanted);
        if (got < 0)
            setErrorString(m_copy->errorString());
        return got;
    }
    // open(), repoint() and a seek to 0 clear m_checked, so reading a slice from start to end asks
    // once however many blocks it takes.
    if (!m_checked) {
        if (m_source->changed()) {
            setErrorString(reasonText(Reason::ArchiveChanged));
            return -1;
        }
        m_checked = true;
    }
    const qint64 got = m_source->readAt(m_offset + at, data, wanted);
    if (got < 0) {
        setErrorString(m_source->errorString());
        return -1;
    }
    if (got < wanted) {
        // The file was shortened behind our back: these are not the bytes that were loaded.
        setErrorString(reasonText(Reason::ArchiveChanged));
        return -1;
    }
    return got;
}

qint64 SourceSliceDevice::writeData(const char*, qint64)
{
    setErrorString(reasonText(Reason::ReadInPlace));
    return -1;
}

} // namespace jovzip

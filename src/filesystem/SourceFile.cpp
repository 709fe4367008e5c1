#include "SourceFile.h"
#include <QtCore/QDate>
#include <QtCore/QFile>
#include <cerrno>
#include <cstring>
#include <ctime>
#if JOVZIP_POSIX_FILESYSTEM
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace jovzip {

namespace {

constexpr double SecondsPerDay = 86400.0;

#if JOVZIP_POSIX_FILESYSTEM
// As unixModeOf reads it from a QFileInfo: a directory or a regular file with its rwx bits,
// nothing for anything else.
quint32 modeOf(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return 0040000 | (st.st_mode & 0777);
    if (S_ISREG(st.st_mode))
        return 0100000 | (st.st_mode & 0777);
    return 0;
}

SourceFacts factsFrom(const struct stat& st)
{
    SourceFacts facts;
    facts.unixMode = modeOf(st);
    facts.modifiedUtc = static_cast<qint64>(st.st_mtime);
    facts.localDateTime = localDateTimeOf(facts.modifiedUtc);
    facts.size = static_cast<qint64>(st.st_size);
    facts.regular = S_ISREG(st.st_mode);
    return facts;
}
#endif

} // namespace

void prepareLocalTimes() { ::tzset(); }

double localDateTimeOf(qint64 secondsUtc)
{
    const time_t moment = static_cast<time_t>(secondsUtc);
    struct tm local;
#if defined(Q_OS_WIN)
    if (localtime_s(&local, &moment) != 0)
        return 0.0;
#else
    if (!localtime_r(&moment, &local)) // uses the zone tzset() read, without reading it again
        return 0.0;
#endif
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (!date.isValid())
        return 0.0;
    const qint64 days = QDate(1899, 12, 30).daysTo(date);
    const int seconds = local.tm_hour * 3600 + local.tm_min * 60 + qMin(local.tm_sec, 59);
    // jovcommon's convention: before day 0 the fraction still counts forward from midnight.
    const double fraction = seconds / SecondsPerDay;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

#if JOVZIP_POSIX_FILESYSTEM

SourceFile::~SourceFile() { close(); }

SourceFile::Opened SourceFile::openFile(const QString& path, QString* reason)
{
    return openFileAt(AT_FDCWD, QFile::encodeName(path), reason);
}

SourceFile::Opened SourceFile::openFileAt(int directory, const QByteArray& name, QString* reason)
{
    // Without blocking: a FIFO put in the file's place would otherwise wait for a writer here.
    int fd;
    do
        fd = ::openat(directory, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        errno = error;
    }
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return Opened::Failed;
    }
    m_facts = factsFrom(st);
    if (!m_facts.regular) { // a pipe, device or socket holds no content of its own
        ::close(fd);
        return Opened::NotRegular;
    }
    m_fd = fd;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? Opened::Ok : Opened::Failed;
}

bool SourceFile::factsOf(const QString& path, SourceFacts* facts)
{
    return factsAt(AT_FDCWD, QFile::encodeName(path), facts);
}

bool SourceFile::factsAt(int directory, const QByteArray& name, SourceFacts* facts)
{
    struct stat st;
    if (::fstatat(directory, name.constData(), &st, 0) != 0)
        return false;
    *facts = factsFrom(st);
    return true;
}

void SourceFile::close()
{
    QIODevice::close();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

qint64 SourceFile::readData(char* data, qint64 maxSize)
{
    for (;;) {
        const ssize_t got = ::pread(m_fd, data, static_cast<size_t>(maxSize), static_cast<off_t>(pos()));
        if (got >= 0)
            return got;
        if (errno == EAGAIN) {
            // A regular file never says so on Linux; where one does, it is read blocking.
            const int flags = ::fcntl(m_fd, F_GETFL);
            if (flags >= 0 && (flags & O_NONBLOCK) && ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
                continue;
        }
        if (errno != EINTR) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
}

qint64 SourceFile::writeData(const char*, qint64) { return -1; }

#endif

} // namespace jovzip

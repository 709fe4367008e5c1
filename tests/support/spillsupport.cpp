/*
 * Finds the temporary files a process holds by resolving its descriptor links under /proc/self/fd
 * and keeping those whose target lies in a given directory. The size sums take a fresh listing at
 * each call, so they follow files as they grow. ScopedTmpDir changes TMPDIR for the whole process.
 * runInChild brings a body's result back through a pipe, and the limit functions act on the
 * process that calls them, so they belong inside such a body.
 */
#include "spillsupport.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <jovzip/JOVException.h>
#include <csignal>
#include <exception>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {
const QString FdDirectory = QStringLiteral("/proc/self/fd");

// System adds descriptors on pipes, sockets and devices to those on regular files; ones open on
// directories stay out.
QStringList descriptorNames() { return QDir(FdDirectory).entryList(QDir::Files | QDir::System); }
} // namespace

bool canListDescriptors() { return QDir(FdDirectory).exists(); }

int openDescriptorCount() { return descriptorNames().size(); }

std::vector<OpenTempFile> openFilesIn(const QString& directory)
{
    // Link targets are resolved paths, so the directory must be too; the slash keeps /tmp/a from
    // matching /tmp/ab.
    const QString prefix = QFileInfo(directory).canonicalFilePath() + QLatin1Char('/');
    std::vector<OpenTempFile> files;
    for (const QString& name : descriptorNames()) {
        const QByteArray link = QFile::encodeName(FdDirectory + QLatin1Char('/') + name);
        char target[4096];
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        if (!QFile::decodeName(QByteArray(target, static_cast<int>(n))).startsWith(prefix))
            continue;
        struct stat info;
        // stat follows the link to the open file itself, which works even after its name is gone.
        if (::stat(link.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // st_blocks counts units of 512 bytes: 8 blocks are 4096 bytes, whatever the length.
        files.push_back({name.toInt(), static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_blocks) * 512});
    }
    return files;
}

qint64 openFilesSize(const QString& directory)
{
    qint64 total = 0;
    for (const OpenTempFile& f : openFilesIn(directory))
        total += f.size;
    return total;
}

qint64 openFilesDiskBytes(const QString& directory)
{
    qint64 total = 0;
    for (const OpenTempFile& f : openFilesIn(directory))
        total += f.diskBytes;
    return total;
}

// m_dir is built before this body runs, so its directory is still placed under the old TMPDIR.
ScopedTmpDir::ScopedTmpDir() : m_saved(qgetenv("TMPDIR")), m_wasSet(qEnvironmentVariableIsSet("TMPDIR"))
{
    qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
}

ScopedTmpDir::~ScopedTmpDir()
{
    if (m_wasSet)
        qputenv("TMPDIR", m_saved);
    else
        qunsetenv("TMPDIR");
}

QStringList ScopedTmpDir::names() const
{
    return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::string runInChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        try {
            result = body();
        } catch (const JOVException& e) {
            result = "raised: " + e.message.toStdString();
        } catch (const std::exception& e) {
            result = std::string("raised: ") + e.what();
        } catch (...) {
            result = "raised something";
        }
        if (result.empty())
            result = "ok";
        size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading comes before waitpid: a child with more to say than the pipe holds would otherwise
    // block in write and never exit.
    std::string said;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the raw wait status: 9 after SIGKILL, 256 for exit code 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child died (status " + std::to_string(status) + ") after: " + said;
    return said == "ok" ? std::string() : said;
}

bool limitFileSize(qint64 bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    // Only the soft limit drops, since an unprivileged process can raise it again no further than
    // the hard limit.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

bool liftFileSizeLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

} // namespace testsupport

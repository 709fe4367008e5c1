#include "spillsupport.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
const QString FdDirectory = QStringLiteral("/proc/self/fd");

QStringList descriptorNames() { return QDir(FdDirectory).entryList(QDir::Files | QDir::System); }
} // namespace

bool canListDescriptors() { return QDir(FdDirectory).exists(); }

int openDescriptorCount() { return descriptorNames().size(); }

std::vector<OpenTempFile> openFilesIn(const QString& directory)
{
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
        if (::stat(link.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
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

} // namespace testsupport

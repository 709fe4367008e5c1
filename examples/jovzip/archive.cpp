#include "archive.h"
#include "messages.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any password (the library takes 80 characters); /dev/zero or a large file
// without a newline is refused after this much instead of being read whole.
constexpr int MaxPasswordLineBytes = 4096;

QString fileTypeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

[[noreturn]] void refuseNonRegular(const QString& fileName, mode_t mode)
{
    throw JOVException(JOVZIP_ERROR_NOT_A_REGULAR_FILE,
                       QStringLiteral("%1 is %2, not an archive file: jovzip reads archives from regular files only")
                           .arg(fileName, fileTypeName(mode)));
}

// The archive must be a regular file (loading seeks in it). Checked by name before opening, so
// that no device is opened, and again on the descriptor, which was opened without blocking: a
// FIFO put in its place meanwhile would otherwise wait for a writer in open().
std::unique_ptr<QFile> openArchiveFile(const QString& fileName)
{
    const auto cannotOpen = [&fileName](const QString& reason) {
        return JOVException(JOVZIP_ERROR_OPEN_FAILED, QStringLiteral("cannot open the archive %1: %2").arg(fileName, reason),
                            reason);
    };
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        throw cannotOpen(QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(status.st_mode))
        refuseNonRegular(fileName, status.st_mode);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannotOpen(QString::fromLocal8Bit(strerror(errno)));
    if (::fstat(fd, &status) != 0) {
        const int reason = errno;
        ::close(fd);
        throw cannotOpen(QString::fromLocal8Bit(strerror(reason)));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        refuseNonRegular(fileName, status.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotOpen(file->errorString());
    }
    return file;
}

// Why an archive cannot be read, in the tool's words.
JOVException explained(const JOVException& e, const QString& fileName, bool salvaging)
{
    const QString hint = salvaging ? QString() : QStringLiteral(" (--salvage recovers the entries that can still be found)");
    QString message;
    switch (e.kind) {
    case JOVZIP_ERROR_ILLEGAL_FORMAT:
        message = QStringLiteral("%1 is not a zip archive: no zip signature was found in it").arg(fileName);
        break;
    case JOVZIP_ERROR_ARCHIVE_TRUNCATED:
        message = QStringLiteral("%1 is not a whole zip archive: its end of central directory record was not found "
                                 "(cut short, or not a zip archive)%2")
                      .arg(fileName, hint);
        break;
    case JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED:
    case JOVZIP_ERROR_OVERLAPPING_ENTRIES:
    case JOVZIP_ERROR_TRUNCATED_HEADER:
        message = QStringLiteral("%1: %2%3").arg(fileName, printable(e.message), hint);
        break;
    case JOVZIP_ERROR_OPEN_FAILED:
    case JOVZIP_ERROR_ARCHIVE_READ_FAILED:
        message = e.reason.isEmpty() ? QStringLiteral("%1: %2").arg(fileName, printable(e.message))
                                     : QStringLiteral("cannot read the archive %1: %2").arg(fileName, e.reason);
        break;
    default:
        message = QStringLiteral("%1: %2").arg(fileName, printable(e.message));
        break;
    }
    return JOVException(e.kind, message, e.reason, e.code);
}

} // namespace

ArchiveRoute chooseRoute(const QString& archiveName, Command command)
{
    if (archiveName == QLatin1String("-")) {
        const bool writing = command == Command::Create || command == Command::Add || command == Command::Update;
        throw UsageError{writing ? QStringLiteral("writing an archive to standard output (ARCHIVE -) is not supported yet")
                                 : QStringLiteral("reading an archive from standard input (ARCHIVE -) is not supported yet"),
                         command};
    }
    return ArchiveRoute::RegularFile;
}

QString readPasswordFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw JOVException(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
    QByteArray line;
    char c;
    while (file.getChar(&c) && c != '\n') {
        if (line.size() == MaxPasswordLineBytes)
            throw JOVException(QStringLiteral("the first line of the password file %1 is longer than %2 bytes")
                                   .arg(fileName)
                                   .arg(MaxPasswordLineBytes));
        line.append(c);
    }
    if (file.error() != QFileDevice::NoError)
        throw JOVException(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw JOVException(QStringLiteral("the first line of the password file %1 is empty").arg(fileName));
    return QString::fromUtf8(beforeNul(line));
}

void saveArchive(JOVZipFile& archive, const QString& fileName, Progress& progress)
{
    progress.begin(QStringLiteral("writing %1").arg(fileName));
    try {
        runWatched(archive, progress, [&] { archive.saveToFile(fileName); });
    } catch (const JOVException& e) {
        const QString why = e.kind == JOVZIP_ERROR_TARGET_READ_ONLY ? QStringLiteral("it is read-only")
                            : !e.reason.isEmpty()                  ? e.reason
                                                                   : describeFailure(e, QString());
        throw JOVException(e.kind, QStringLiteral("cannot write %1: %2").arg(fileName, why), e.reason, e.code);
    }
    progress.end();
}

QString passwordForWriting(const Options& o)
{
    if (!o.passwordFile.isEmpty())
        return readPasswordFile(o.passwordFile);
    if (o.askPassword)
        return askNewPassword();
    return QString();
}

OpenedArchive openArchive(const QString& fileName, const Options& o, PasswordPrompt* prompt)
{
    OpenedArchive opened;
    opened.fileName = fileName;
    opened.file = openArchiveFile(fileName);
    if (prompt && !o.passwordFile.isEmpty())
        opened.password = readPasswordFile(o.passwordFile);
    try {
        if (o.salvage) {
            opened.archive = createZipFileSPtr(opened.password);
            const int recovered = opened.archive.salvageFromStream(opened.file.get());
            err(QStringLiteral("%1: recovered %2 entries").arg(fileName).arg(recovered));
        } else {
            // By its name: the entries' stored bytes stay in the file until they are read.
            opened.archive = loadZipFileSPtr(fileName, opened.password);
        }
    } catch (const JOVException& e) {
        throw explained(e, fileName, o.salvage);
    }
    throwIfInterrupted();
    // A password file gives one answer; the terminal is asked, and asked again when it is wrong.
    if (prompt && opened.password.isEmpty()) {
        if (o.askPassword && !prompt->asked()) {
            QString typed;
            if (!askSecret(QStringLiteral("Password: "), &typed)) {
                throwIfInterrupted();
                throw JOVException(QStringLiteral("--password needs a terminal to ask on: use --password-file FILE"));
            }
            prompt->preset(typed);
        }
        opened.archive.setPasswordCallback(prompt->callback());
    }
    return opened;
}

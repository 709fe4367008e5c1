/*
 * Settles where an archive's bytes come from and go to, and turns failures on the way into
 * messages that name the archive. A command's route is chosen first; a named archive is then
 * checked, opened and loaded into an OpenedArchive, while "-" is served by small sequential
 * devices over the standard descriptors that count the bytes passing through. Interrupts are
 * looked for inside the input device and again after a load, so that Ctrl-C is told apart from a
 * damaged archive. Passwords come from a file or the terminal, the file winning where both are
 * given. A file's device and inode are recorded so that a tree walk can recognise the archive it
 * is writing.
 */
#include "archive.h"
#include "messages.h"
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any password (the library takes 80 characters); /dev/zero or a large file
// without a newline is refused after this much instead of being read whole.
constexpr int MaxPasswordLineBytes = 4096;

// The callers have already ruled out a regular file, so the last return covers whatever type none
// of the tests match.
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

// Throws on every path, so a caller holding a descriptor must close it first.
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
    // Builds the exception and leaves the throw to the call site. The bare reason travels beside
    // the full message, so a handler can word it anew.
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
    // With O_NONBLOCK, opening a FIFO for reading returns at once even without a writer. O_NOCTTY
    // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out
    // of programs started later.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannotOpen(QString::fromLocal8Bit(strerror(errno)));
    if (::fstat(fd, &status) != 0) {
        // Saved before close(), which may overwrite errno.
        const int reason = errno;
        ::close(fd);
        throw cannotOpen(QString::fromLocal8Bit(strerror(reason)));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        refuseNonRegular(fileName, status.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Once open() succeeds with AutoCloseHandle the QFile owns fd; until then each failing path
    // has to close it itself.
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
    // Left empty while salvaging, since it would recommend the option already in use.
    const QString hint = salvaging ? QString() : QStringLiteral(" (--salvage recovers the entries that can still be found)");
    QString message;
    // Only the wording depends on the kind: kind, reason and code are passed on unchanged, so a
    // caller can still act on them.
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
        // The short reason is preferred when there is one; without it the library's whole message
        // follows the file name.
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

// For a named file, create gives WrittenFile even if the file exists. Add and update give
// WrittenFile only when it does not exist yet, and LoadedFile otherwise. Extracting a missing
// a.zip also gives LoadedFile, and the failure is then reported when the file is opened.
ArchiveRoute chooseRoute(const QString& archiveName, Command command)
{
    const bool writing = command == Command::Create || command == Command::Add || command == Command::Update;
    // Only the exact name "-" means a standard stream; "./-" passes this test and is treated as a
    // file.
    if (archiveName == QLatin1String("-")) {
        switch (command) {
        case Command::Create:
            // As zip: an archive is no text for a terminal.
            if (isatty(STDOUT_FILENO) == 1)
                throw UsageError{QStringLiteral("standard output is a terminal: send the archive to a file or a pipe "
                                                "(jovzip create - PATH... > a.zip)"),
                                 command};
            return ArchiveRoute::StandardOutput;
        case Command::Extract:
        case Command::Test:
        case Command::List:
            if (isatty(STDIN_FILENO) == 1)
                throw UsageError{QStringLiteral("standard input is a terminal: give the archive through a pipe "
                                                "(... | jovzip %1 -)")
                                     .arg(command == Command::Extract ? QStringLiteral("extract")
                                          : command == Command::Test  ? QStringLiteral("test")
                                                                      : QStringLiteral("list")),
                                 command};
            return ArchiveRoute::StandardInput;
        default:
            // Changing an archive needs its file: what went out on a pipe cannot be read back.
            throw UsageError{QStringLiteral("%1 changes an archive file: ARCHIVE - (standard output or input) is for "
                                            "create, extract, test and list (./- names a file called -)")
                                 .arg(command == Command::Add      ? QStringLiteral("add")
                                      : command == Command::Update ? QStringLiteral("update")
                                                                   : QStringLiteral("delete")),
                             command};
        }
    }
    if (command == Command::Create || (writing && !QFileInfo::exists(archiveName)))
        return ArchiveRoute::WrittenFile;
    return ArchiveRoute::LoadedFile;
}

QString shownArchiveName(const QString& archiveName, Command command)
{
    if (archiveName != QLatin1String("-"))
        return archiveName;
    return command == Command::Create ? QStringLiteral("standard output") : QStringLiteral("standard input");
}

namespace {

// A pipe (or a file opened for appending) as the archive's device: written in order, every
// byte counted.
class OrderedOutput : public QIODevice {
public:
    // Unbuffered, so that each write reaches writeData at once and the count does not lag behind.
    // The descriptor is borrowed: nothing here closes it.
    explicit OrderedOutput(int fd) : m_fd(fd) { QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    qint64 written() const { return m_written; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Writes everything or fails. A short write is continued from where it stopped, in pieces of
    // at most 1 GiB, so 2.5 GiB takes at least three calls.
    qint64 writeData(const char* data, qint64 length) override
    {
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(qMin<qint64>(length - done, 1 << 30)));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that accepts nothing is treated as an I/O error; retrying it could loop
            // forever.
            if (n <= 0) {
                setErrorString(QString::fromLocal8Bit(strerror(n < 0 ? errno : EIO)));
                return -1;
            }
            done += n;
        }
        // Added only once the whole block is out, so the part of a block that failed midway is not
        // counted.
        m_written += done;
        return done;
    }

private:
    int m_fd;
    qint64 m_written = 0;
};

// Standard input read as it comes. A read waits in poll() a fifth of a second at a time, so
// that Ctrl-C (whose signal may go to any thread) ends it: the read fails, the reader gives
// up the entry under way and the command stops there.
class OrderedInput : public QIODevice {
public:
    explicit OrderedInput(int fd) : m_fd(fd) { QIODevice::open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // Bytes taken from the descriptor. The device is buffered, so this can be ahead of what the
    // reader has been given.
    qint64 consumed() const { return m_consumed; }

protected:
    qint64 writeData(const char*, qint64) override { return -1; }
    // All that is asked, unless the input ends first (Qt's contract: a reader that gets less
    // may take it for the end).
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize) {
            // Tested before every wait, so a signal delivered to another thread is noticed after
            // at most about 200 ms of idle input.
            if (interrupted()) {
                setErrorString(QStringLiteral("cancelled"));
                return -1;
            }
            struct pollfd p {m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready < 0 && errno != EINTR) {
                setErrorString(QString::fromLocal8Bit(strerror(errno)));
                return -1;
            }
            // A timeout (0) and an interrupted poll (-1 with EINTR) both go round again, back to
            // the interrupt test. A hang-up counts as ready, and read() then reports the end.
            if (ready <= 0)
                continue;
            const ssize_t n = ::read(m_fd, data + done, static_cast<size_t>(qMin<qint64>(maxSize - done, 1 << 30)));
            // EAGAIN can occur when standard input was handed over in non-blocking mode; the next
            // poll() does the waiting.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0) {
                setErrorString(QString::fromLocal8Bit(strerror(errno)));
                return -1;
            }
            if (n == 0)
                break; // the end
            done += n;
            m_consumed += n;
        }
        return done;
    }

private:
    int m_fd;
    qint64 m_consumed = 0;
};

} // namespace

// Picks a seekable QFile when standard output is a regular file with a usable position, and the
// in-order device otherwise. If the QFile cannot be opened, the in-order device is the fallback
// too.
StandardOutput::StandardOutput()
{
    struct stat status;
    // With O_APPEND the system puts each write at the end of the file whatever the position, so
    // seeking back to rewrite earlier bytes would not work.
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    // Fails with -1 on a pipe, which rules out the seekable path.
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 && !(flags & O_APPEND) && at >= 0) {
        auto file = std::make_unique<QFile>();
        if (file->open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
            // The output may already hold data from an earlier command. If the position is 100
            // here and the file ends at 600 bytes, written() gives 500.
            m_start = file->pos();
            m_device = std::move(file);
            return;
        }
    }
    m_device = std::make_unique<OrderedOutput>(STDOUT_FILENO);
}

StandardOutput::~StandardOutput() = default;

qint64 StandardOutput::written() const
{
    if (auto* ordered = dynamic_cast<OrderedOutput*>(m_device.get()))
        return ordered->written();
    // The constructor stores either an OrderedOutput or a QFile, so this cast holds once the first
    // is ruled out. The size is used because the position may have been moved back; the result is
    // kept from going below zero.
    return qMax<qint64>(0, static_cast<QFile*>(m_device.get())->size() - m_start);
}

std::unique_ptr<QIODevice> openStandardInput() { return std::make_unique<OrderedInput>(STDIN_FILENO); }

qint64 standardInputConsumed(QIODevice* device)
{
    // A null device, or one of another type, gives a null pointer here and so a count of 0.
    auto* input = dynamic_cast<OrderedInput*>(device);
    return input ? input->consumed() : 0;
}

// Device and inode identify the file under any path, hard links included, and stat() follows
// symbolic links. If the file does not exist, known is not set and TreeAdder's isArchive() matches
// nothing.
SelfFile selfFileByName(const QString& fileName)
{
    SelfFile self;
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) == 0) {
        self.known = true;
        self.device = status.st_dev;
        self.inode = status.st_ino;
    }
    return self;
}

// Covers output redirected into a file inside the tree being added, as in "jovzip create - . >
// a.zip". A pipe or terminal has no such file, so known is not set.
SelfFile selfFileOfStandardOutput()
{
    SelfFile self;
    struct stat status;
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        self.known = true;
        self.device = status.st_dev;
        self.inode = status.st_ino;
    }
    return self;
}

QString readPasswordFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw JOVException(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
    QByteArray line;
    char c;
    while (file.getChar(&c) && c != '\n') {
        // Checked before appending: a line of exactly 4096 bytes passes, and one more byte before
        // the newline is refused. A carriage return counts towards the limit.
        if (line.size() == MaxPasswordLineBytes)
            throw JOVException(QStringLiteral("the first line of the password file %1 is longer than %2 bytes")
                                   .arg(fileName)
                                   .arg(MaxPasswordLineBytes));
        line.append(c);
    }
    // getChar() returns false both at the end and on a read error, so the error state has to be
    // asked for after the loop.
    if (file.error() != QFileDevice::NoError)
        throw JOVException(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
    // Removes one carriage return, so "abc" saved with CR LF still gives "abc". This comes before
    // the empty test, so that a line holding only CR LF is refused as empty.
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
        // A read-only target gets its own words; otherwise the system's reason is used if present,
        // and the general description last. The new exception keeps the kind, reason and code.
        const QString why = e.kind == JOVZIP_ERROR_TARGET_READ_ONLY ? QStringLiteral("it is read-only")
                            : !e.reason.isEmpty()                  ? e.reason
                                                                   : describeFailure(e, QString());
        throw JOVException(e.kind, QStringLiteral("cannot write %1: %2").arg(fileName, why), e.reason, e.code);
    }
    progress.end();
}

// The password file takes precedence over asking. An empty result means neither option was given.
QString passwordForWriting(const Options& o)
{
    if (!o.passwordFile.isEmpty())
        return readPasswordFile(o.passwordFile);
    if (o.askPassword)
        return askNewPassword();
    return QString();
}

// With a null prompt no password is read and no callback is set, so the archive is opened without
// one even if the options name a password file.
OpenedArchive openArchive(const QString& fileName, const Options& o, PasswordPrompt* prompt)
{
    OpenedArchive opened;
    opened.fileName = fileName;
    if (fileName == QLatin1String("-")) {
        // list -: the index is what is shown, and it comes last; the archive is read whole
        // first (in memory within the staging budget, in a temporary file beyond).
        if (o.salvage)
            throw UsageError{QStringLiteral("--salvage searches the whole archive and needs it as a file: save standard "
                                            "input to a file first"),
                             o.command};
        opened.fileName = shownArchiveName(fileName, o.command);
        opened.input = openStandardInput();
        try {
            opened.archive = createZipFileSPtr(QString());
            opened.archive.loadFromStream(opened.input.get());
        } catch (const JOVException& e) {
            // Ctrl-C makes the input device fail with "cancelled", which the load can report as an
            // ordinary error. Testing for the interrupt first keeps it from being shown as a bad
            // archive.
            throwIfInterrupted();
            throw explained(e, opened.fileName, false);
        }
        throwIfInterrupted();
        return opened;
    }
    // Outside the try below, so its messages, already worded for the user, do not pass through
    // explained().
    opened.file = openArchiveFile(fileName);
    if (prompt && !o.passwordFile.isEmpty())
        opened.password = readPasswordFile(o.passwordFile);
    try {
        if (o.salvage) {
            opened.archive = createZipFileSPtr(opened.password);
            // Salvaging reads through the descriptor already checked, while the ordinary load
            // below goes by name.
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
        // A prompt that has already been asked is not asked again, so one typed password can serve
        // several calls sharing the prompt.
        if (o.askPassword && !prompt->asked()) {
            QString typed;
            // Failure means either Ctrl-C or no terminal; the interrupt test separates the two
            // before the terminal is blamed.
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

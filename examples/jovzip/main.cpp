// jovzip: create, list, test and extract zip archives with JOVZip.
// Built on the public interface only, as any application would be.
#include "terminal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtCore/QTime>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int DirectoryAttribute = 0x10;

// Ours carry exactly 0x10; other tools add bits of their own but end the name with a slash.
bool isDirectoryEntry(JOVZipFileEntry& entry)
{
    return entry.attriButes() == DirectoryAttribute || entry.name().endsWith(QLatin1Char('/'));
}

const char* const UsageText =
    "Usage:\n"
    "  jovzip create ARCHIVE DIR [--filter PATTERNS] [--password-file FILE [--encryption CIPHER]]\n"
    "                [--threads N]\n"
    "  jovzip extract ARCHIVE DIR [--filter EXTENSIONS] [--password-file FILE] [--salvage] [--threads N]\n"
    "  jovzip list ARCHIVE [--salvage]\n"
    "  jovzip test ARCHIVE [--password-file FILE] [--salvage] [--threads N]\n"
    "  jovzip --help | --version\n"
    "\n"
    "create   adds everything below DIR (names relative to DIR) and writes ARCHIVE.\n"
    "         --filter: wildcard patterns separated by '|', e.g. '*.txt|*.md'; they apply to\n"
    "         subdirectory names too, so a directory that matches no pattern is left out.\n"
    "extract  writes the entries below DIR, creating missing directories. An entry that fails\n"
    "         (damaged data, wrong password, a name that would leave DIR) is reported and\n"
    "         skipped, the others are still extracted, and the exit status is 1.\n"
    "         --filter: extensions separated by ';', e.g. '*.txt;*.doc'.\n"
    "list     shows every entry: size, stored size, method, encryption (no, zipcrypto, aes128,\n"
    "         aes192, aes256), date, name. The date is the stored MS-DOS date and time, the\n"
    "         writer's local time, shown as it is.\n"
    "test     decodes every entry and checks its CRC-32 (and an AES entry's authentication\n"
    "         code), writing nothing; reports every entry that fails.\n"
    "\n"
    "ARCHIVE must be a regular file: a pipe, device or directory is refused. An archive without\n"
    "its central directory (cut short, e.g. a failed download) is refused; --salvage recovers\n"
    "the entries that can still be found in it, says how many on standard error, and goes on\n"
    "with them.\n"
    "\n"
    "--threads N: how many entries are compressed or decoded at once (default: one per\n"
    "processor this process may use; 1 does one entry after the other). The archive and the\n"
    "extracted files are the same whatever N.\n"
    "\n"
    "--password-file FILE: the password is the first line of FILE (the newline is optional; a\n"
    "first line longer than 4096 bytes is refused). With create, every entry is encrypted with\n"
    "it. Without it, extract and test ask for the password on the terminal when they meet a\n"
    "protected entry (once, reused for the others). Both ciphers are read.\n"
    "\n"
    "--encryption CIPHER (create, with --password-file): aes256 (the default), aes192, aes128\n"
    "or zipcrypto. AES (WinZip's AE-2) is read by 7-Zip, WinZip, bsdtar and most archivers, but\n"
    "not by Info-ZIP's unzip or the Windows shell; zipcrypto, the traditional zip encryption,\n"
    "is read by every zip tool but keeps the content from no one who tries: a few known bytes\n"
    "of any file give its keys away.\n"
    "\n"
    "Exit status: 0 on success; 1 on a failure, including output that could not be written\n"
    "(e.g. standard output on a full disk); 2 on a usage error.\n";

void err(const QString& text)
{
    fprintf(stderr, "jovzip: %s\n", text.toLocal8Bit().constData());
}

// Standard output is checked once, at exit (flushOutput).
void print(const QString& text)
{
    fputs(text.toLocal8Bit().constData(), stdout);
}

struct UsageError {
    QString message;
};

struct Options {
    QString command;
    QStringList positional;
    QString filter;
    QString passwordFile;
    QString encryption; // as given; create checks it
    bool salvage = false;
    int threads = 0; // 0: the library's default
};

int parseThreads(const QString& value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1)
        throw UsageError{QStringLiteral("--threads needs a number of threads (1 or more), not ") + value};
    return n;
}

// The cipher --encryption names. AES-256 unless told otherwise: a password is given to protect
// the content, and the traditional cipher does not (zipcrypto stays at hand for unzip and the
// Windows shell, which read nothing else).
JOVZipEncryption encryptionOf(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String("aes256"))
        return zeAes256;
    if (name == QLatin1String("aes192"))
        return zeAes192;
    if (name == QLatin1String("aes128"))
        return zeAes128;
    if (name == QLatin1String("zipcrypto"))
        return zeTraditional;
    throw UsageError{QStringLiteral("unknown encryption %1 (aes256, aes192, aes128 or zipcrypto)").arg(name)};
}

Options parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--filter") || a == QLatin1String("--password-file") ||
            a == QLatin1String("--encryption")) {
            if (i + 1 >= args.size())
                throw UsageError{a + QStringLiteral(" needs a value")};
            (a == QLatin1String("--filter") ? o.filter : a == QLatin1String("--encryption") ? o.encryption : o.passwordFile) =
                args[++i];
        } else if (a == QLatin1String("--threads")) {
            if (i + 1 >= args.size())
                throw UsageError{a + QStringLiteral(" needs a value")};
            o.threads = parseThreads(args[++i]);
        } else if (a.startsWith(QLatin1String("--threads="))) {
            o.threads = parseThreads(a.mid(10));
        } else if (a == QLatin1String("--salvage")) {
            o.salvage = true;
        } else if (a.startsWith(QLatin1String("--filter="))) {
            o.filter = a.mid(9);
        } else if (a.startsWith(QLatin1String("--password-file="))) {
            o.passwordFile = a.mid(16);
        } else if (a.startsWith(QLatin1String("--encryption="))) {
            o.encryption = a.mid(13);
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            throw UsageError{QStringLiteral("unknown option ") + a};
        } else if (o.command.isEmpty()) {
            o.command = a;
        } else {
            o.positional << a;
        }
    }
    if (o.salvage && o.command == QLatin1String("create"))
        throw UsageError{QStringLiteral("--salvage is for extract, test and list")};
    if (o.threads && o.command == QLatin1String("list"))
        throw UsageError{QStringLiteral("--threads is for create, extract and test")};
    if (!o.encryption.isEmpty() && o.command != QLatin1String("create"))
        throw UsageError{QStringLiteral("--encryption is for create (reading needs no choice)")};
    if (!o.encryption.isEmpty() && o.passwordFile.isEmpty())
        throw UsageError{QStringLiteral("--encryption needs --password-file")};
    if (!o.encryption.isEmpty())
        encryptionOf(o.encryption); // refused here, before anything is read
    return o;
}

// Far more than any password (the library takes 80 characters); /dev/zero or a large file
// without a newline is refused after this much instead of being read whole.
constexpr int MaxPasswordLineBytes = 4096;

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

QString humanSize(qint64 bytes)
{
    if (bytes < 10 * 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 10 * 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
}

// The entry's date-time is the stored MS-DOS wall-clock value as a day count from 1899-12-30,
// the time of day as the fraction (counting forward from midnight before day 0 too). It is
// shown field by field: going through a local QDateTime would move it by the time zone's
// offset changes since 1899 (an hour in summer) and shift the hour skipped in spring.
QString storedDateTime(double days)
{
    constexpr qint64 MsecsPerDay = 86400000;
    if (!std::isfinite(days) || std::fabs(days) > 1.0e7)
        return QStringLiteral("?");
    const double whole = std::trunc(days);
    qint64 dayCount = static_cast<qint64>(whole);
    qint64 msecs = std::llround(std::fabs(days - whole) * static_cast<double>(MsecsPerDay));
    if (msecs >= MsecsPerDay) { // rounded up to the next midnight
        msecs -= MsecsPerDay;
        ++dayCount;
    }
    return QDate(1899, 12, 30).addDays(dayCount).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
           + QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)).toString(QStringLiteral("HH:mm:ss"));
}

struct MethodInfo {
    int method = -1;
    int aesStrength = 0; // 1, 2, 3 for AES-128, -192, -256; 0 for none
};

int le16(const QByteArray& bytes, int at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// An AES entry (method 99) names its real method and key strength in its 0x9901 extra field,
// read from the entry's central record, which the entry writes through its IJOVZipPersistent
// side.
MethodInfo methodOf(JOVZipFileEntry& entry)
{
    MethodInfo info;
    info.method = entry.compressionMethod();
    if (info.method != 99)
        return info;
    IJOVZipPersistent* persistent = nullptr;
    if (entry->QueryInterface(IID_IJOVZipPersistent, reinterpret_cast<void**>(&persistent)) != K_S_OK || !persistent)
        return info;
    KComPtr<IJOVZipPersistent> holder(persistent, true);
    QByteArray record;
    QBuffer buffer(&record);
    buffer.open(QIODevice::WriteOnly);
    persistent->saveCentralRecord(&buffer);
    if (record.size() < 46)
        return info;
    const int extraEnd = qMin(record.size(), 46 + le16(record, 28) + le16(record, 30));
    for (int at = 46 + le16(record, 28); at + 4 <= extraEnd; at += 4 + le16(record, at + 2)) {
        if (le16(record, at) == 0x9901 && le16(record, at + 2) == 7 && at + 11 <= extraEnd) {
            info.aesStrength = static_cast<unsigned char>(record[at + 8]);
            info.method = le16(record, at + 9);
            break;
        }
    }
    return info;
}

QString encryptionName(JOVZipFileEntry& entry, const MethodInfo& info)
{
    if (info.aesStrength >= 1 && info.aesStrength <= 3)
        return QStringLiteral("aes%1").arg(64 + 64 * info.aesStrength);
    if (info.method == 99 || info.aesStrength != 0)
        return QStringLiteral("aes?");
    return entry.isEncrypted() ? QStringLiteral("zipcrypto") : QStringLiteral("no");
}

QString methodName(int method)
{
    switch (method) {
    case 0:
        return QStringLiteral("stored");
    case 8:
        return QStringLiteral("deflate");
    case 9:
        return QStringLiteral("deflate64");
    case 12:
        return QStringLiteral("bzip2");
    case 98:
        return QStringLiteral("ppmd");
    case 99:
        return QStringLiteral("aes");
    case 14:
    case 15:
        return QStringLiteral("lzma");
    default:
        return QStringLiteral("m%1").arg(method);
    }
}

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
        return JOVException(QStringLiteral("cannot open the archive %1: %2").arg(fileName, reason));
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
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotOpen(file->errorString());
    }
    return file;
}

struct OpenedArchive {
    std::unique_ptr<QFile> file; // declared first: outlives the archive, which may read from it
    JOVZipFile archive;
};

// Loads ARCHIVE, or with --salvage recovers what can be found of it. prompt (null for list,
// which decodes nothing) answers for protected entries when no password file is given.
OpenedArchive openArchive(const QString& fileName, const Options& o, TerminalPassword* prompt)
{
    OpenedArchive opened;
    opened.file = openArchiveFile(fileName);
    const QString password = !prompt || o.passwordFile.isEmpty() ? QString() : readPasswordFile(o.passwordFile);
    try {
        if (o.salvage) {
            opened.archive = createZipFileSPtr(password);
            const int recovered = opened.archive.salvageFromStream(opened.file.get());
            err(QStringLiteral("%1: recovered %2 entries").arg(fileName).arg(recovered));
        } else {
            // By its name: the entries' stored bytes stay in the file until they are read.
            opened.archive = loadZipFileSPtr(fileName, password);
        }
    } catch (const JOVException& e) {
        QString message = fileName + QStringLiteral(": ") + e.message;
        if (e.kind == JOVZIP_ERROR_ARCHIVE_TRUNCATED && !o.salvage)
            message += QStringLiteral(" (--salvage recovers the entries that can still be found)");
        throw JOVException(e.kind, message, e.reason, e.code);
    }
    if (prompt && password.isEmpty())
        opened.archive->setOnGetPassword(prompt); // the archive keeps it without a reference
    return opened;
}

int create(const Options& o)
{
    if (o.positional.size() != 2)
        throw UsageError{QStringLiteral("create needs ARCHIVE and DIR")};
    const QString archiveName = o.positional[0];
    const QString directory = o.positional[1];
    if (!QFileInfo(directory).isDir())
        throw JOVException(QStringLiteral("%1: no such directory").arg(directory));
    const QString password = o.passwordFile.isEmpty() ? QString() : readPasswordFile(o.passwordFile);

    Progress progress;
    progress.show(QStringLiteral("adding %1 ...").arg(directory));
    JOVZipFile archive = createZipFileSPtr(password);
    archive.setEncryption(encryptionOf(o.encryption));
    archive.addFiles(directory, QString(), true, o.filter, 0);

    progress.show(QStringLiteral("writing %1 (%2 entries) ...").arg(archiveName).arg(archive.count()));
    // Written beside the target and renamed at the end: a failure leaves no half archive.
    QSaveFile file(archiveName);
    if (!file.open(QIODevice::WriteOnly))
        throw JOVException(QStringLiteral("cannot write %1: %2").arg(archiveName, file.errorString()));
    archive.saveToStream(&file);
    if (!file.commit())
        throw JOVException(QStringLiteral("cannot write %1: %2").arg(archiveName, file.errorString()));
    progress.done();

    qint64 content = 0;
    for (int i = 0; i < archive.count(); ++i)
        content += archive.items(i).uncompressedSize64();
    printf("created %s: %d entries, %s of content in %s%s\n", archiveName.toLocal8Bit().constData(),
           archive.count(), humanSize(content).toLocal8Bit().constData(),
           humanSize(QFileInfo(archiveName).size()).toLocal8Bit().constData(), password.isEmpty() ? "" : ", encrypted");
    return ExitOk;
}

int extract(const Options& o)
{
    if (o.positional.size() != 2)
        throw UsageError{QStringLiteral("extract needs ARCHIVE and DIR")};
    TerminalPassword prompt;
    OpenedArchive opened = openArchive(o.positional[0], o, &prompt);
    JOVZipFile& archive = opened.archive;
    const QString directory = o.positional[1];
    Progress progress;
    progress.show(QStringLiteral("extracting %1 entries into %2 ...").arg(archive.count()).arg(directory));
    if (!QDir().mkpath(directory))
        throw JOVException(QStringLiteral("cannot create the directory %1").arg(directory));
    // Every entry is tried, as unzip does: one damaged entry costs only itself.
    QList<JOVException> failures;
    const int written = archive.extractFilesContinuing(directory, o.filter, &failures);
    progress.done();
    for (const JOVException& failure : failures)
        err(failure.message);
    if (!failures.isEmpty()) {
        err(QStringLiteral("%1: %2 entries failed, %3 extracted into %4")
                .arg(o.positional[0])
                .arg(failures.size())
                .arg(written)
                .arg(directory));
        return ExitFailure;
    }
    printf("extracted %s: %d entries into %s\n", o.positional[0].toLocal8Bit().constData(), written,
           directory.toLocal8Bit().constData());
    return ExitOk;
}

int list(const Options& o)
{
    if (o.positional.size() != 1)
        throw UsageError{QStringLiteral("list needs ARCHIVE")};
    OpenedArchive opened = openArchive(o.positional[0], o, nullptr); // listing decodes nothing
    JOVZipFile& archive = opened.archive;
    print(QStringLiteral("%1 %2  %3  %4  %5  %6\n")
               .arg(QStringLiteral("Length"), 12)
               .arg(QStringLiteral("Stored"), 12)
               .arg(QStringLiteral("Method"), -7)
               .arg(QStringLiteral("Encryption"), -10)
               .arg(QStringLiteral("Date"), -19)
               .arg(QStringLiteral("Name")));
    qint64 total = 0;
    qint64 stored = 0;
    for (int i = 0; i < archive.count(); ++i) {
        JOVZipFileEntry entry = archive.items(i);
        const bool isDirectory = isDirectoryEntry(entry);
        const bool needsSlash = isDirectory && !entry.name().endsWith(QLatin1Char('/'));
        const MethodInfo method = methodOf(entry);
        print(QStringLiteral("%1 %2  %3  %4  %5  %6\n")
                   .arg(entry.uncompressedSize64(), 12)
                   .arg(entry.compressedSize64(), 12)
                   .arg(isDirectory ? QStringLiteral("dir") : methodName(method.method), -7)
                   .arg(encryptionName(entry, method), -10)
                   .arg(storedDateTime(entry.dateTime()), -19)
                   .arg(entry.name() + (needsSlash ? QStringLiteral("/") : QString())));
        total += entry.uncompressedSize64();
        stored += entry.compressedSize64();
    }
    print(QStringLiteral("%1 %2  %3 entries\n").arg(total, 12).arg(stored, 12).arg(archive.count()));
    return ExitOk;
}

int test(const Options& o)
{
    if (o.positional.size() != 1)
        throw UsageError{QStringLiteral("test needs ARCHIVE")};
    TerminalPassword prompt;
    OpenedArchive opened = openArchive(o.positional[0], o, &prompt);
    JOVZipFile& archive = opened.archive;
    Progress progress;
    const int n = archive.count();
    progress.show(QStringLiteral("testing %1 entries ...").arg(n));
    // Every entry is decoded and checked, the failed ones reported, as unzip -t does.
    QList<JOVException> failures;
    archive.testEntries(&failures);
    progress.done();
    for (const JOVException& failure : failures)
        err(QStringLiteral("FAILED: %1").arg(failure.message));
    if (!failures.isEmpty()) {
        err(QStringLiteral("%1: %2 of %3 entries failed").arg(o.positional[0]).arg(failures.size()).arg(n));
        return ExitFailure;
    }
    qint64 bytes = 0;
    for (int i = 0; i < n; ++i) {
        JOVZipFileEntry entry = archive.items(i);
        if (!isDirectoryEntry(entry))
            bytes += static_cast<qint64>(entry.uncompressedSize());
    }
    printf("%s: %d entries OK, %s of content\n", o.positional[0].toLocal8Bit().constData(), n,
           humanSize(bytes).toLocal8Bit().constData());
    return ExitOk;
}

int run(const QStringList& args)
{
    try {
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))
            || (args.size() > 1 && args[1] == QLatin1String("help"))) {
            fputs(UsageText, stdout);
            return ExitOk;
        }
        if (args.contains(QStringLiteral("--version"))) {
            printf("jovzip %s\n", JOVZIP_VERSION_STR);
            return ExitOk;
        }
        const Options o = parse(args);
        if (o.threads)
            setEntryThreadCount(o.threads);
        if (o.command == QLatin1String("create"))
            return create(o);
        if (o.command == QLatin1String("extract"))
            return extract(o);
        if (o.command == QLatin1String("list"))
            return list(o);
        if (o.command == QLatin1String("test"))
            return test(o);
        throw UsageError{o.command.isEmpty() ? QStringLiteral("no command given")
                                             : QStringLiteral("unknown command ") + o.command};
    } catch (const UsageError& e) {
        err(e.message);
        fputs(UsageText, stderr);
        return ExitUsage;
    } catch (const JOVException& e) {
        err(e.message);
        return ExitFailure;
    } catch (const std::exception& e) {
        err(QString::fromLocal8Bit(e.what()));
        return ExitFailure;
    }
}

// A listing or report that did not reach its file (a full disk, /dev/full) is a failure: a
// script that keeps the output must not take it for complete.
int flushOutput(int status)
{
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        const int reason = errno;
        const QString why = reason ? QStringLiteral(": ") + QString::fromLocal8Bit(strerror(reason)) : QString();
        err(QStringLiteral("cannot write to standard output") + why);
        if (status == ExitOk)
            status = ExitFailure;
    }
    if ((fflush(stderr) != 0 || ferror(stderr)) && status == ExitOk)
        status = ExitFailure; // nowhere left to say so
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return flushOutput(run(QCoreApplication::arguments()));
}

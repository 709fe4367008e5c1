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
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <QtCore/QTime>
#include <cmath>
#include <cstdio>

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
    "  jovzip create ARCHIVE DIR [--filter PATTERNS] [--password-file FILE]\n"
    "  jovzip extract ARCHIVE DIR [--filter EXTENSIONS] [--password-file FILE]\n"
    "  jovzip list ARCHIVE\n"
    "  jovzip test ARCHIVE [--password-file FILE]\n"
    "  jovzip --help | --version\n"
    "\n"
    "create   adds everything below DIR (names relative to DIR) and writes ARCHIVE.\n"
    "         --filter: wildcard patterns separated by '|', e.g. '*.txt|*.md'; they apply to\n"
    "         subdirectory names too, so a directory that matches no pattern is left out.\n"
    "extract  writes the entries below DIR, creating missing directories; an entry whose name\n"
    "         would leave DIR stops the extraction. --filter: extensions separated by ';',\n"
    "         e.g. '*.txt;*.doc'.\n"
    "list     shows every entry: size, stored size, method, encryption, date, name.\n"
    "test     decodes every entry and checks its CRC-32, writing nothing.\n"
    "\n"
    "--password-file FILE: the password is the first line of FILE. With create, every entry is\n"
    "encrypted with it (traditional zip encryption). Without it, extract and test ask for the\n"
    "password on the terminal when they meet a protected entry (once, reused for the others).\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure, 2 on a usage error.\n";

void err(const QString& text)
{
    fprintf(stderr, "jovzip: %s\n", text.toLocal8Bit().constData());
}

struct UsageError {
    QString message;
};

struct Options {
    QString command;
    QStringList positional;
    QString filter;
    QString passwordFile;
};

Options parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--filter") || a == QLatin1String("--password-file")) {
            if (i + 1 >= args.size())
                throw UsageError{a + QStringLiteral(" needs a value")};
            (a == QLatin1String("--filter") ? o.filter : o.passwordFile) = args[++i];
        } else if (a.startsWith(QLatin1String("--filter="))) {
            o.filter = a.mid(9);
        } else if (a.startsWith(QLatin1String("--password-file="))) {
            o.passwordFile = a.mid(16);
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            throw UsageError{QStringLiteral("unknown option ") + a};
        } else if (o.command.isEmpty()) {
            o.command = a;
        } else {
            o.positional << a;
        }
    }
    return o;
}

QString readPasswordFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw JOVException(QStringLiteral("cannot read the password file %1: %2").arg(fileName, file.errorString()));
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        throw JOVException(QStringLiteral("the password file %1 is empty").arg(fileName));
    return QString::fromUtf8(line);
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

// The compression method is not a property of the entry interface; it is read from the
// entry's central record, which the entry writes through its IJOVZipPersistent side.
int methodOf(JOVZipFileEntry& entry)
{
    IJOVZipPersistent* persistent = nullptr;
    if (entry->QueryInterface(IID_IJOVZipPersistent, reinterpret_cast<void**>(&persistent)) != K_S_OK || !persistent)
        return -1;
    KComPtr<IJOVZipPersistent> holder(persistent, true);
    QByteArray record;
    QBuffer buffer(&record);
    buffer.open(QIODevice::WriteOnly);
    persistent->saveCentralRecord(&buffer);
    if (record.size() < 12)
        return -1;
    return static_cast<unsigned char>(record[10]) | (static_cast<unsigned char>(record[11]) << 8);
}

QString methodName(int method)
{
    switch (method) {
    case 0:
        return QStringLiteral("stored");
    case 8:
        return QStringLiteral("deflate");
    case 14:
    case 15:
        return QStringLiteral("lzma");
    default:
        return QStringLiteral("m%1").arg(method);
    }
}

// Accepts and forgets what is written: lets "test" run the whole pipeline without keeping the
// content.
class DiscardDevice : public QIODevice {
public:
    DiscardDevice() { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    qint64 written = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 size) override
    {
        written += size;
        return size;
    }
};

JOVZipFile openArchive(const QString& fileName, const Options& o, TerminalPassword& prompt)
{
    if (!QFileInfo(fileName).isFile())
        throw JOVException(QStringLiteral("%1: no such archive").arg(fileName));
    const QString password = o.passwordFile.isEmpty() ? QString() : readPasswordFile(o.passwordFile);
    JOVZipFile archive = loadZipFileSPtr(fileName, password);
    if (password.isEmpty())
        archive->setOnGetPassword(&prompt); // the archive keeps it without a reference
    return archive;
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
        content += static_cast<qint64>(archive.items(i).uncompressedSize());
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
    JOVZipFile archive = openArchive(o.positional[0], o, prompt);
    const QString directory = o.positional[1];
    Progress progress;
    progress.show(QStringLiteral("extracting %1 entries into %2 ...").arg(archive.count()).arg(directory));
    if (!QDir().mkpath(directory))
        throw JOVException(QStringLiteral("cannot create the directory %1").arg(directory));
    archive.extractFiles(directory, o.filter);
    progress.done();
    printf("extracted %s: %d entries into %s\n", o.positional[0].toLocal8Bit().constData(), archive.count(),
           directory.toLocal8Bit().constData());
    return ExitOk;
}

int list(const Options& o)
{
    if (o.positional.size() != 1)
        throw UsageError{QStringLiteral("list needs ARCHIVE")};
    TerminalPassword unused;
    Options plain = o;
    plain.passwordFile.clear(); // listing decodes nothing
    JOVZipFile archive = openArchive(o.positional[0], plain, unused);
    QTextStream out(stdout);
    out << QStringLiteral("%1 %2  %3  %4  %5  %6\n")
               .arg(QStringLiteral("Length"), 12)
               .arg(QStringLiteral("Stored"), 12)
               .arg(QStringLiteral("Method"), -7)
               .arg(QStringLiteral("Enc"), -3)
               .arg(QStringLiteral("Date"), -19)
               .arg(QStringLiteral("Name"));
    qint64 total = 0;
    qint64 stored = 0;
    for (int i = 0; i < archive.count(); ++i) {
        JOVZipFileEntry entry = archive.items(i);
        const bool isDirectory = isDirectoryEntry(entry);
        out << QStringLiteral("%1 %2  %3  %4  %5  %6\n")
                   .arg(static_cast<qulonglong>(entry.uncompressedSize()), 12)
                   .arg(static_cast<qulonglong>(entry.compressedSize()), 12)
                   .arg(isDirectory ? QStringLiteral("dir") : methodName(methodOf(entry)), -7)
                   .arg(entry.isEncrypted() ? QStringLiteral("yes") : QStringLiteral("no"), -3)
                   .arg(storedDateTime(entry.dateTime()), -19)
                   .arg(entry.name() + (isDirectory && !entry.name().endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString()));
        total += static_cast<qint64>(entry.uncompressedSize());
        stored += static_cast<qint64>(entry.compressedSize());
    }
    out << QStringLiteral("%1 %2  %3 entries\n").arg(total, 12).arg(stored, 12).arg(archive.count());
    return ExitOk;
}

int test(const Options& o)
{
    if (o.positional.size() != 1)
        throw UsageError{QStringLiteral("test needs ARCHIVE")};
    TerminalPassword prompt;
    JOVZipFile archive = openArchive(o.positional[0], o, prompt);
    Progress progress;
    const int n = archive.count();
    int failed = 0;
    qint64 bytes = 0;
    for (int i = 0; i < n; ++i) {
        JOVZipFileEntry entry = archive.items(i);
        if (isDirectoryEntry(entry))
            continue;
        progress.show(QStringLiteral("[%1/%2] %3").arg(i + 1).arg(n).arg(entry.name()));
        try {
            DiscardDevice sink;
            entry.saveToStream(&sink); // decodes, and checks size and CRC-32
            bytes += sink.written;
        } catch (const JOVException& e) {
            if (prompt.failed())
                throw; // no password can be had: every other protected entry would fail alike
            progress.done();
            err(QStringLiteral("%1: FAILED: %2").arg(entry.name(), e.message));
            ++failed;
        }
    }
    progress.done();
    if (failed) {
        err(QStringLiteral("%1: %2 of %3 entries failed").arg(o.positional[0]).arg(failed).arg(n));
        return ExitFailure;
    }
    printf("%s: %d entries OK, %s of content\n", o.positional[0].toLocal8Bit().constData(), n,
           humanSize(bytes).toLocal8Bit().constData());
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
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

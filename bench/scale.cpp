// jovzip-scale: archives of many entries and archives on pipes, one operation per run, through
// the public interface. Prints the operation's time, the process's peak resident set and the
// bytes it wrote (/proc/self/io: wchar, what write calls were given, and write_bytes, what
// reached the storage layer), so that shell loops take medians:
//
//   jovzip-scale tree DIR N                    N tiny files, 1,000 a folder
//   jovzip-scale create ZIP DIR [THREADS]      compressZipFiles
//   jovzip-scale create-pipe DIR [THREADS]     JOVZipArchiveWriter on standard output
//   jovzip-scale list ZIP | test ZIP [THREADS] | extract ZIP DIR [THREADS]
//   jovzip-scale append ZIP FILE               loadZipFile + addFromFile + saveToFile
//   jovzip-scale stream-test | stream-extract DIR   the forward reader on standard input
#include <jovzip/jovzip.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Fills both counters from /proc/self/io. They start at -1, so a report showing -1 means the file
// could not be opened or had no such line, while 0 is a real count. The kernel's totals run from
// process start, not from the timer's start.
void ioCounts(qint64* wchar, qint64* writeBytes)
{
    QFile io(QStringLiteral("/proc/self/io"));
    *wchar = *writeBytes = -1;
    if (!io.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : io.readAll().split('\n')) {
        // The match is on the start of the line, which keeps cancelled_write_bytes out of the
        // second test. The offsets 7 and 13 are the lengths of the two prefixes, so "wchar: 512"
        // yields 512.
        if (line.startsWith("wchar: "))
            *wchar = line.mid(7).toLongLong();
        else if (line.startsWith("write_bytes: "))
            *writeBytes = line.mid(13).toLongLong();
    }
}

// Writes to standard error because create-pipe sends the archive itself to standard output. An
// archiveBytes of 0 means no size applies, and the ratio is then printed as 0. Otherwise it is
// wchar over archive size: 3,000,000 bytes written for a 2,000,000-byte archive gives x1.500.
void report(const char* what, const QElapsedTimer& timer, qint64 archiveBytes)
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    qint64 wchar = 0;
    qint64 writeBytes = 0;
    // Read before the line below is printed, so the report does not count its own output.
    ioCounts(&wchar, &writeBytes);
    // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB.
    std::fprintf(stderr, "%s: %.4f s, peak %.1f MiB, wchar %lld, write_bytes %lld, archive %lld (x%.3f)\n", what,
                 timer.nsecsElapsed() / 1e9, usage.ru_maxrss / 1024.0, static_cast<long long>(wchar),
                 static_cast<long long>(writeBytes), static_cast<long long>(archiveBytes),
                 archiveBytes > 0 ? double(wchar) / double(archiveBytes) : 0.0);
}

// Exit status 2 marks a bad command line; operations that fail return 1.
int usage()
{
    std::fprintf(stderr, "usage: jovzip-scale tree|create|create-pipe|list|test|extract|append|stream-test|stream-extract ...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 2)
        return usage();
    const QString command = a.at(1);
    // The optional thread count sits at a different index per command. When it is absent the
    // library's own setting stays in force.
    const auto threadsAt = [&](int i) {
        if (a.size() > i)
            setEntryThreadCount(a.at(i).toInt());
    };
    QElapsedTimer timer;
    try {
        if (command == QLatin1String("tree") && a.size() >= 4) {
            const int n = a.at(3).toInt();
            for (int i = 0; i < n; ++i) {
                // Integer division picks the folder: i = 12345 goes to d0012/f0012345.txt.
                const QString folder = QStringLiteral("%1/d%2").arg(a.at(2)).arg(i / 1000, 4, 10, QLatin1Char('0'));
                // i rises from 0, so each folder is made just before its first file.
                if (i % 1000 == 0)
                    QDir().mkpath(folder);
                QFile f(QStringLiteral("%1/f%2.txt").arg(folder).arg(i, 7, 10, QLatin1Char('0')));
                if (!f.open(QIODevice::WriteOnly))
                    return 1;
                f.write(QByteArray::number(i) + " tiny\n");
            }
            return 0;
        }
        if (command == QLatin1String("create") && a.size() >= 4) {
            threadsAt(4);
            timer.start();
            JOVException error;
            const int n = compressZipFiles(a.at(2), a.at(3), QString(), &error);
            // A count of 0 is treated as failure.
            if (n == 0) {
                std::fprintf(stderr, "%s\n", qPrintable(error.message));
                return 1;
            }
            report("create", timer, QFileInfo(a.at(2)).size());
            return 0;
        }
        if (command == QLatin1String("create-pipe") && a.size() >= 3) {
            threadsAt(3);
            timer.start();
            QFile out;
            out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
            JOVZipArchiveWriter writer(&out);
            writer.addFiles(a.at(2));
            // The archive is finished before the report, so the figures include that work.
            writer.finish();
            report("create-pipe", timer, 0);
            return 0;
        }
        if (command == QLatin1String("list") && a.size() >= 3) {
            timer.start();
            JOVZipFile zip = loadZipFileSPtr(a.at(2), QString());
            qint64 total = 0;
            for (int i = 0; i < zip.count(); ++i)
                total += zip.items(i).name().size();
            report("list", timer, total > 0 ? 0 : 0);
            return 0;
        }
        if (command == QLatin1String("test") && a.size() >= 3) {
            threadsAt(3);
            timer.start();
            JOVZipFile zip = loadZipFileSPtr(a.at(2), QString());
            QList<JOVException> failures;
            zip.testEntries(&failures);
            report("test", timer, 0);
            return failures.isEmpty() ? 0 : 1;
        }
        if (command == QLatin1String("extract") && a.size() >= 4) {
            threadsAt(4);
            timer.start();
            JOVException error;
            // A count of 0 alone is not a failure, since an archive may have nothing to extract;
            // error.kind must be set too.
            if (extractZipFiles(a.at(2), a.at(3), QString(), &error) == 0 && error.kind != 0) {
                std::fprintf(stderr, "%s\n", qPrintable(error.message));
                return 1;
            }
            report("extract", timer, 0);
            return 0;
        }
        if (command == QLatin1String("append") && a.size() >= 4) {
            timer.start();
            JOVZipFile zip = loadZipFileSPtr(a.at(2), QString());
            zip.addFromFile(QFileInfo(a.at(3)).fileName(), a.at(3));
            // Saves over the path it was loaded from. The reported ratio then shows how much was
            // rewritten: near 1 for a full copy, near 0 when little besides a small new entry is
            // written.
            zip.saveToFile(a.at(2));
            report("append", timer, QFileInfo(a.at(2)).size());
            return 0;
        }
        if ((command == QLatin1String("stream-test") || command == QLatin1String("stream-extract"))) {
            timer.start();
            QFile in;
            in.open(stdin, QIODevice::ReadOnly);
            JOVZipStreamReader reader(&in);
            QList<JOVException> failures;
            int n = 0;
            if (command == QLatin1String("stream-test"))
                n = reader.testEntries(&failures);
            else if (a.size() >= 3)
                n = reader.extractFiles(a.at(2), QString(), &failures);
            report(qPrintable(command), timer, n);
            // Printed after the report, so these messages do not add to its wchar.
            for (const JOVException& e : failures)
                std::fprintf(stderr, "%s\n", qPrintable(e.message));
            return failures.isEmpty() ? 0 : 1;
        }
    } catch (const JOVException& e) {
        // Exceptions from loading, writing or streaming end here, without a report line.
        std::fprintf(stderr, "%s\n", qPrintable(e.message));
        return 1;
    }
    // Reached by an unknown command, or by one whose required arguments are missing and whose
    // branch was therefore not entered.
    return usage();
}

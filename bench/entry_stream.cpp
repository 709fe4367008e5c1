// jovzip-entry-stream: reads one entry through openReadStream (or data(), or saveToStream into a
// file) and reports the time, the throughput and the peak resident set, against the resident
// set before reading. Can make the archive first, written through openWriteStream. A measuring
// program, not a test.
#include <jovzip/jovzip.h>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Reads its options, then does one of two jobs on the archive: with --make it writes an entry of
// generated text and returns, otherwise it loads the archive, reads the entry in the chosen mode
// and prints the figures. A measurement of reading is therefore a process of its own, whose peak
// holds nothing from making the archive. Exit code 2 means bad usage, 1 a failed write or read or
// an exception from the library, 0 success.
const char* const Usage =
    "usage: jovzip-entry-stream --archive PATH [--entry NAME] [--password P] [--mode stream|data|file]\n"
    "                           [--piece BYTES] [--make MIB --method 0|8|15 --cipher none|zipcrypto|aes256]\n"
    "  --make MIB   first write PATH: one entry NAME (default \"big\") of MIB MiB of text-like bytes,\n"
    "               through the stream writer\n"
    "  --mode       stream: openReadStream, read in pieces of BYTES (default 65536); data: data()\n"
    "               read whole; file: saveToFile into /dev/null's folder twin (PATH.out)\n";

// statm counts in pages, so the resident field is multiplied by the page size: 25600 pages of 4096
// bytes give 100 MiB. Gives 0 when the file cannot be opened or parsed.
double residentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long size = 0;
    long resident = 0;
    // The first number is read only to step over it; the resident page count is the second field.
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Linux gives ru_maxrss in KiB, hence the single division by 1024. It is a high-water mark of the
// whole process and does not fall when memory is freed.
double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Text-like bytes: words of a small vocabulary, so that deflate has work to do.
void fill(QByteArray& piece, quint32& seed)
{
    // The number of words must match the 12 in the modulo below, which picks the index.
    static const char* const words[] = {"archive ", "entry ", "stream ", "deflate ", "content ", "bytes ",
                                        "header ", "record ", "central ", "local ", "data ", "zip\n"};
    int at = 0;
    while (at < piece.size()) {
        // The unsigned arithmetic wraps at 2^32. The index comes from the upper half because the
        // low bits of such a generator repeat quickly. Seed 7 becomes 3429651764, shifted 52332,
        // modulo 12 is 0: "archive ". The caller's seed moves on, so the next piece continues the
        // sequence instead of repeating this one.
        seed = seed * 1103515245u + 12345u;
        const char* w = words[(seed >> 16) % 12];
        // The last word is cut to the room left, so the copy stays inside the piece: with 3 bytes
        // left, "stream " adds "str".
        const int n = qMin(int(std::strlen(w)), piece.size() - at);
        std::memcpy(piece.data() + at, w, size_t(n));
        at += n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QString archivePath, entryName = QStringLiteral("big"), password, mode = QStringLiteral("stream"),
                         cipher = QStringLiteral("none");
    qint64 piece = 65536, makeMiB = 0;
    int method = 8;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. A missing value ends the program with code 2.
        const auto value = [&] {
            if (i + 1 >= argc) {
                std::fputs(Usage, stderr);
                std::exit(2);
            }
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (a == QLatin1String("--archive"))
            archivePath = value();
        else if (a == QLatin1String("--entry"))
            entryName = value();
        else if (a == QLatin1String("--password"))
            password = value();
        else if (a == QLatin1String("--mode"))
            mode = value();
        else if (a == QLatin1String("--piece"))
            piece = value().toLongLong();
        else if (a == QLatin1String("--make"))
            makeMiB = value().toLongLong();
        else if (a == QLatin1String("--method"))
            method = value().toInt();
        else if (a == QLatin1String("--cipher"))
            cipher = value();
        else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    // The piece size is both the buffer's size and the length of each read, so it has to be
    // positive.
    if (archivePath.isEmpty() || piece <= 0) {
        std::fputs(Usage, stderr);
        return 2;
    }
    try {
        if (makeMiB > 0) {
            QElapsedTimer timer;
            timer.start();
            // The password is passed on only when a cipher was asked for; with the default "none"
            // a --password given has no effect on the archive made.
            JOVZipFile zip = createZipFileSPtr(cipher == QLatin1String("none") ? QString() : password);
            if (cipher == QLatin1String("aes256"))
                zip.setEncryption(zeAes256);
            if (method != 8)
                std::fprintf(stderr, "note: the public interface writes deflate; --method is ignored\n");
            JOVZipFileEntry entry = zip.add(entryName);
            std::unique_ptr<JOVZipEntryWriter> writer(entry.openWriteStream());
            // One buffer of exactly 1 MiB is refilled for each round, so the loop count is the
            // entry's size in MiB and the generator's own memory stays constant however large the
            // entry.
            QByteArray bytes(1 << 20, Qt::Uninitialized);
            quint32 seed = 7;
            for (qint64 i = 0; i < makeMiB; ++i) {
                fill(bytes, seed);
                // A short count is treated as a failure too, not only a negative one.
                if (writer->write(bytes) != bytes.size()) {
                    std::fprintf(stderr, "write failed: %s\n", qPrintable(writer->errorString()));
                    return 1;
                }
            }
            // The entry is committed and the writer destroyed before the archive is saved; a
            // failed commit leaves without saving.
            if (!writer->commit()) {
                std::fprintf(stderr, "commit failed: %s\n", qPrintable(writer->errorString()));
                return 1;
            }
            writer.reset();
            zip.saveToFile(archivePath);
            std::printf("made %s: %lld MiB in %.2f s through the stream writer, peak %.1f MiB\n",
                        qPrintable(archivePath), makeMiB, timer.elapsed() / 1000.0, peakMiB());
            return 0;
        }
        JOVZipFile zip = loadZipFileSPtr(archivePath, password);
        JOVZipFileEntry entry = zip.items(zip.indexOf(entryName));
        // Taken after loading and looking up the entry, so the baseline already holds the cost of
        // the open archive, and the timer leaves the loading out.
        const double before = residentMiB();
        QElapsedTimer timer;
        timer.start();
        qint64 total = 0;
        if (mode == QLatin1String("stream")) {
            std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
            QByteArray buffer(int(piece), Qt::Uninitialized);
            qint64 n;
            // The loop ends both at the end of the entry (0) and on an error (negative), so n
            // outlives it to tell the two apart.
            while ((n = reader->read(buffer.data(), piece)) > 0)
                total += n;
            if (n < 0) {
                std::fprintf(stderr, "read failed: %s\n", qPrintable(reader->errorString()));
                return 1;
            }
        } else if (mode == QLatin1String("data")) {
            std::unique_ptr<QIODevice> data(entry.data());
            total = data->size();
            data.release(); // may be the entry's own device; the process ends here anyway
        } else {
            // Reached for every mode other than "stream" and "data". The total comes from the
            // entry's recorded size, not from the file written.
            entry.saveToFile(archivePath + QStringLiteral(".out"));
            total = entry.uncompressedSize64();
            QFile::remove(archivePath + QStringLiteral(".out"));
        }
        // The timer counts whole milliseconds, so a tiny entry may take 0; the guard in the print
        // then shows 0 MB/s instead of dividing by zero. MB here is decimal: 268435456 bytes in
        // 0.5 s print as 537 MB/s.
        const double seconds = timer.elapsed() / 1000.0;
        std::printf("%s: %lld bytes in %.2f s (%.0f MB/s); resident before %.1f MiB, peak %.1f MiB (+%.1f)\n",
                    qPrintable(mode), total, seconds, seconds > 0 ? total / seconds / 1e6 : 0.0, before, peakMiB(),
                    peakMiB() - before);
    } catch (const JOVException& e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(e.message));
        return 1;
    }
    return 0;
}

// jovzip-entry-memory: what a loaded entry costs. Makes (or takes) an archive of many tiny
// entries, loads it through loadZipFile and reports the heap and resident set it takes per entry,
// and the time, as the archive is used: loaded (the records alone), its entries' facts read
// (entryFacts), its entries tested, and every entry object made (items() on each), with the
// process's peak after each. A measuring program, not a test.
#include <jovzip/jovzip.h>

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char* const Usage =
    "usage: jovzip-entry-memory [--entries N] [--archive PATH] [--keep] [--threads N]\n"
    "  --entries N    entries of the archive made when PATH does not exist (default 100000)\n"
    "  --archive PATH archive to load (default: a new one in /tmp, removed unless --keep)\n"
    "  --threads N    entry threads for the test (default: the library's)\n";

// The second field of statm is the resident set in pages, so 2,500 pages of 4096 bytes give
// 10,240,000. If the file cannot be opened or parsed the result is 0.
double residentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long size = 0;
    long resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// What the heap holds, large blocks (mmap'ed) included.
double heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

double peakBytes()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) * 1024.0;
}

// Entry 12345 becomes d12/entry12345.txt with the content "12345", so a directory name covers at
// most 1,000 entries. The archive object is local and is gone when this returns, before main takes
// its first reading.
void makeArchive(const QString& path, int entries)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    for (int i = 0; i < entries; ++i) {
        QByteArray content = QByteArray::number(i);
        const QString name = QStringLiteral("d%1/entry%2.txt").arg(i / 1000).arg(i);
        archive.addFromBuffer(name, content.data(), content.size());
    }
    archive.saveToFile(path);
}

} // namespace

int main(int argc, char** argv)
{
    int entries = 100000;
    QString path;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--entries") && i + 1 < argc) {
            entries = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--archive") && i + 1 < argc) {
            path = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            setEntryThreadCount(std::atoi(argv[++i]));
        } else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    const bool made = path.isEmpty() || !QFile::exists(path);
    if (path.isEmpty())
        path = QStringLiteral("/tmp/jovzip-entry-memory-%1.zip").arg(getpid());
    try {
        if (made)
            makeArchive(path, entries);
        malloc_trim(0); // what making the archive left is not the loaded archive's
        const double heapBefore = heapBytes();
        const double residentBefore = residentBytes();
        QElapsedTimer clock;
        clock.start();
        JOVZipFile archive = loadZipFileSPtr(path, QString());
        const int count = archive.count();
        std::printf("entries %d\n%-16s %8s %10s %10s %10s\n", count, "", "seconds", "heap/entry", "RSS/entry", "peak MiB");
        const auto report = [&](const char* stage) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            const double n = count ? double(count) : 1.0;
            std::printf("%-16s %8.3f %10.0f %10.0f %10.1f\n", stage, seconds, (heapBytes() - heapBefore) / n,
                        (residentBytes() - residentBefore) / n, peakBytes() / 1048576.0);
            clock.restart();
        };
        report("loaded");
        qint64 names = 0;
        for (int i = 0; i < count; ++i)
            names += archive.entryFacts(i).name.size();
        report("facts read");
        QList<JOVException> failures;
        const int passed = archive.testEntries(&failures);
        report("tested");
        for (int i = 0; i < count; ++i)
            names += archive.items(i).name().size();
        report("objects made");
        if (passed != count || names == 0)
            std::fprintf(stderr, "%d of %d entries tested sound\n", passed, count);
    } catch (const JOVException& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    if (made && !keep)
        QFile::remove(path);
    return 0;
}

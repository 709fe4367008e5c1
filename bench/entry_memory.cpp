// jovzip-entry-memory: what a loaded entry costs. Makes (or takes) an archive of many tiny
// entries, loads it through loadZipFile and reports the growth of the resident set divided by
// the entry count, and the process's peak. A measuring program, not a test.
#include <jovzip/jovzip.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Takes the process's memory figures before and after one load and divides the difference by the
// number of entries loaded. main first makes the archive if the path does not exist yet, then
// reads the resident set and the heap, loads, and reads both again while the loaded archive is
// still alive. The order matters: making the archive has to be finished before the first reading,
// or its memory would be counted as the cost of loading.
const char* const Usage =
    "usage: jovzip-entry-memory [--entries N] [--archive PATH] [--keep]\n"
    "  --entries N    entries of the archive made when PATH does not exist (default 100000)\n"
    "  --archive PATH archive to load (default: a new one in /tmp, removed unless --keep)\n";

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
        } else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    // Decided before the default path is filled in. An archive that already exists is loaded as it
    // is, --entries has no effect on it, and it is not removed at the end.
    const bool made = path.isEmpty() || !QFile::exists(path);
    if (path.isEmpty())
        path = QStringLiteral("/tmp/jovzip-entry-memory-%1.zip").arg(getpid());
    try {
        if (made)
            makeArchive(path, entries);
        const double before = residentBytes();
        // The resident set moves in whole pages and may include free heap space, whereas uordblks
        // counts the bytes in use in the heap, so the two figures per entry can differ.
        const double heapBefore = double(mallinfo2().uordblks);
        JOVZipFile archive = loadZipFileSPtr(path, QString());
        const double after = residentBytes();
        const double heapAfter = double(mallinfo2().uordblks);
        // Divides by what was loaded, not by --entries, since a given archive has its own count.
        // An empty archive prints 0 instead of dividing by zero.
        const int count = archive.count();
        std::printf("entries %d\nresident growth %.1f MiB\nper entry %.0f bytes resident, %.0f bytes allocated\n",
                    count, (after - before) / 1048576.0, count ? (after - before) / count : 0.0,
                    count ? (heapAfter - heapBefore) / count : 0.0);
    } catch (const JOVException& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in KiB, hence one division by 1024. The peak covers the whole process,
    // so it includes making the archive when that was done here.
    std::printf("peak RSS %.1f MiB\n", double(ru.ru_maxrss) / 1024.0);
    if (made && !keep)
        QFile::remove(path);
    return 0;
}

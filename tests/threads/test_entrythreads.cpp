// Entries compressed and decoded on several threads give what one thread gives: the same
// archive bytes, the same files on disk, the same failures in the same order; the staging
// budget holds for all threads together; the password callback is asked on the caller's thread,
// once per entry. Meant to be run under ThreadSanitizer too (./run.sh tsan).
#include "fssupport.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace fssupport;

namespace {

QByteArray sha256Of(const QString& path)
{
    return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256).toHex();
}

#ifdef Q_OS_UNIX

// A tree of nested folders with files from empty to a few MiB, every time and mode fixed, so
// that an archive of it can only differ by what the library itself puts in.
QList<MetaItem> sampleTree()
{
    QList<MetaItem> items;
    qint64 t = 1000000000; // 2001: far from the moment of any run
    items << MetaItem{QStringLiteral("big"), 'd', 0755, ++t, {}};
    items << MetaItem{QStringLiteral("big/text.log"), 'f', 0644, ++t, testsupport::makeBytes(3 << 20, "text", 1)};
    items << MetaItem{QStringLiteral("big/noise.bin"), 'f', 0600, ++t, testsupport::makeBytes(2 << 20, "random", 2)};
    for (int d = 0; d < 6; ++d) {
        const QString dir = QStringLiteral("d%1").arg(d);
        items << MetaItem{dir, 'd', d % 2 ? 0750u : 0755u, ++t, {}};
        items << MetaItem{dir + QStringLiteral("/inner"), 'd', 0700, ++t, {}};
        for (int f = 0; f < 25; ++f) {
            const qint64 size = (f * 7919 + d * 104729) % 90000;
            const char* kind = f % 3 == 0 ? "random" : f % 3 == 1 ? "text" : "mixed";
            const QString name = (f % 4 ? dir : dir + QStringLiteral("/inner")) + QStringLiteral("/f%1.dat").arg(f);
            items << MetaItem{name, 'f', f % 2 ? 0644u : 0640u, ++t, testsupport::makeBytes(size, kind, quint32(d * 100 + f))};
        }
    }
    items << MetaItem{QStringLiteral("empty.txt"), 'f', 0644, ++t, {}};
    items << MetaItem{QStringLiteral("zeros.bin"), 'f', 0644, ++t, testsupport::makeBytes(1 << 20, "zeros")};
    return items;
}

struct Sample {
    QTemporaryDir root;
    QString tree;
    Sample() : tree(root.filePath(QStringLiteral("tree"))) { makeMetaTree(tree, sampleTree()); }
    QString path(const QString& name) const { return root.filePath(name); }
};

// The archive of one compressZipFiles run with threads.
QByteArray compressed(const Sample& s, int threads, const QString& name)
{
    const testsupport::EntryThreads count(threads);
    JOVException error;
    EXPECT_EQ(compressZipFiles(s.path(name), s.tree, QString(), &error), sampleTree().size())
        << error.message.toStdString();
    return sha256Of(s.path(name));
}

// Byte for byte, whatever the thread count and from run to run: directory entries take the
// directory's own time, and the staging (some entries in memory, most spilled with this budget)
// never shows in the archive.
TEST(EntryThreads, SameArchiveWhateverTheThreadCount)
{
    Sample s;
    setStagingMemoryBudget(256 * 1024);
    const QByteArray one = compressed(s, 1, QStringLiteral("one.zip"));
    EXPECT_EQ(compressed(s, 1, QStringLiteral("again.zip")), one);
    EXPECT_EQ(compressed(s, 4, QStringLiteral("four.zip")), one);
    EXPECT_EQ(compressed(s, 16, QStringLiteral("sixteen.zip")), one);
    setStagingMemoryBudget(4 * 1024 * 1024);

    // The directories' times are theirs (2001), not the moment of the run.
    JOVZipFile z = loadZipFileSPtr(s.path(QStringLiteral("four.zip")), QString());
    int directories = 0;
    for (int i = 0; i < z.count(); ++i) {
        JOVZipFileEntry e = z.items(i);
        if (!e.name().endsWith(QLatin1Char('/')))
            continue;
        ++directories;
        EXPECT_EQ(object(e)->modificationTimeUtc(),
                  mtimeOf(s.tree + QLatin1Char('/') + e.name().chopped(1)))
            << e.name().toStdString();
    }
    EXPECT_EQ(directories, 13);
}

TEST(EntryThreads, SameTreeWhateverTheThreadCount)
{
    Sample s;
    compressed(s, 1, QStringLiteral("a.zip"));
    std::map<int, QStringList> trees;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const testsupport::EntryThreads count(threads);
        const QString one = s.path(QStringLiteral("one-%1").arg(threads));
        EXPECT_EQ(extractZipFiles(s.path(QStringLiteral("a.zip")), one, QString()), sampleTree().size());
        trees[threads] = describeTree(one);
        const QString going = s.path(QStringLiteral("going-%1").arg(threads));
        QList<JOVException> failures;
        JOVZipFile z = loadZipFileSPtr(s.path(QStringLiteral("a.zip")), QString());
        EXPECT_EQ(z.extractFilesContinuing(going, QString(), &failures), sampleTree().size());
        EXPECT_TRUE(failures.isEmpty());
        EXPECT_EQ(describeTree(going), trees[threads]);
        EXPECT_EQ(z.testEntries(&failures), 2 + 6 * 25 + 2);
        EXPECT_TRUE(failures.isEmpty());
    }
    EXPECT_EQ(trees[4], trees[1]);
#if JOVZIP_POSIX_FILESYSTEM // the portable form gives folders no time
    EXPECT_EQ(trees[1], describeTree(s.tree));
#endif
}

// What one addFiles leaves: every entry's name and whether it has content, and what it raised.
struct AddOutcome {
    QStringList entries;
    int kind = testsupport::NothingRaised;
    QString message;
    bool operator==(const AddOutcome& o) const { return entries == o.entries && kind == o.kind && message == o.message; }
};

void PrintTo(const AddOutcome& o, std::ostream* os)
{
    *os << "kind " << o.kind << " " << o.message.toStdString() << " after " << o.entries.join(QLatin1Char(' ')).toStdString();
}

AddOutcome addTree(const QString& tree, int threads)
{
    const testsupport::EntryThreads count(threads);
    AddOutcome o;
    JOVZipFile z = createZipFileSPtr(QString());
    try {
        z.addFiles(tree, QString(), true, QString(), 0);
    } catch (const JOVException& e) {
        o.kind = e.kind;
        o.message = e.message;
    }
    for (int i = 0; i < z.count(); ++i) {
        JOVZipFileEntry e = z.items(i);
        o.entries << QStringLiteral("%1:%2:%3").arg(e.name()).arg(e.uncompressedSize()).arg(e.crc32());
    }
    return o;
}

// A file that cannot be read in the middle of the walk, with large files on either side of it
// still being compressed: the archive is left as one thread leaves it, and the failure is the
// same. (A link to nothing no longer serves: it is skipped, test_levels.cpp.) Without root a
// file of mode 000 cannot be read; root reads those, but not a write-only sysctl file.
TEST(EntryThreads, UnreadableFileInTheMiddleFailsAsWithOneThread)
{
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    for (int i = 0; i < 12; ++i)
        testsupport::writeFile(tree + QStringLiteral("/a%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                               testsupport::makeBytes(300000 + i * 1000, "text", quint32(i)));
    const QString unreadable = tree + QStringLiteral("/m-gone.txt");
    if (::geteuid() != 0) {
        testsupport::writeFile(unreadable, "secret");
        ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    } else {
        const char* const writeOnly = "/proc/sys/vm/compact_memory";
        QFile probe(QString::fromLatin1(writeOnly));
        if (!QFileInfo(probe).isFile() || probe.open(QIODevice::ReadOnly))
            GTEST_SKIP() << "no file here that root cannot read (" << writeOnly << ")";
        ASSERT_EQ(::symlink(writeOnly, QFile::encodeName(unreadable).constData()), 0);
    }
    for (int i = 0; i < 12; ++i)
        testsupport::writeFile(tree + QStringLiteral("/z%1.bin").arg(i, 2, 10, QLatin1Char('0')),
                               testsupport::makeBytes(300000, "random", quint32(i)));

    const AddOutcome one = addTree(tree, 1);
    EXPECT_EQ(one.kind, JOVZIP_ERROR_OPEN_FAILED);
    EXPECT_TRUE(one.message.contains(QStringLiteral("m-gone.txt"))) << one.message.toStdString();
    ASSERT_EQ(one.entries.size(), 13); // the twelve before it, and the failed one without content
    EXPECT_EQ(one.entries.last(), QStringLiteral("m-gone.txt:0:0"));
    EXPECT_EQ(addTree(tree, 4), one);
    EXPECT_EQ(addTree(tree, 16), one);
}

// An archive whose entries 3 and 7 (of 10, each in a folder of its own after the first) have
// damaged stored bytes.
QString damagedArchive(const QString& dir)
{
    JOVZipFile z = createZipFileSPtr(QString());
    for (int i = 0; i < 10; ++i) {
        const QString name = i < 2 ? QStringLiteral("e%1.bin").arg(i) : QStringLiteral("s%1/e%1.bin").arg(i);
        addFile(z, name, testsupport::makeBytes(200000 + 10000 * i, i % 2 ? "text" : "random", quint32(i)));
    }
    const QString path = dir + QStringLiteral("/damaged.zip");
    z.saveToFile(path);
    QByteArray bytes = testsupport::readFile(path);
    for (int damaged : {3, 7}) {
        JOVZipFileEntry e = z.items(damaged);
        const int at = int(object(e)->centralHeader().localHeaderOffset) + 30 + e.name().size() + 5000;
        for (int k = 0; k < 64; ++k)
            bytes[at + k] = char(bytes[at + k] ^ 0x5A);
    }
    testsupport::writeFile(path, bytes);
    return path;
}

// Files and links only: a run that stops at the failed entry may have made the folders of a few
// later entries already.
QStringList filesOf(const QString& root)
{
    QStringList files;
    for (const QString& line : snapshot(root))
        if (!line.startsWith(QLatin1String("d ")))
            files << line;
    return files;
}

TEST(EntryThreads, DamagedEntriesFailAsWithOneThread)
{
    QTemporaryDir root;
    const QString archive = damagedArchive(root.path());
    struct Run {
        int kind = testsupport::NothingRaised;
        QString message;
        QStringList files;
        QStringList continuing; // extractFilesContinuing: failures, then the whole tree
        QStringList tested;     // testEntries: failures
    };
    const auto run = [&](int threads) {
        const testsupport::EntryThreads count(threads);
        Run r;
        const QString stop = root.filePath(QStringLiteral("stop-%1").arg(threads));
        try {
            loadZipFileSPtr(archive, QString()).extractFiles(stop, QString());
        } catch (const JOVException& e) {
            r.kind = e.kind;
            r.message = e.message;
        }
        r.files = filesOf(stop);
        QList<JOVException> failures;
        const QString going = root.filePath(QStringLiteral("going-%1").arg(threads));
        JOVZipFile z = loadZipFileSPtr(archive, QString());
        r.continuing << QString::number(z.extractFilesContinuing(going, QString(), &failures));
        for (const JOVException& f : failures)
            r.continuing << QStringLiteral("%1 %2").arg(f.kind).arg(f.message);
        r.continuing << snapshot(going);
        failures.clear();
        r.tested << QString::number(z.testEntries(&failures));
        for (const JOVException& f : failures)
            r.tested << QStringLiteral("%1 %2").arg(f.kind).arg(f.message);
        return r;
    };
    const Run one = run(1);
    EXPECT_EQ(one.kind, JOVZIP_ERROR_CONTENT_SIZE_MISMATCH) << one.message.toStdString();
    EXPECT_TRUE(one.message.contains(QStringLiteral("e3.bin"))) << one.message.toStdString();
    EXPECT_EQ(one.files.size(), 3); // e0, e1 and s2/e2: nothing after the failed entry
    EXPECT_EQ(one.continuing.size(), 1 + 2 + 8 + 8); // 8 files written, each in a folder but two
    EXPECT_EQ(one.tested.size(), 3);
    for (int threads : {4, 16}) {
        SCOPED_TRACE(threads);
        const Run many = run(threads);
        EXPECT_EQ(many.kind, one.kind);
        EXPECT_EQ(many.message, one.message);
        EXPECT_EQ(many.files, one.files);
        EXPECT_EQ(many.continuing, one.continuing);
        EXPECT_EQ(many.tested, one.tested);
    }
}

// Entries that meet on disk: the same name twice, a file where a later entry wants a folder,
// a folder entry below a file. Whatever the threads, the result is one thread's.
TEST(EntryThreads, EntriesThatMeetOnDiskEndAsWithOneThread)
{
    const QByteArray large = testsupport::makeBytes(2 << 20, "random", 7);
    const struct Row {
        const char* name;
        std::function<void(JOVZipFile&)> entries;
    } rows[] = {
        {"SameNameTwice",
         [&](JOVZipFile& z) {
             addFile(z, QStringLiteral("x.bin"), large);
             addFile(z, QStringLiteral("y.txt"), "y");
             addFile(z, QStringLiteral("x.bin"), "the second");
         }},
        {"FileThenFileBelowIt",
         [&](JOVZipFile& z) {
             addFile(z, QStringLiteral("a"), large);
             addFile(z, QStringLiteral("a/b.txt"), "below");
             addFile(z, QStringLiteral("c.txt"), "after");
         }},
        {"FileThenFolderOfItsName",
         [&](JOVZipFile& z) {
             addFile(z, QStringLiteral("a"), large);
             z.add(QStringLiteral("a/"));
             addFile(z, QStringLiteral("c.txt"), "after");
         }},
        {"FolderThenFileOfItsName",
         [&](JOVZipFile& z) {
             addFile(z, QStringLiteral("a/inner.bin"), large);
             addFile(z, QStringLiteral("a"), "a file");
             addFile(z, QStringLiteral("c.txt"), "after");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir root;
        const QString archive = root.filePath(QStringLiteral("a.zip"));
        {
            JOVZipFile z = createZipFileSPtr(QString());
            row.entries(z);
            z.saveToFile(archive);
        }
        const auto run = [&](int threads) {
            const testsupport::EntryThreads count(threads);
            QStringList result;
            const QString stop = root.filePath(QStringLiteral("stop_t%1").arg(threads));
            try {
                loadZipFileSPtr(archive, QString()).extractFiles(stop, QString());
                result << QStringLiteral("ok");
            } catch (const JOVException& e) {
                result << QStringLiteral("%1 %2").arg(e.kind).arg(e.message);
            }
            result << filesOf(stop);
            const QString going = root.filePath(QStringLiteral("going_t%1").arg(threads));
            QList<JOVException> failures;
            result << QString::number(loadZipFileSPtr(archive, QString()).extractFilesContinuing(going, QString(), &failures));
            for (const JOVException& f : failures)
                result << QStringLiteral("%1 %2").arg(f.kind).arg(f.message);
            result << snapshot(going);
            return result.replaceInStrings(QStringLiteral("_t%1").arg(threads), QStringLiteral("_tN"));
        };
        const QStringList one = run(1);
        EXPECT_EQ(run(4), one);
    }
}

#endif // Q_OS_UNIX

// The budget holds for all threads together: a sampler watches the reservations while 4 threads
// compress files of a quarter of the budget each, and while they decode them again.
TEST(EntryThreads, StagingBudgetHoldsForAllThreads)
{
    constexpr qint64 Budget = 1 << 20;
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    for (int i = 0; i < 48; ++i)
        testsupport::writeFile(tree + QStringLiteral("/f%1.bin").arg(i), testsupport::makeBytes(Budget / 4, "mixed", quint32(i)));

    setStagingMemoryBudget(Budget);
    const testsupport::EntryThreads count(4);
    std::atomic<bool> done{false};
    std::atomic<qint64> most{0};
    std::thread sampler([&] {
        while (!done.load()) {
            const qint64 now = stagingMemoryInUse();
            if (now > most.load())
                most.store(now);
            std::this_thread::yield();
        }
    });
    const QString archive = root.filePath(QStringLiteral("a.zip"));
    {
        JOVZipFile z = createZipFileSPtr(QString());
        EXPECT_EQ(z.addFiles(tree, QString(), true, QString(), 0), 48);
        EXPECT_LE(stagingMemoryInUse(), Budget);
        z.saveToFile(archive);
    }
    {
        JOVZipFile z = loadZipFileSPtr(archive, QString()); // stored bytes staged again
        z.extractFiles(root.filePath(QStringLiteral("out")), QString());
    }
    done.store(true);
    sampler.join();
    setStagingMemoryBudget(4 * 1024 * 1024);
    // Memory staging is the only thing that reserves here, and none of it is forced.
    EXPECT_LE(most.load(), Budget);
    EXPECT_GT(most.load(), 0);
    EXPECT_EQ(stagingMemoryInUse(), 0);
    EXPECT_EQ(testsupport::readFile(root.filePath(QStringLiteral("out/f47.bin"))),
              testsupport::makeBytes(Budget / 4, "mixed", 47));
}

// Asked on the caller's thread only, once for each protected entry, in archive order.
class RecordingPassword : public IJOVZipGetPassWordEvent {
public:
    KResult QueryInterface(const GUID&, void** object) override
    {
        *object = nullptr;
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (std::this_thread::get_id() != caller)
            ++elsewhere;
        asked << entry->name();
        *password = QStringLiteral("secret");
    }
    std::mutex lock;
    std::thread::id caller = std::this_thread::get_id();
    int elsewhere = 0;
    QStringList asked;
};

TEST(EntryThreads, PasswordCallbackOnTheCallersThreadOncePerEntry)
{
    QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("a.zip"));
    QStringList names;
    {
        JOVZipFile z = createZipFileSPtr(QStringLiteral("secret"));
        for (int i = 0; i < 40; ++i) {
            names << QStringLiteral("p%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            addFile(z, names.last(), testsupport::makeBytes(20000 + 997 * i, "mixed", quint32(i)));
        }
        z.saveToFile(archive);
    }
    const testsupport::EntryThreads count(4);
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        RecordingPassword callback;
        JOVZipFile z = loadZipFileSPtr(archive, QString());
        JOVZipGetPassWordEvent event(&callback, true);
        z.setOnGetPassword(event);
        const QString out = root.filePath(QStringLiteral("out%1").arg(way));
        QList<JOVException> failures;
        if (way == 0)
            z.extractFiles(out, QString());
        else if (way == 1)
            EXPECT_EQ(z.extractFilesContinuing(out, QString(), &failures), 40);
        else
            EXPECT_EQ(z.testEntries(&failures), 40);
        EXPECT_TRUE(failures.isEmpty());
        EXPECT_EQ(callback.elsewhere, 0);
        EXPECT_EQ(callback.asked, names);
        if (way < 2)
            EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/p39.bin")), testsupport::makeBytes(20000 + 997 * 39, "mixed", 39));
    }
}

// A count above the processors gives one thread per processor: more would only take turns.
TEST(EntryThreads, CountSetting)
{
    const int ideal = entryThreadCount();
    EXPECT_GE(ideal, 1);
    EXPECT_LE(ideal, QThread::idealThreadCount());
    setEntryThreadCount(3);
    EXPECT_EQ(entryThreadCount(), qMin(3, ideal));
    setEntryThreadCount(1);
    EXPECT_EQ(entryThreadCount(), 1);
    setEntryThreadCount(100000);
    EXPECT_EQ(entryThreadCount(), ideal);
    setEntryThreadCount(-1);
    EXPECT_EQ(entryThreadCount(), ideal);
}

#ifdef Q_OS_LINUX

int processThreads() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// Confines the calling thread, and so the threads it starts, to the first `count` processors it
// may run on; restores the old set when destroyed.
class Confined {
public:
    explicit Confined(int count)
    {
        CPU_ZERO(&m_saved);
        m_ok = sched_getaffinity(0, sizeof m_saved, &m_saved) == 0 && CPU_COUNT(&m_saved) >= count;
        if (!m_ok)
            return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &m_saved)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        m_ok = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~Confined()
    {
        if (m_ok)
            sched_setaffinity(0, sizeof m_saved, &m_saved);
    }
    bool ok() const { return m_ok; }

private:
    cpu_set_t m_saved;
    bool m_ok = false;
};

// Confined to fewer processors than it asks threads for, a batch starts no more workers than
// it has processors: on one, none at all (every entry on the calling thread); the outcome is the
// same.
TEST(EntryThreads, NoMoreWorkersThanProcessors)
{
    Sample s;
    const QByteArray oneThread = compressed(s, 1, QStringLiteral("one.zip"));
    for (int processors : {1, 2}) {
        SCOPED_TRACE(processors);
        const Confined confined(processors);
        if (!confined.ok()) {
            std::cout << "[  SKIPPED ] fewer than " << processors << " processors to confine the test to\n";
            continue;
        }
        if (processors > 1) // the pool's threads for this many, and whatever a runtime starts with the first thread
            compressed(s, processors, QStringLiteral("warm.zip"));
        const testsupport::EntryThreads count(8);
        EXPECT_EQ(entryThreadCount(), processors);
        const int before = processThreads(); // idle threads of the pool included: reused
        const QString many = s.path(QStringLiteral("many%1.zip").arg(processors));
        JOVException error;
        EXPECT_EQ(compressZipFiles(many, s.tree, QString(), &error), sampleTree().size()) << error.message.toStdString();
        EXPECT_EQ(sha256Of(many), oneThread);
        const QString out = s.path(QStringLiteral("out%1").arg(processors));
        {
            JOVZipFile z = loadZipFileSPtr(s.path(QStringLiteral("one.zip")), QString());
            z.extractFiles(out, QString());
        }
        EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/big/text.log")), testsupport::makeBytes(3 << 20, "text", 1));
        // Eight would have started at least 8 - processors more; workers of the last batch not
        // yet back at the pool when the next one starts may be replaced, one for one.
        if (processors == 1)
            EXPECT_EQ(processThreads(), before);
        else
            EXPECT_LE(processThreads(), before + processors);
        setEntryThreadCount(0);
        EXPECT_EQ(entryThreadCount(), processors) << "the default";
    }
}

#endif // Q_OS_LINUX

} // namespace

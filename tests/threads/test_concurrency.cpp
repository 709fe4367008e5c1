// Archives used from several threads at once. Each archive belongs to one thread; what is shared
// is the process-wide staging budget, the C library's random generator and, for entry handles,
// the archive an entry points back to. Meant to be run under ThreadSanitizer (./run.sh tsan),
// where a race fails the test even when the results come out right.
#include "lebytes.h"
#include "testsupport.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr quint16 MethodStored = 0;
constexpr quint16 MethodLzma = 15; // this library's LZMA blocks

// Failures seen on a worker thread, reported by the main thread.
class Findings {
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items.push_back(what);
    }
    std::vector<std::string> items()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_items;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_items;
};

// The library makes deflate entries only; stored and LZMA entries come from loading. Sets the
// method of every record of an archive of empty entries (no data between the records), in order.
QByteArray withMethods(QByteArray zip, const std::vector<quint16>& methods)
{
    using lebytes::u16;
    int local = 0;
    for (quint16 method : methods) { // local header: method at 8, name and extra lengths at 26
        zip.replace(local + 8, 2, lebytes::le(method, 2));
        local += 30 + u16(zip, local + 26) + u16(zip, local + 28);
    }
    int central = static_cast<int>(lebytes::u32(zip, zip.size() - 22 + 16)); // APPNOTE 4.3.16
    for (quint16 method : methods) { // central header: method at 10, lengths at 28, 30, 32
        zip.replace(central + 10, 2, lebytes::le(method, 2));
        central += 46 + u16(zip, central + 28) + u16(zip, central + 30) + u16(zip, central + 32);
    }
    return zip;
}

struct Content {
    QString name;
    QByteArray bytes;
};

// One thread's work: create an archive with every method, save it, load it back in two ways,
// extract it in three, and compare every byte.
class ArchiveRound {
public:
    ArchiveRound(int thread, int round, const QString& dir, Findings& findings)
        : m_tag(QStringLiteral("t%1r%2").arg(thread).arg(round)), m_dir(dir), m_findings(findings),
          m_password((thread + round) % 2 ? QStringLiteral("pw-%1").arg(thread) : QString())
    {
        const quint32 seed = static_cast<quint32>(thread * 100 + round + 1);
        // Sizes around the budgets the other thread sets (0, 64 KiB, 1 MiB, none): some entries
        // stay in memory, some spill to the archive's temporary file, depending on the moment.
        m_contents = {
            {QStringLiteral("stored.bin"), testsupport::makeBytes(90 * 1024, "random", seed)},
            {QStringLiteral("lzma.txt"), testsupport::makeBytes(140 * 1024 + 7, "text", seed)},
            {QStringLiteral("empty"), QByteArray()},
            {QStringLiteral("one"), QByteArray("1")},
            {QStringLiteral("dir/buffer.txt"), testsupport::makeBytes(70 * 1024, "text", seed)},
            {QStringLiteral("dir/stream.bin"), testsupport::makeBytes(1536 * 1024 + 3, "mixed", seed)},
            {QStringLiteral("dir/file.bin"), testsupport::makeBytes(300 * 1024, "random", seed)},
        };
    }

    void run()
    {
        try {
            JOVZipFile archive = create();
            const QString path = m_dir + QStringLiteral("/archive.zip");
            archive.saveToFile(path);
            archive = JOVZipFile(); // the archive read back is a new one

            JOVZipFile loaded = loadZipFileSPtr(path, m_password);
            checkEntries(loaded, "file");
            checkExtractedTree(loaded);

            KBlockMemoryStream saved;
            loaded.saveToStream(&saved);
            saved.seek(0);
            JOVZipFile again = createZipFileSPtr(m_password);
            again.loadFromStream(&saved);
            checkEntries(again, "stream");
            checkConveniences();
        } catch (const JOVException& e) {
            fail("raised: " + e.message.toStdString());
        } catch (const std::exception& e) {
            fail(std::string("std::exception: ") + e.what());
        }
    }

private:
    JOVZipFile create()
    {
        // Two empty entries, their methods changed, loaded back: they keep the method when given
        // content.
        JOVZipFile shape = createZipFileSPtr(QString());
        shape.add(m_contents[0].name);
        shape.add(m_contents[1].name);
        const QByteArray zip = withMethods(testsupport::savedBytes(shape), {MethodStored, MethodLzma});
        JOVZipFile archive = testsupport::loadedFromBytes(zip, m_password);
        for (int i = 0; i < 2; ++i)
            archive.items(i).setData(m_contents[static_cast<size_t>(i)].bytes);

        archive.add(m_contents[2].name);
        archive.addFromBuffer(m_contents[3].name, m_contents[3].bytes.data(), m_contents[3].bytes.size());
        archive.addFromBuffer(m_contents[4].name, m_contents[4].bytes.data(), m_contents[4].bytes.size());
        QBuffer stream(&m_contents[5].bytes);
        stream.open(QIODevice::ReadOnly);
        archive.addFromStream(m_contents[5].name, &stream);
        const QString source = m_dir + QStringLiteral("/source.bin");
        writeBytes(source, m_contents[6].bytes);
        archive.addFromFile(m_contents[6].name, source);
        return archive;
    }

    void checkEntries(JOVZipFile& archive, const char* how)
    {
        if (archive.count() != static_cast<int>(m_contents.size()))
            return fail(std::string(how) + ": " + std::to_string(archive.count()) + " entries");
        for (const Content& c : m_contents) {
            const int index = archive.indexOf(c.name);
            if (index < 0) {
                fail(std::string(how) + ": " + c.name.toStdString() + " missing");
                continue;
            }
            const bool encrypted = archive.items(index).isEncrypted();
            if (encrypted != (!m_password.isEmpty() && !c.bytes.isEmpty() && c.name != QLatin1String("empty")))
                fail(std::string(how) + ": " + c.name.toStdString() + " encrypted " + std::to_string(encrypted));
            QByteArray out;
            archive.extractToString(c.name, &out);
            if (out != c.bytes)
                fail(std::string(how) + ": " + c.name.toStdString() + " differs (" + std::to_string(out.size()) +
                     " of " + std::to_string(c.bytes.size()) + " bytes)");
        }
    }

    void checkExtractedTree(JOVZipFile& archive)
    {
        const QString target = m_dir + QStringLiteral("/out");
        QDir().mkpath(target);
        archive.extractFiles(target, QString());
        for (const Content& c : m_contents) {
            QFile f(target + QLatin1Char('/') + c.name);
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != c.bytes)
                fail("extractFiles: " + c.name.toStdString() + " missing or different");
        }
    }

    // The one-call jobs: the extracted tree into a new archive file and out again, and one
    // content wrapped from device to device.
    void checkConveniences()
    {
        const QString copy = m_dir + QStringLiteral("/copy.zip");
        const int written = compressZipFiles(copy, m_dir + QStringLiteral("/out"), QString());
        const QString target = m_dir + QStringLiteral("/copy");
        QDir().mkpath(target);
        const int extracted = extractZipFiles(copy, target, QString());
        const int expected = static_cast<int>(m_contents.size()) + 1; // the files and the folder "dir"
        if (written != expected || extracted != expected)
            fail("compressZipFiles " + std::to_string(written) + ", extractZipFiles " + std::to_string(extracted));
        for (const Content& c : m_contents) {
            QFile f(target + QLatin1Char('/') + c.name);
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != c.bytes)
                fail("extractZipFiles: " + c.name.toStdString() + " missing or different");
        }

        QByteArray content = m_contents[5].bytes;
        QBuffer source(&content);
        source.open(QIODevice::ReadWrite);
        KBlockMemoryStream wrapped;
        KBlockMemoryStream unwrapped;
        if (!zipStream(&source, &wrapped, m_password) || !unZipStream(&wrapped, &unwrapped, m_password) ||
            unwrapped.toByteArray() != content)
            fail("zipStream / unZipStream");
    }

    void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            fail("cannot write " + path.toStdString());
    }

    void fail(const std::string& what)
    {
        m_findings.add(m_tag.toStdString() + (m_password.isEmpty() ? " plain " : " password ") + what);
    }

    QString m_tag;
    QString m_dir;
    Findings& m_findings;
    QString m_password;
    std::vector<Content> m_contents;
};

TEST(Concurrency, ArchivesOnTheirOwnThreadsWhileTheStagingBudgetChanges)
{
    constexpr int Workers = 4;
    constexpr int Rounds = 3;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 budgetBefore = stagingMemoryBudget();
    const qint64 inUseBefore = stagingMemoryInUse();

    Findings findings;
    std::atomic<int> running{Workers};
    std::atomic<long> budgetChanges{0};
    std::thread budget([&] {
        const qint64 budgets[] = {0, 64 * 1024, 1024 * 1024, -1, 4 * 1024 * 1024};
        for (size_t i = 0; running.load() > 0; ++i) {
            setStagingMemoryBudget(budgets[i % (sizeof budgets / sizeof budgets[0])]);
            budgetChanges.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < Workers; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r) {
                const QString roundDir = dir.path() + QStringLiteral("/t%1/r%2").arg(t).arg(r);
                QDir().mkpath(roundDir);
                ArchiveRound(t, r, roundDir, findings).run();
            }
            running.fetch_sub(1);
        });
    for (std::thread& w : workers)
        w.join();
    budget.join();
    setStagingMemoryBudget(budgetBefore);

    for (const std::string& f : findings.items())
        ADD_FAILURE() << f;
    EXPECT_GT(budgetChanges.load(), Workers) << "the budget changed while the archives were busy";
    EXPECT_EQ(stagingMemoryInUse(), inUseBefore) << "every reservation came back, whatever the budget was";
}

// Entry handles handed to another thread and released there, while the archive's own thread
// keeps adding and deleting entries. The released entry was already deleted from the archive,
// so the other thread's release destroys it, and the entry unregisters from its archive there.
TEST(Concurrency, EntryHandlesReleasedOnAnotherThreadWhileTheArchiveChanges)
{
    constexpr int Entries = 3000;
    JOVZipFile archive = createZipFileSPtr(QString());
    QByteArray content("released elsewhere");

    std::mutex lock;
    std::condition_variable wake;
    std::deque<JOVZipFileEntry> handed;
    bool done = false;
    std::atomic<int> released{0};
    std::thread releaser([&] {
        for (;;) {
            JOVZipFileEntry entry;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [&] { return done || !handed.empty(); });
                if (handed.empty())
                    return;
                entry.Attach(handed.front().Detach());
                handed.pop_front();
            }
            if (entry.name().startsWith(QLatin1String("gone-")))
                released.fetch_add(1);
            // entry's reference, the last one, goes here, on this thread
        }
    });

    int kept = 0;
    for (int i = 0; i < Entries; ++i) {
        if (i % 4 == 0) { // some entries stay, so the list and the registrations keep changing
            archive.addFromBuffer(QStringLiteral("kept-%1").arg(i), content.data(), content.size());
            ++kept;
            continue;
        }
        JOVZipFileEntry entry = archive.addFromBuffer(QStringLiteral("gone-%1").arg(i), content.data(), content.size());
        archive.deleteItem(archive.count() - 1); // the list's reference goes; the handle holds the last
        {
            std::lock_guard<std::mutex> hold(lock);
            handed.emplace_back();
            handed.back().Attach(entry.Detach());
        }
        wake.notify_one();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    wake.notify_one();
    releaser.join();

    EXPECT_EQ(released.load(), Entries - kept);
    ASSERT_EQ(archive.count(), kept);
    QByteArray out;
    archive.extractToString(QStringLiteral("kept-%1").arg(Entries - 4), &out);
    EXPECT_EQ(out, content);
}

} // namespace

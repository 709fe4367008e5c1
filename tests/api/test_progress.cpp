// Progress and cancellation of the long operations: the totals are the work, the values never
// go back, the last call has everything done, every call comes on the caller's thread, with one
// entry thread and with four; a stop at 10 %, at 50 % and on the last entry leaves what a
// failure leaves (the old archive, the finished files and nothing partial, the entries before
// it), and nothing of the operation runs on after it returns. Meant for ThreadSanitizer too.
#include "fssupport.h"
#include <QtCore/QBuffer>
#include <QtCore/QThread>
#include <atomic>
#include <chrono>
#include <thread>

using namespace fssupport;
using testsupport::Outcome;
using testsupport::outcomeOf;
using testsupport::describe;

namespace {

#ifdef Q_OS_UNIX

// Files from empty to 3 MiB (entries of several 1 MiB steps, compressed or stored), 80 small
// ones among folders.
QList<MetaItem> progressTree()
{
    QList<MetaItem> items;
    qint64 t = 1100000000;
    items << MetaItem{QStringLiteral("big"), 'd', 0755, ++t, {}};
    items << MetaItem{QStringLiteral("big/text.log"), 'f', 0644, ++t, testsupport::makeBytes(3 << 20, "text", 1)};
    items << MetaItem{QStringLiteral("big/noise.bin"), 'f', 0644, ++t, testsupport::makeBytes(5 << 19, "random", 2)};
    for (int d = 0; d < 4; ++d) {
        const QString dir = QStringLiteral("d%1").arg(d);
        items << MetaItem{dir, 'd', 0755, ++t, {}};
        for (int f = 0; f < 20; ++f)
            items << MetaItem{dir + QStringLiteral("/f%1.dat").arg(f), 'f', 0644, ++t,
                              testsupport::makeBytes((f * 7919 + d * 1049) % 60000, "mixed", quint32(d * 100 + f))};
    }
    items << MetaItem{QStringLiteral("empty.txt"), 'f', 0644, ++t, {}};
    items << MetaItem{QStringLiteral("zz.bin"), 'f', 0644, ++t, testsupport::makeBytes(1 << 20, "text", 9)};
    return items;
}

qint64 contentBytes(const QList<MetaItem>& items)
{
    qint64 n = 0;
    for (const MetaItem& i : items)
        n += i.content.size();
    return n;
}

struct Call {
    JOVZipProgress state;
    std::thread::id thread;
};

// Records every call; answers false from the first call that stop() picks.
struct Recorder {
    std::vector<Call> calls;
    std::function<bool(const JOVZipProgress&)> stop; // empty: never
    std::atomic<int> count{0};
    JOVZipProgressFunction function()
    {
        return [this](const JOVZipProgress& p) {
            calls.push_back({p, std::this_thread::get_id()});
            ++count;
            return !(stop && stop(p));
        };
    }
};

enum class Op { AddFiles, ExtractFiles, ExtractContinuing, TestEntries, SaveToFile, SaveToStream, LoadFromStream,
                LoadFromFile, CompressZipFiles, ExtractZipFiles };

const char* opName(Op op)
{
    switch (op) {
    case Op::AddFiles: return "addFiles";
    case Op::ExtractFiles: return "extractFiles";
    case Op::ExtractContinuing: return "extractFilesContinuing";
    case Op::TestEntries: return "testEntries";
    case Op::SaveToFile: return "saveToFile";
    case Op::SaveToStream: return "saveToStream";
    case Op::LoadFromStream: return "loadFromStream";
    case Op::LoadFromFile: return "loadFromFile";
    case Op::CompressZipFiles: return "compressZipFiles";
    case Op::ExtractZipFiles: return "extractZipFiles";
    }
    return "?";
}

// The sample tree on disk, its archive, and what each operation's totals must be.
struct Sample {
    QTemporaryDir root;
    QString tree;
    QString archivePath;
    QList<MetaItem> items = progressTree();
    QStringList walkOrder; // the archive's entry names, as addFiles adds them
    qint64 stored = 0;     // the archive's stored bytes
    Sample() : tree(root.filePath(QStringLiteral("tree"))), archivePath(root.filePath(QStringLiteral("sample.zip")))
    {
        makeMetaTree(tree, items);
        const testsupport::EntryThreads one(1);
        JOVZipFile z = createZipFileSPtr(QString());
        z.addFiles(tree, QString(), true, QString(), 0);
        z.saveToFile(archivePath);
        for (int i = 0; i < z.count(); ++i) {
            walkOrder << z.items(i).name();
            stored += z.items(i).compressedSize64();
        }
    }
};

Sample& sample()
{
    static Sample s;
    return s;
}

struct Expected {
    qint64 bytes;
    int entries;
};

Expected expectedFor(Op op)
{
    const Sample& s = sample();
    const int entries = s.walkOrder.size();
    switch (op) {
    case Op::AddFiles:
    case Op::CompressZipFiles:
    case Op::ExtractFiles:
    case Op::ExtractContinuing:
    case Op::TestEntries:
    case Op::ExtractZipFiles:
        return {contentBytes(s.items), entries};
    case Op::SaveToFile:
    case Op::SaveToStream:
    case Op::LoadFromStream:
        return {s.stored, entries};
    case Op::LoadFromFile:
        return {0, entries}; // read in place: nothing copied
    }
    return {0, 0};
}

// What an operation leaves, to be checked after a stop.
struct OpRun {
    QTemporaryDir work;
    JOVZipFile archive;
    QString target;     // extraction's
    QString savedPath;  // a save's, holding old bytes before
    QByteArray oldBytes = QByteArrayLiteral("old archive bytes");
    QBuffer memory;
    Outcome outcome;
};

// Runs op with recorder's function as the progress callback.
void runOp(Op op, Recorder& recorder, OpRun& run)
{
    Sample& s = sample();
    run.target = run.work.filePath(QStringLiteral("out"));
    run.savedPath = run.work.filePath(QStringLiteral("saved.zip"));
    testsupport::writeFile(run.savedPath, run.oldBytes);
    const JOVZipProgressFunction f = recorder.function();
    switch (op) {
    case Op::AddFiles:
        run.archive = createZipFileSPtr(QString());
        run.archive.setProgressCallback(f);
        run.outcome = outcomeOf([&] { run.archive.addFiles(s.tree, QString(), true, QString(), 0); });
        return;
    case Op::ExtractFiles:
    case Op::ExtractContinuing:
    case Op::TestEntries:
        run.archive = loadZipFileSPtr(s.archivePath, QString());
        run.archive.setProgressCallback(f);
        run.outcome = outcomeOf([&] {
            QList<JOVException> failures;
            if (op == Op::ExtractFiles)
                run.archive.extractFiles(run.target, QString());
            else if (op == Op::ExtractContinuing)
                run.archive.extractFilesContinuing(run.target, QString(), &failures);
            else
                run.archive.testEntries(&failures);
            EXPECT_TRUE(failures.isEmpty());
        });
        return;
    case Op::SaveToFile:
    case Op::SaveToStream:
        run.archive = loadZipFileSPtr(s.archivePath, QString());
        run.archive.setProgressCallback(f);
        run.outcome = outcomeOf([&] {
            if (op == Op::SaveToFile) {
                run.archive.saveToFile(run.savedPath);
            } else {
                run.memory.open(QIODevice::ReadWrite);
                run.archive.saveToStream(&run.memory);
            }
        });
        return;
    case Op::LoadFromStream:
    case Op::LoadFromFile: {
        run.archive = createZipFileSPtr(QString());
        run.archive.setProgressCallback(f);
        run.memory.setData(testsupport::readFile(s.archivePath));
        run.memory.open(QIODevice::ReadOnly);
        run.outcome = outcomeOf([&] {
            if (op == Op::LoadFromStream)
                run.archive.loadFromStream(&run.memory);
            else
                run.archive.loadFromFile(s.archivePath);
        });
        return;
    }
    case Op::CompressZipFiles:
    case Op::ExtractZipFiles: {
        JOVException error;
        const int n = op == Op::CompressZipFiles
                          ? compressZipFiles(run.savedPath, s.tree, QString(), &error, f)
                          : extractZipFiles(s.archivePath, run.target, QString(), &error, f);
        if (n == 0) {
            run.outcome.kind = error.kind;
            run.outcome.message = error.message;
        }
        return;
    }
    }
}

using Param = std::tuple<Op, int>;

std::string paramName(const testing::TestParamInfo<Param>& info)
{
    return std::string(opName(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param)) + "threads";
}

const Op AllOps[] = {Op::AddFiles,   Op::ExtractFiles,   Op::ExtractContinuing, Op::TestEntries,
                     Op::SaveToFile, Op::SaveToStream,   Op::LoadFromStream,    Op::LoadFromFile,
                     Op::CompressZipFiles, Op::ExtractZipFiles};

class Progress : public testing::TestWithParam<Param> {};

TEST_P(Progress, TotalsAreTheWorkValuesNeverGoBackAndTheLastCallIsWhole)
{
    const Op op = std::get<0>(GetParam());
    sample(); // made first: making it sets the thread count of its own
    const testsupport::EntryThreads threads(std::get<1>(GetParam()));
    Recorder recorder;
    OpRun run;
    runOp(op, recorder, run);
    ASSERT_FALSE(run.outcome.raised()) << describe(run.outcome);
    ASSERT_FALSE(recorder.calls.empty());
    const Expected expected = expectedFor(op);
    const JOVZipProgress& last = recorder.calls.back().state;
    EXPECT_EQ(last.bytesTotal, expected.bytes);
    EXPECT_EQ(last.entriesTotal, expected.entries);
    EXPECT_EQ(last.bytesDone, last.bytesTotal);
    EXPECT_EQ(last.entriesDone, last.entriesTotal);
    qint64 bytes = 0;
    int entries = 0;
    int whole = 0;
    for (const Call& c : recorder.calls) {
        EXPECT_EQ(c.thread, std::this_thread::get_id());
        EXPECT_GE(c.state.bytesDone, bytes);
        EXPECT_GE(c.state.entriesDone, entries);
        EXPECT_LE(c.state.bytesDone, c.state.bytesTotal);
        EXPECT_LE(c.state.entriesDone, c.state.entriesTotal);
        EXPECT_EQ(c.state.bytesTotal, expected.bytes) << "the totals are known from the first call";
        bytes = c.state.bytesDone;
        entries = c.state.entriesDone;
        if (c.state.bytesDone == c.state.bytesTotal && c.state.entriesDone == c.state.entriesTotal)
            ++whole;
    }
    EXPECT_EQ(whole, 1) << "everything done is said once, last";
    // Not one call per piece: at most one per MiB and one per entry, and the last.
    EXPECT_LE(recorder.calls.size(), size_t(expected.bytes / (1 << 20) + expected.entries + 1));
    // A large entry reports inside itself: bytes move on between two calls with the same
    // entries done (with one thread; on several, when the calls fall depends on the workers).
    if (std::get<1>(GetParam()) != 1)
        return;
    bool inside = false;
    for (size_t i = 1; i < recorder.calls.size() && !inside; ++i)
        inside = recorder.calls[i].state.entriesDone == recorder.calls[i - 1].state.entriesDone &&
                 recorder.calls[i].state.bytesDone > recorder.calls[i - 1].state.bytesDone;
    EXPECT_TRUE(inside || op == Op::LoadFromFile);
}

INSTANTIATE_TEST_SUITE_P(Operations, Progress, testing::Combine(testing::ValuesIn(AllOps), testing::Values(1, 4)),
                         paramName);

// --- stopping ---------------------------------------------------------------------------

enum class StopAt { Tenth, Half, LastEntry };

using StopParam = std::tuple<Op, StopAt, int>;

std::string stopName(const testing::TestParamInfo<StopParam>& info)
{
    const StopAt at = std::get<1>(info.param);
    return std::string(opName(std::get<0>(info.param))) + "_" +
           (at == StopAt::Tenth ? "10pct" : at == StopAt::Half ? "50pct" : "lastEntry") + "_" +
           std::to_string(std::get<2>(info.param)) + "threads";
}

class ProgressStop : public testing::TestWithParam<StopParam> {};

// Every file below root is whole: the tree's own content.
void expectOnlyWholeFiles(const QString& root, int* files)
{
    *files = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    QHash<QString, QByteArray> contents;
    for (const MetaItem& i : sample().items)
        contents.insert(i.path, i.content);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        ASSERT_TRUE(contents.contains(rel)) << "left behind: " << rel.toStdString();
        EXPECT_EQ(testsupport::readFile(path), contents.value(rel)) << rel.toStdString();
        ++*files;
    }
}

TEST_P(ProgressStop, LeavesWhatAFailureLeavesAndNothingRunsOn)
{
    const Op op = std::get<0>(GetParam());
    const StopAt at = std::get<1>(GetParam());
    sample(); // made first: making it sets the thread count of its own
    const testsupport::EntryThreads threads(std::get<2>(GetParam()));
    const QString lastName = sample().walkOrder.last();
    Recorder recorder;
    recorder.stop = [&](const JOVZipProgress& p) {
        switch (at) {
        case StopAt::Tenth:
            return p.fraction() >= 0.1;
        case StopAt::Half:
            return p.fraction() >= 0.5;
        case StopAt::LastEntry:
            return p.entryName == lastName;
        }
        return false;
    };
    {
        OpRun run;
        runOp(op, recorder, run);
        const int callsAtReturn = recorder.count.load();
        EXPECT_EQ(run.outcome.kind, JOVZIP_ERROR_CANCELLED) << describe(run.outcome);
        const JOVZipProgress& last = recorder.calls.back().state;
        EXPECT_FALSE(last.bytesDone == last.bytesTotal && last.entriesDone == last.entriesTotal);

        int files = 0;
        switch (op) {
        case Op::AddFiles: {
            // The entries finished before the stop, in walk order, each whole.
            const int n = run.archive.count();
            EXPECT_LT(n, sample().walkOrder.size());
            for (int i = 0; i < n; ++i) {
                JOVZipFileEntry e = run.archive.items(i);
                EXPECT_EQ(e.name(), sample().walkOrder.at(i));
                if (!e.isDirectory()) {
                    QByteArray content;
                    run.archive.extractToString(e.name(), &content);
                    EXPECT_EQ(content, testsupport::readFile(sample().tree + QLatin1Char('/') + e.name()));
                }
            }
            break;
        }
        case Op::ExtractFiles:
        case Op::ExtractContinuing:
        case Op::ExtractZipFiles:
            expectOnlyWholeFiles(run.target, &files);
            EXPECT_LT(files, sample().walkOrder.size());
            break;
        case Op::SaveToFile:
        case Op::CompressZipFiles:
            EXPECT_EQ(testsupport::readFile(run.savedPath), run.oldBytes);
            EXPECT_EQ(QDir(run.work.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("saved.zip")});
            break;
        case Op::LoadFromStream:
        case Op::LoadFromFile:
            EXPECT_EQ(run.archive.count(), 0) << "a failed load leaves an empty archive";
            break;
        case Op::TestEntries:
        case Op::SaveToStream:
            break;
        }
        // Everything the operation started has ended: no call comes later, and the archive,
        // the folders and the files go at once (a worker still at them would show under TSan).
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(recorder.count.load(), callsAtReturn);
    }
    // The archive works on after a stop: the same operation runs to its end.
    if (op == Op::ExtractFiles || op == Op::TestEntries || op == Op::SaveToStream) {
        Recorder again;
        OpRun run;
        runOp(op, again, run);
        EXPECT_FALSE(run.outcome.raised()) << describe(run.outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ProgressStop,
                         testing::Combine(testing::ValuesIn(AllOps),
                                          testing::Values(StopAt::Tenth, StopAt::Half, StopAt::LastEntry),
                                          testing::Values(1, 4)),
                         stopName);

// cancel() from another thread stops an extraction under way on four threads; a cancel made
// while nothing runs does not stop the next operation.
TEST(ProgressCancel, FromAnotherThreadStopsTheOperationUnderWay)
{
    sample();
    const testsupport::EntryThreads threads(4);
    QTemporaryDir work;
    JOVZipFile archive = loadZipFileSPtr(sample().archivePath, QString());
    archive.cancel(); // nothing under way: forgotten
    archive.extractFiles(work.filePath(QStringLiteral("first")), QString());

    std::atomic<bool> started{false};
    archive.setProgressCallback([&](const JOVZipProgress&) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // give the other thread time
        return true;
    });
    JOVZipFile other = archive; // a handle of its own for the other thread
    std::thread canceller([&] {
        while (!started)
            std::this_thread::yield();
        other.cancel();
    });
    const Outcome o = outcomeOf([&] { archive.extractFiles(work.filePath(QStringLiteral("second")), QString()); });
    canceller.join();
    EXPECT_EQ(o.kind, JOVZIP_ERROR_CANCELLED) << describe(o);
    int files = 0;
    expectOnlyWholeFiles(work.filePath(QStringLiteral("second")), &files);
    EXPECT_LT(files, 84);
}

// Without a callback the operations still stop on cancel(): an extraction of a single large
// entry on a worker stops inside it, and leaves no partial file.
TEST(ProgressCancel, WithoutACallbackALargeEntryStopsInside)
{
    const testsupport::EntryThreads threads(2);
    QTemporaryDir work;
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry e = z.add(QStringLiteral("large.bin"));
    e->setData(testsupport::makeBytes(96 << 20, "zeros"));
    const QString target = work.filePath(QStringLiteral("out"));
    JOVZipFile other = z;
    std::thread canceller([&] {
        while (!QFileInfo::exists(target)) // made before any entry is begun
            std::this_thread::yield();
        other.cancel();
    });
    const Outcome o = outcomeOf([&] { z.extractFiles(target, QString()); });
    canceller.join();
    EXPECT_EQ(o.kind, JOVZIP_ERROR_CANCELLED) << describe(o);
    EXPECT_FALSE(QDirIterator(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories).hasNext())
        << "no partial file";
}

#endif

} // namespace

// Temporary space beyond the memory budget: a full disk fails only the entry whose bytes did not
// fit, freed space is used again, and nothing is left in the temporary folder, killed or not.
#include "spillsupport.h"
#include "testsupport.h"
#include "staging/SpillArena.h"
#include "staging/StagingBudget.h"
#include "staging/StagingDevice.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/CJOVZlib.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QTextStream>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace jovzip;

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;

std::string text(const QString& s) { return s.toStdString(); }

class SpillSpace : public testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::canListDescriptors())
            GTEST_SKIP() << "no /proc/self/fd on this system";
        saved = stagingMemoryBudget();
        setStagingMemoryBudget(0); // every staged byte goes to the temporary folder
    }
    void TearDown() override { setStagingMemoryBudget(saved); }
    qint64 saved = 0;
};

// --- a full disk ------------------------------------------------------------------------------

struct FullDiskRow {
    const char* name;
    int method;
    const char* password;
};

void PrintTo(const FullDiskRow& row, std::ostream* os) { *os << row.name; }

class SpillFullDisk : public SpillSpace, public testing::WithParamInterface<FullDiskRow> {};

struct Planned {
    quint32 seed;
    qint64 size;
};

QByteArray contentOf(const Planned& p) { return testsupport::makeBytes(p.size, "random", p.seed); }

// In the child: entries added while the temporary folder has room for about six of them. Each
// failure must be the entry's own, with the system's reason, and leave every other entry as it
// was; the caller drops the failed entry and goes on. Afterwards the limit goes and the archive is
// saved; the survivors are listed in manifest for the parent to check.
std::string addUntilFull(const FullDiskRow& row, const QString& archivePath, const QString& manifest)
{
    JOVZipFile archive = createZipFileSPtr(QString::fromLatin1(row.password));
    std::map<QString, Planned> survivors;
    int failures = 0;
    std::string problem;

    auto checkSurvivors = [&]() {
        for (const auto& s : survivors) {
            QByteArray back;
            archive.extractToString(s.first, &back);
            if (back != contentOf(s.second))
                return "entry " + text(s.first) + " changed";
        }
        return std::string();
    };
    // 1: added, 0: failed as a full disk fails; problem set otherwise.
    auto add = [&](const QString& name, Planned planned) {
        QByteArray content = contentOf(planned);
        JOVZipFileEntry entry = archive.add(name);
        static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(entry))->setMethod(row.method);
        int added = 1;
        try {
            entry.setData(content);
            survivors[name] = planned;
        } catch (const JOVException& e) {
            added = 0;
            ++failures;
            if (e.kind != JOVZIP_ERROR_STAGING_FAILED || !e.reason.contains(QStringLiteral("File too large")))
                problem = "entry " + text(name) + ": " + text(e.message) + " / " + text(e.reason);
            else if (entry.compressedSize() != 0 || entry.uncompressedSize() != 0 || entry.isEncrypted())
                problem = "entry " + text(name) + " kept content after its failure";
            archive.deleteItem(archive.indexOf(name));
        }
        if (problem.empty())
            problem = checkSurvivors();
        return added;
    };

    if (!testsupport::limitFileSize(640 * KiB))
        return "setrlimit failed";
    int added = 0;
    for (quint32 i = 0; i < 12 && problem.empty(); ++i)
        added += add(QStringLiteral("e%1").arg(i), {i, 100 * KiB});
    if (!problem.empty())
        return problem;
    if (added < 3 || failures < 3)
        return "expected some entries to fit and some to fail: " + std::to_string(added) + " fit";
    // A hole where e1 was: smaller content fits in it, larger content fails once the hole and
    // the rest of the room are used, and what is left of the hole still takes content.
    archive.deleteItem(archive.indexOf(QStringLiteral("e1")));
    survivors.erase(QStringLiteral("e1"));
    if (add(QStringLiteral("small"), {100, 60 * KiB}) != 1)
        return problem.empty() ? "small did not fit in the hole" : problem;
    if (add(QStringLiteral("big"), {101, 150 * KiB}) != 0)
        return problem.empty() ? "big fitted" : problem;
    if (!problem.empty())
        return problem;
    if (add(QStringLiteral("fits"), {102, 30 * KiB}) != 1)
        return problem.empty() ? "fits did not fit in the rest of the hole" : problem;

    if (!testsupport::liftFileSizeLimit())
        return "lifting the limit failed";
    archive.saveToFile(archivePath);
    QFile list(manifest);
    if (!list.open(QIODevice::WriteOnly))
        return "no manifest";
    QTextStream out(&list);
    for (const auto& s : survivors)
        out << s.first << ' ' << s.second.seed << ' ' << s.second.size << '\n';
    return std::string();
}

TEST_P(SpillFullDisk, EntriesFailOneByOneAndTheRestSurvive)
{
    const FullDiskRow row = GetParam();
    QTemporaryDir out; // not in the temporary folder under test
    testsupport::ScopedTmpDir tmp;
    const QString archivePath = out.filePath(QStringLiteral("a.zip"));
    const QString manifest = out.filePath(QStringLiteral("manifest"));
    ASSERT_EQ(testsupport::runInChild([&] { return addUntilFull(row, archivePath, manifest); }), "");
    EXPECT_EQ(tmp.names(), QStringList());

    QMap<QString, Planned> survivors;
    const QList<QByteArray> lines = testsupport::readFile(manifest).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3)
            survivors[QString::fromLatin1(f[0])] = {f[1].toUInt(), f[2].toLongLong()};
    }
    ASSERT_GE(survivors.size(), 5);
    JOVZipFile loaded = loadZipFileSPtr(archivePath, QString::fromLatin1(row.password));
    ASSERT_EQ(loaded.count(), survivors.size());
    for (auto it = survivors.begin(); it != survivors.end(); ++it) {
        QByteArray back;
        loaded.extractToString(it.key(), &back);
        EXPECT_EQ(back, contentOf(it.value())) << text(it.key());
    }
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (unzip.isEmpty() || row.method == 15)
        return; // Info-ZIP's unzip reads no LZMA
    QStringList arguments{QStringLiteral("-t")};
    if (*row.password)
        arguments << QStringLiteral("-P") << QString::fromLatin1(row.password);
    const testsupport::ToolResult r = testsupport::runTool(unzip, arguments << archivePath);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, SpillFullDisk,
                         testing::Values(FullDiskRow{"Deflate", 8, ""}, FullDiskRow{"DeflateProtected", 8, "pw"},
                                         FullDiskRow{"Stored", 0, ""}, FullDiskRow{"StoredProtected", 0, "pw"},
                                         FullDiskRow{"Lzma", 15, ""}),
                         [](const testing::TestParamInfo<FullDiskRow>& info) { return std::string(info.param.name); });

// Devices of one arena written in turns until the file is full: each refused write is the
// writer's alone, every byte a device was told it wrote reads back, and the space of a device
// that goes is written again without touching its neighbours.
TEST_F(SpillSpace, InterleavedDevicesAtTheLimitKeepTheirBytes)
{
    testsupport::ScopedTmpDir tmp;
    const std::string result = testsupport::runInChild([] {
        auto arena = std::make_shared<SpillArena>();
        std::vector<std::unique_ptr<SpillDevice>> devices;
        std::vector<QByteArray> models(3);
        for (int i = 0; i < 3; ++i)
            devices.push_back(std::make_unique<SpillDevice>(arena));
        auto verify = [&]() -> std::string {
            for (size_t i = 0; i < devices.size(); ++i) {
                if (!devices[i])
                    continue;
                devices[i]->seek(0);
                if (devices[i]->readAll() != models[i])
                    return "device " + std::to_string(i) + " changed";
            }
            return std::string();
        };
        // Rounds of writes of uneven sizes; returns the number of refused writes.
        auto rounds = [&](int count, quint32 seed, std::string* problem) {
            int refused = 0;
            for (int round = 0; round < count && problem->empty(); ++round)
                for (size_t i = 0; i < devices.size(); ++i) {
                    if (!devices[i])
                        continue;
                    const QByteArray chunk = testsupport::makeBytes(
                        3000 + 1000 * static_cast<qint64>(i) + round % 7 * 300, "random", seed + round * 3 + i);
                    devices[i]->seek(devices[i]->size());
                    const qint64 n = devices[i]->write(chunk);
                    if (n > 0)
                        models[i] += chunk.left(static_cast<int>(n));
                    if (n < chunk.size()) {
                        ++refused;
                        if (!devices[i]->errorString().contains(QStringLiteral("File too large")))
                            *problem = "reason: " + text(devices[i]->errorString());
                    }
                    const std::string changed = verify();
                    if (!changed.empty())
                        *problem = changed;
                }
            return refused;
        };
        if (!testsupport::limitFileSize(200 * KiB))
            return std::string("setrlimit failed");
        std::string problem;
        if (rounds(30, 1, &problem) < 10 && problem.empty())
            return std::string("the limit was never reached");
        if (!problem.empty())
            return problem;
        const qint64 freed = models[1].size();
        devices[1].reset();
        const qint64 before = models[0].size() + models[2].size();
        rounds(30, 500, &problem);
        if (!problem.empty())
            return problem;
        const qint64 gained = models[0].size() + models[2].size() - before;
        if (gained < freed)
            return "only " + std::to_string(gained) + " of " + std::to_string(freed) + " freed bytes were used again";
        // In place over existing bytes, at the limit, still works.
        const QByteArray patch(5000, 'p');
        devices[0]->seek(100);
        if (devices[0]->write(patch) != patch.size())
            return std::string("writing over existing bytes failed");
        models[0].replace(100, patch.size(), patch);
        return verify();
    });
    EXPECT_EQ(result, "");
}

// Loading an archive whose stored bytes do not fit fails with the system's reason and leaves
// nothing behind; so does the stream codec's staging.
TEST_F(SpillSpace, LoadAndCodecFailCleanlyOnAFullDisk)
{
    QTemporaryDir out; // not in the temporary folder under test
    testsupport::ScopedTmpDir tmp;
    const QString archivePath = out.filePath(QStringLiteral("a.zip"));
    {
        JOVZipFile archive = createZipFileSPtr(QString());
        for (quint32 i = 0; i < 8; ++i) {
            QByteArray content = testsupport::makeBytes(100 * KiB, "random", i);
            archive.add(QStringLiteral("e%1").arg(i)).setData(content);
        }
        archive.saveToFile(archivePath);
    }
    const std::string result = testsupport::runInChild([&] {
        if (!testsupport::limitFileSize(300 * KiB))
            return std::string("setrlimit failed");
        try {
            // From a device: loading from the file's name leaves the stored bytes there.
            QFile file(archivePath);
            if (!file.open(QIODevice::ReadOnly))
                return std::string("cannot open the archive");
            JOVZipFile loaded = loadZipFileSPtr(&file, QString());
            return std::string("loaded");
        } catch (const JOVException& e) {
            if (e.kind != JOVZIP_ERROR_STAGING_FAILED || !e.reason.contains(QStringLiteral("File too large")))
                return "load: " + text(e.message) + " / " + text(e.reason);
        }
        QByteArray big = testsupport::makeBytes(StagingThreshold + 1, "random", 3);
        QBuffer source(&big);
        source.open(QIODevice::ReadOnly);
        std::unique_ptr<QIODevice> packed(CJOVAutoCompress::compress(&source));
        if (packed)
            return std::string("the codec gave a result");
        if (!testsupport::openFilesIn(QDir::tempPath()).empty())
            return std::string("a temporary file is still open");
        return std::string();
    });
    EXPECT_EQ(result, "");
    EXPECT_EQ(tmp.names(), QStringList());
}

// --- space used again -------------------------------------------------------------------------

bool canPunchHoles(const QString& directory)
{
    QFile probe(directory + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::ReadWrite))
        return false;
    probe.write(QByteArray(64 * KiB, 'x'));
    probe.flush();
    const bool ok = ::fallocate(probe.handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 64 * KiB) == 0;
    probe.close();
    probe.remove();
    return ok;
}

struct ReuseRow {
    const char* name;
    std::function<void(JOVZipFile&)> run;
    qint64 liveBytes;  // what the live entries hold at the end, about
    qint64 maxSize;    // the file's length may not pass this
};

void PrintTo(const ReuseRow& row, std::ostream* os) { *os << row.name; }

class SpillReuse : public SpillSpace, public testing::WithParamInterface<ReuseRow> {};

QByteArray megabyte(quint32 seed) { return testsupport::makeBytes(MiB, "random", seed); }

TEST_P(SpillReuse, SpaceStaysWithinWhatLiveEntriesHold)
{
    const ReuseRow& row = GetParam();
    testsupport::ScopedTmpDir tmp;
    JOVZipFile archive = createZipFileSPtr(QString());
    row.run(archive);
    const qint64 size = testsupport::openFilesSize(tmp.path());
    const qint64 disk = testsupport::openFilesDiskBytes(tmp.path());
    EXPECT_LE(size, row.maxSize);
    // The stated bound: the live extents' blocks, and at most 4 MiB freed but not yet given back.
    if (canPunchHoles(tmp.path()))
        EXPECT_LE(disk, row.liveBytes + SpillArena::PunchSlack + 64 * KiB) << "size " << size;
    else
        EXPECT_LE(disk, row.maxSize + 64 * KiB);
    EXPECT_EQ(tmp.names(), QStringList());
}

const qint64 Slack = 16 * KiB; // deflate's few bytes over incompressible content, per entry

INSTANTIATE_TEST_SUITE_P(
    Rows, SpillReuse,
    testing::Values(
        ReuseRow{"NewContentFiftyTimes",
                 [](JOVZipFile& a) {
                     JOVZipFileEntry e = a.add(QStringLiteral("one.bin"));
                     for (quint32 i = 0; i < 50; ++i) {
                         QByteArray content = megabyte(i);
                         e.setData(content);
                     }
                 },
                 MiB + Slack, MiB + Slack},
        ReuseRow{"TwentyAddedThenDeleted",
                 [](JOVZipFile& a) {
                     for (quint32 i = 0; i < 20; ++i) {
                         QByteArray content = megabyte(i);
                         a.add(QStringLiteral("f%1").arg(i)).setData(content);
                     }
                     for (int i = 0; i < 20; ++i)
                         a.deleteItem(0);
                 },
                 0, 0},
        ReuseRow{"AllButTheLastDeleted",
                 [](JOVZipFile& a) {
                     for (quint32 i = 0; i < 20; ++i) {
                         QByteArray content = megabyte(i);
                         a.add(QStringLiteral("f%1").arg(i)).setData(content);
                     }
                     for (int i = 0; i < 19; ++i)
                         a.deleteItem(0);
                 },
                 MiB + Slack, 20 * (MiB + Slack)},
        ReuseRow{"HolesFilledAgain",
                 [](JOVZipFile& a) {
                     for (quint32 i = 0; i < 20; ++i) {
                         QByteArray content = megabyte(i);
                         a.add(QStringLiteral("f%1").arg(i)).setData(content);
                     }
                     for (int i = 0; i < 10; ++i)
                         a.deleteItem(i); // every other one
                     for (quint32 i = 0; i < 10; ++i) {
                         QByteArray content = testsupport::makeBytes(MiB / 2, "random", 100 + i);
                         a.add(QStringLiteral("g%1").arg(i)).setData(content);
                         content = testsupport::makeBytes(MiB / 2 - 100, "random", 200 + i);
                         a.add(QStringLiteral("h%1").arg(i)).setData(content);
                     }
                     ASSERT_EQ(a.count(), 30);
                     QByteArray back;
                     a.extractToString(QStringLiteral("f19"), &back);
                     ASSERT_EQ(back, megabyte(19));
                     a.extractToString(QStringLiteral("g3"), &back);
                     ASSERT_EQ(back, testsupport::makeBytes(MiB / 2, "random", 103));
                 },
                 20 * (MiB + Slack), 20 * (MiB + Slack)},
        ReuseRow{"LoadedArchiveReloaded",
                 [](JOVZipFile& a) {
                     for (quint32 i = 0; i < 5; ++i) {
                         QByteArray content = megabyte(i);
                         a.add(QStringLiteral("f%1").arg(i)).setData(content);
                     }
                     KBlockMemoryStream saved;
                     a.saveToStream(&saved);
                     for (int i = 0; i < 10; ++i) {
                         saved.seek(0);
                         a.loadFromStream(&saved); // each load replaces the entries
                     }
                     ASSERT_EQ(a.count(), 5);
                 },
                 5 * (MiB + Slack), 10 * (MiB + Slack)}),
    [](const testing::TestParamInfo<ReuseRow>& info) { return std::string(info.param.name); });

// --- a kill -----------------------------------------------------------------------------------

// A child that spills entries, and compresses with the stream codec, until it is killed: its
// temporary folder is empty afterwards.
TEST_F(SpillSpace, NothingLeftAfterAKill)
{
    testsupport::ScopedTmpDir tmp;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        try {
            JOVZipFile archive = createZipFileSPtr(QStringLiteral("pw"));
            QByteArray big = testsupport::makeBytes(StagingThreshold + 1, "text", 3);
            QBuffer source(&big);
            source.open(QIODevice::ReadOnly);
            std::unique_ptr<QIODevice> packed(CJOVAutoCompress::compress(&source));
            for (quint32 i = 0;; ++i) {
                QByteArray content = testsupport::makeBytes(200 * KiB, "random", i);
                archive.add(QStringLiteral("f%1").arg(i)).setData(content);
                if (i >= 20)
                    archive.deleteItem(0);
                if (i == 20 && ::write(fds[1], "r", 1) != 1)
                    ::_exit(2);
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(fds[1]);
    char ready = 0;
    ASSERT_EQ(::read(fds[0], &ready, 1), 1) << "the child failed before it was ready";
    ::close(fds[0]);
    ::usleep(50000); // in the middle of its work
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(tmp.names(), QStringList());
}

// Descriptors: an archive of thousands of spilled entries, and a second one loaded from it,
// hold one each.
TEST_F(SpillSpace, ThousandsOfSpilledEntriesHoldOneDescriptor)
{
    testsupport::ScopedTmpDir tmp;
    JOVZipFile archive = createZipFileSPtr(QString());
    for (int i = 0; i < 3000; ++i) {
        QByteArray content = testsupport::makeBytes(500 + i % 700, "text", static_cast<quint32>(i));
        archive.add(QStringLiteral("d%1/f%2.txt").arg(i % 10).arg(i)).setData(content);
    }
    EXPECT_EQ(testsupport::openFilesIn(tmp.path()).size(), 1u);
    KBlockMemoryStream saved;
    archive.saveToStream(&saved);
    saved.seek(0);
    JOVZipFile loaded = loadZipFileSPtr(&saved, QString());
    EXPECT_EQ(testsupport::openFilesIn(tmp.path()).size(), 2u);
    archive = JOVZipFile();
    EXPECT_EQ(testsupport::openFilesIn(tmp.path()).size(), 1u);
    QByteArray back;
    loaded.extractToString(QStringLiteral("d7/f2997.txt"), &back);
    EXPECT_EQ(back, testsupport::makeBytes(500 + 2997 % 700, "text", 2997));
}

} // namespace

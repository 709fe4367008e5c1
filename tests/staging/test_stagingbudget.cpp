// The process-wide budget for staged bytes in memory.
#include "testsupport.h"
#include "codec/DeflateChoice.h"
#include "codec/LibdeflateCodec.h"
#include "staging/SpillArena.h"
#include "staging/StagingBudget.h"
#include "staging/StagingDevice.h"
#include "staging/WholeBuffers.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <cstring>
#include <memory>

using namespace jovzip;

namespace {

class BudgetTest : public testing::Test {
protected:
    void SetUp() override { saved = stagingMemoryBudget(); }
    void TearDown() override { setStagingMemoryBudget(saved); }
    qint64 saved = 0;
};

bool isTempFile(QIODevice* d) { return dynamic_cast<SpillDevice*>(d) != nullptr; }

std::unique_ptr<QIODevice> stage(qint64 size)
{
    return std::unique_ptr<QIODevice>(StagingDevice(QStringLiteral("n"), size, QString(), true, StagingThreshold).device);
}

TEST_F(BudgetTest, SpentBudgetSendsStagingToTemporaryFilesUntilDevicesAreFreed)
{
    setStagingMemoryBudget(stagingMemoryInUse() + 1000);
    auto first = stage(600);
    EXPECT_FALSE(isTempFile(first.get()));
    auto second = stage(600);
    EXPECT_TRUE(isTempFile(second.get()));
    auto small = stage(400);
    EXPECT_FALSE(isTempFile(small.get()));
    first.reset();
    auto third = stage(600);
    EXPECT_FALSE(isTempFile(third.get()));
}

TEST_F(BudgetTest, CodecStagingWithoutTemporaryFilesIgnoresTheBudget)
{
    setStagingMemoryBudget(0);
    std::unique_ptr<QIODevice> d(StagingDevice(QStringLiteral("n"), 5000, QString(), false, StagingThreshold).device);
    EXPECT_FALSE(isTempFile(d.get()));
}

// Whole-entry buffers take budget room while they exist; where long-lived staging holds the
// room they go to a file (or, for a caller that can do without them, are not made), and never
// push the total past the limit.
TEST_F(BudgetTest, WholeEntryBuffersStayWithinTheBudget)
{
    const qint64 base = stagingMemoryInUse();
    setStagingMemoryBudget(base + 10000);
    {
        const WholeBuffers buffers(3000, 4000, WholeBuffers::Place::MemoryOrFile);
        ASSERT_TRUE(buffers.isValid());
        EXPECT_FALSE(buffers.inFile());
        EXPECT_EQ(stagingMemoryInUse(), base + 7000);
        memset(buffers.first(), 1, 3000);
        memset(buffers.second(), 2, 4000);
        const WholeBuffers without(3001, 1, WholeBuffers::Place::MemoryOnly);
        EXPECT_FALSE(without.isValid());
        // A pipeline inside another on one thread: it must not wait for the room it holds.
        const WholeBuffers nested(3000, 1000, WholeBuffers::Place::MemoryOrFile);
        ASSERT_TRUE(nested.isValid());
        EXPECT_TRUE(nested.inFile());
        EXPECT_EQ(stagingMemoryInUse(), base + 7000);
    }
    EXPECT_EQ(stagingMemoryInUse(), base);
    auto held = stage(8000); // long-lived: kept as long as its entry
    ASSERT_FALSE(isTempFile(held.get()));
    for (int i = 0; i < 2; ++i) { // the second time on the thread's kept mapping
        const WholeBuffers buffers(3000, 4000, WholeBuffers::Place::MemoryOrFile);
        ASSERT_TRUE(buffers.isValid());
        EXPECT_TRUE(buffers.inFile());
        memset(buffers.first(), 1, 3000);
        memset(buffers.second(), 2, 4000);
        EXPECT_EQ(stagingMemoryInUse(), base + 8000);
    }
    held.reset();
    EXPECT_EQ(stagingMemoryInUse(), base);
}

TEST_F(BudgetTest, ResultsAreTheSameWhereverStagingGoes)
{
    const QByteArray content = testsupport::makeBytes(300000, "mixed");
    auto build = [&](qint64 budget) {
        setStagingMemoryBudget(budget);
        srand(7); // the encryption header's filler bytes come from rand()
        JOVZipFile archive = createZipFileSPtr(QStringLiteral("pw"));
        for (int i = 0; i < 5; ++i) {
            QByteArray copy = content;
            archive.add(QStringLiteral("f%1").arg(i)).setData(copy);
        }
        KBlockMemoryStream out;
        archive.saveToStream(&out);
        out.seek(0);
        JOVZipFile again = loadZipFileSPtr(&out, QStringLiteral("pw"));
        QByteArray extracted;
        again.extractToString(QStringLiteral("f4"), &extracted);
        EXPECT_EQ(extracted, content);
        return out.toByteArray();
    };
    // The configured budget decides whether content is deflated whole (it must hold the content
    // and its output at once); where the stored bytes are staged changes nothing. The room of one
    // whole entry leaves none for the staging devices, which all go to files.
    const qint64 wholeRoom = content.size() + LibdeflateCompressor(wholeDeflateFor(6).level).bound(content.size());
    const QByteArray inMemory = build(StagingBudget::Unlimited);
    const qint64 before = stagingMemoryInUse();
    const QByteArray inFiles = build(wholeRoom);
    EXPECT_EQ(inMemory, inFiles);
    EXPECT_EQ(stagingMemoryInUse(), before); // every reservation came back
    build(wholeRoom - 1); // streamed by zlib
    build(0);
    EXPECT_EQ(stagingMemoryInUse(), before);
}

} // namespace

namespace {
int openFileCount() { return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }
} // namespace

// An archive's spilled entries share one file and its one descriptor: thousands of entries must
// not need thousands of open files (the usual limit is 1,024).
TEST_F(BudgetTest, SpilledEntriesShareOneDescriptor)
{
    if (!QDir(QStringLiteral("/proc/self/fd")).exists())
        GTEST_SKIP() << "no /proc/self/fd on this system";
    setStagingMemoryBudget(0);
    const int before = openFileCount();
    JOVZipFile archive = createZipFileSPtr(QStringLiteral("pw"));
    for (int i = 0; i < 300; ++i) {
        QByteArray data = testsupport::makeBytes(2000 + i, "text", static_cast<quint32>(i));
        archive.add(QStringLiteral("f%1.txt").arg(i)).setData(data);
    }
    EXPECT_LT(openFileCount() - before, 10);
    KBlockMemoryStream saved;
    archive.saveToStream(&saved);
    saved.seek(0);
    JOVZipFile loaded = loadZipFileSPtr(&saved, QStringLiteral("pw"));
    EXPECT_LT(openFileCount() - before, 10);
    QTemporaryDir dir;
    loaded.extractFiles(dir.path(), QString());
    EXPECT_LT(openFileCount() - before, 10);
    QByteArray back;
    loaded.extractToString(QStringLiteral("f299.txt"), &back);
    EXPECT_EQ(back, testsupport::makeBytes(2299, "text", 299));
}

// New content is staged by its own size: an entry that was loaded empty (a memory stream of
// nothing) must not keep that memory stream for large content beyond the budget.
TEST_F(BudgetTest, NewContentIsStagedByItsOwnSize)
{
    JOVZipFile empty = createZipFileSPtr(QString());
    empty.add(QStringLiteral("e.bin"));
    KBlockMemoryStream saved;
    empty.saveToStream(&saved);
    saved.seek(0);
    setStagingMemoryBudget(0);
    JOVZipFile loaded = loadZipFileSPtr(&saved, QString());
    QByteArray content = testsupport::makeBytes(300000, "random");
    const qint64 before = stagingMemoryInUse();
    JOVZipFileEntry entry = loaded.items(0);
    entry.setData(content);
    EXPECT_EQ(stagingMemoryInUse(), before);
    auto* e = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(entry));
    EXPECT_EQ(dynamic_cast<KBlockMemoryStream*>(e->storedData()), nullptr);
    QByteArray back;
    loaded.extractToString(QStringLiteral("e.bin"), &back);
    EXPECT_EQ(back, content);
}

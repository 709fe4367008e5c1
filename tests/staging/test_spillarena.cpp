// Entries' staged bytes beyond memory share one file per archive.
#include "spillsupport.h"
#include "testsupport.h"
#include "staging/SpillArena.h"
#include "staging/StagingDevice.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

using namespace jovzip;

namespace {

// Several devices written in turns, overwritten, shortened and grown, against byte arrays.
TEST(SpillArena, InterleavedDevicesMatchTheirModels)
{
    auto arena = std::make_shared<SpillArena>();
    std::vector<std::unique_ptr<SpillDevice>> devices;
    std::vector<QByteArray> models(3);
    for (int i = 0; i < 3; ++i)
        devices.push_back(std::make_unique<SpillDevice>(arena));
    quint32 x = 99;
    auto next = [&x](quint32 n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int step = 0; step < 2000; ++step) {
        const int d = static_cast<int>(next(3));
        SpillDevice& dev = *devices[static_cast<size_t>(d)];
        QByteArray& model = models[static_cast<size_t>(d)];
        const quint32 op = next(10);
        if (op < 7) {
            const qint64 at = next(static_cast<quint32>(model.size() + 200));
            const QByteArray bytes(static_cast<int>(1 + next(5000)), static_cast<char>('A' + step % 26));
            ASSERT_TRUE(dev.seek(at));
            ASSERT_EQ(dev.write(bytes), bytes.size());
            if (at > model.size())
                model.append(QByteArray(static_cast<int>(at - model.size()), '\0'));
            model.replace(static_cast<int>(at), bytes.size(), bytes);
        } else if (op < 9) {
            const qint64 n = next(static_cast<quint32>(model.size() + 3000));
            ASSERT_TRUE(truncateDevice(&dev, n));
            if (n < model.size())
                model.truncate(static_cast<int>(n));
            else
                model.append(QByteArray(static_cast<int>(n - model.size()), '\0'));
        } else {
            ASSERT_TRUE(dev.seek(0));
            ASSERT_EQ(dev.readAll(), model) << "step " << step;
        }
        ASSERT_EQ(dev.size(), model.size());
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i]->seek(0);
        EXPECT_EQ(devices[i]->readAll(), models[i]);
    }
}

// Devices made, written, shortened and destroyed at random in one arena: the space they give
// up is used again without ever mixing two devices' bytes, and the file never grows past the
// most the live devices held at one time.
TEST(SpillArena, FreedSpaceIsUsedAgainWithoutMixingDevices)
{
    if (!testsupport::canListDescriptors())
        GTEST_SKIP() << "no /proc/self/fd on this system";
    testsupport::ScopedTmpDir tmp;
    auto arena = std::make_shared<SpillArena>();
    constexpr int Slots = 6;
    std::vector<std::unique_ptr<SpillDevice>> devices(Slots);
    std::vector<QByteArray> models(Slots);
    quint32 x = 4711;
    auto next = [&x](quint32 n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    qint64 peak = 0;
    for (int step = 0; step < 3000; ++step) {
        const size_t d = next(Slots);
        QByteArray& model = models[d];
        const quint32 op = next(20);
        if (!devices[d] || op == 0) {
            devices[d] = std::make_unique<SpillDevice>(arena); // the old one, if any, goes
            model.clear();
        }
        SpillDevice& dev = *devices[d];
        if (op < 12) {
            const qint64 at = next(static_cast<quint32>(model.size() + 100));
            const QByteArray bytes = testsupport::makeBytes(1 + next(20000), "random", static_cast<quint32>(step));
            ASSERT_TRUE(dev.seek(at));
            ASSERT_EQ(dev.write(bytes), bytes.size());
            if (at > model.size())
                model.append(QByteArray(static_cast<int>(at - model.size()), '\0'));
            model.replace(static_cast<int>(at), bytes.size(), bytes);
        } else if (op < 16) {
            const qint64 n = next(static_cast<quint32>(model.size() + 1000));
            ASSERT_TRUE(truncateDevice(&dev, n));
            model = n < model.size() ? model.left(static_cast<int>(n))
                                     : model + QByteArray(static_cast<int>(n - model.size()), '\0');
        } else {
            for (size_t i = 0; i < Slots; ++i)
                if (devices[i]) {
                    devices[i]->seek(0);
                    ASSERT_EQ(devices[i]->readAll(), models[i]) << "step " << step << ", device " << i;
                }
        }
        qint64 live = 0;
        for (const QByteArray& m : models)
            live += m.size();
        peak = std::max(peak, live);
        ASSERT_LE(testsupport::openFilesSize(tmp.path()), peak) << "step " << step;
    }
    devices.clear();
    EXPECT_EQ(testsupport::openFilesSize(tmp.path()), 0) << "all space free: the file is cut to nothing";
}

// Devices of one arena used, shortened and destroyed on several threads at once (as entries
// released or compressed on other threads do): each keeps exactly its own bytes.
TEST(SpillArena, DevicesOnSeveralThreadsKeepTheirBytes)
{
    testsupport::ScopedTmpDir tmp;
    auto arena = std::make_shared<SpillArena>();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            quint32 x = 17u + static_cast<quint32>(t);
            auto next = [&x](quint32 n) {
                x = x * 1103515245u + 12345u;
                return (x >> 8) % n;
            };
            std::unique_ptr<SpillDevice> dev;
            QByteArray model;
            for (int step = 0; step < 400; ++step) {
                const quint32 op = next(10);
                if (!dev || op == 0) {
                    dev = std::make_unique<SpillDevice>(arena);
                    model.clear();
                }
                if (op < 7) {
                    const QByteArray bytes(static_cast<int>(1 + next(30000)), static_cast<char>('a' + t * 5 + step % 5));
                    dev->seek(dev->size());
                    if (dev->write(bytes) != bytes.size())
                        ++mismatches;
                    model += bytes;
                } else if (op < 9) {
                    const qint64 n = next(static_cast<quint32>(model.size() + 1));
                    truncateDevice(dev.get(), n);
                    model.truncate(static_cast<int>(n));
                }
                dev->seek(0);
                if (dev->readAll() != model)
                    ++mismatches;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// An archive whose entries left memory keeps one file, and it goes with the archive and the
// last entry a caller still holds.
TEST(SpillArena, OneFilePerArchiveRemovedWithTheLastHolder)
{
    if (!testsupport::canListDescriptors())
        GTEST_SKIP() << "no /proc/self/fd on this system";
    testsupport::ScopedTmpDir tmp;
    auto spillFiles = [&tmp] { return static_cast<int>(testsupport::openFilesIn(tmp.path()).size()); };
    const qint64 savedBudget = stagingMemoryBudget();
    setStagingMemoryBudget(0);
    const int before = spillFiles();
    JOVZipFileEntry kept;
    {
        JOVZipFile archive = createZipFileSPtr(QString());
        for (int i = 0; i < 50; ++i) {
            QByteArray data = testsupport::makeBytes(3000, "text", static_cast<quint32>(i));
            archive.add(QStringLiteral("f%1").arg(i)).setData(data);
        }
        EXPECT_EQ(spillFiles() - before, 1);
        kept = archive.items(7);
    }
    QByteArray back;
    KBlockMemoryStream out;
    kept.saveToStream(&out);
    EXPECT_EQ(out.toByteArray(), testsupport::makeBytes(3000, "text", 7));
    EXPECT_EQ(spillFiles() - before, 1);
    kept.Release();
    EXPECT_EQ(spillFiles() - before, 0);
    EXPECT_EQ(tmp.names(), QStringList());
    setStagingMemoryBudget(savedBudget);
}

} // namespace

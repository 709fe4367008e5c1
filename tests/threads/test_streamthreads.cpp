// Stream readers and writers and threads: a reader or writer belongs to its archive's unit (one
// thread at a time), may be handed to another thread with it, and may be deleted on any thread.
// Several units on several threads stream at once, sharing the staging budget and the archive
// files read in place. Meant to run under ThreadSanitizer (./run.sh tsan).
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString Password = QStringLiteral("threads");

// One unit per thread: an archive written through stream writers, saved, loaded by name and
// read back through stream readers, against the content written.
std::string roundTrip(const QString& file, int seed)
{
    std::vector<QByteArray> contents;
    for (int i = 0; i < 4; ++i)
        contents.push_back(testsupport::makeBytes((i + 1) * 900000, i % 2 ? "random" : "text", quint32(seed * 10 + i)));
    {
        JOVZipFile zip = createZipFileSPtr(seed % 2 ? Password : QString());
        zip.setEncryption(seed % 3 ? zeAes128 : zeTraditional);
        for (size_t i = 0; i < contents.size(); ++i) {
            std::unique_ptr<JOVZipEntryWriter> writer(zip.add(QString::number(i)).openWriteStream());
            for (int at = 0; at < contents[i].size(); at += 100000)
                if (writer->write(contents[i].constData() + at, qMin(100000, contents[i].size() - at)) < 0)
                    return "write: " + writer->errorString().toStdString();
            if (!writer->commit())
                return "commit: " + writer->errorString().toStdString();
        }
        zip.saveToFile(file);
    }
    JOVZipFile zip = loadZipFileSPtr(file, seed % 2 ? Password : QString());
    for (size_t i = 0; i < contents.size(); ++i) {
        std::unique_ptr<JOVZipEntryReader> reader(zip.items(int(i)).openReadStream());
        if (reader->readAll() != contents[i] || reader->hasFailed())
            return "entry " + std::to_string(i) + " read back wrong: " + reader->errorString().toStdString();
    }
    return std::string();
}

TEST(StreamThreads, UnitsOnSeveralThreadsStreamAtOnce)
{
    QTemporaryDir dir;
    std::mutex lock;
    std::vector<std::string> findings;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                std::string what;
                try {
                    what = roundTrip(dir.filePath(QStringLiteral("t%1.zip").arg(t)), t + round * 4);
                } catch (const JOVException& e) {
                    what = e.message.toStdString();
                }
                if (!what.empty()) {
                    std::lock_guard<std::mutex> guard(lock);
                    findings.push_back("thread " + std::to_string(t) + ": " + what);
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(findings.empty()) << findings.front();
}

// A reader opened on one thread, read on a second after the caller's handles are gone there,
// deleted on a third; a writer likewise, its commit on the second thread.
TEST(StreamThreads, HandedOnAndDeletedOnOtherThreads)
{
    const QByteArray content = testsupport::makeBytes(1 << 20, "mixed", 3);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.zip"));
    {
        JOVZipFile zip = createZipFileSPtr(Password);
        zip.setEncryption(zeAes256);
        QByteArray copy = content;
        zip.add(QStringLiteral("e")).setData(copy);
        zip.saveToFile(file);
    }
    JOVZipEntryReader* reader = nullptr;
    std::thread([&] {
        JOVZipFile zip = loadZipFileSPtr(file, Password);
        reader = zip.items(0).openReadStream();
    }).join();
    QByteArray back;
    std::thread([&] { back = reader->readAll(); }).join();
    EXPECT_TRUE(back == content);
    std::thread([&] { delete reader; }).join();

    JOVZipFile zip = createZipFileSPtr(Password);
    JOVZipEntryWriter* writer = nullptr;
    std::thread([&] {
        writer = zip.add(QStringLiteral("w")).openWriteStream();
        writer->write(content);
    }).join();
    bool committed = false;
    std::thread([&] { committed = writer->commit(); }).join();
    EXPECT_TRUE(committed);
    std::thread([&] { delete writer; }).join();
    QByteArray written;
    zip.extractToString(QStringLiteral("w"), &written);
    EXPECT_TRUE(written == content);
}

} // namespace

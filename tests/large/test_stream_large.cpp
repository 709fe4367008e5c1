// An entry of a gigabyte written through the stream writer and read back through the stream
// reader, deflated and under AES-256: the content the same byte for byte (by CRC-32 and size),
// and 7-Zip reads the archive. Runs under the ctest label "large" with JOVZIP_LARGE_TESTS=1.
#include "largesupport.h"
#include "testsupport.h"
#include "crypto/crc32table.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QStorageInfo>
#include <QtCore/QTemporaryDir>
#include <memory>

namespace {

constexpr qint64 Size = qint64(1) << 30;
constexpr qint64 NeededSpace = 3'000'000'000;

#define REQUIRE_LARGE() REQUIRE_LARGE_SPACE(NeededSpace)

class StreamLarge : public testing::TestWithParam<int> {};

TEST_P(StreamLarge, AGigabyteWrittenAndReadAsStreams)
{
    REQUIRE_LARGE();
    const int cipher = GetParam();
    const QString password = cipher < 0 ? QString() : QStringLiteral("large secret");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.zip"));
    // A megabyte of text and random bytes, each copy with its own first bytes.
    QByteArray block = testsupport::makeBytes(1 << 20, "mixed", 5);
    quint32 crc = 0;
    {
        JOVZipFile zip = createZipFileSPtr(password);
        if (cipher >= 0)
            zip.setEncryption(static_cast<JOVZipEncryption>(cipher));
        std::unique_ptr<JOVZipEntryWriter> writer(zip.add(QStringLiteral("big")).openWriteStream());
        for (qint64 i = 0; i < Size / block.size(); ++i) {
            memcpy(block.data(), &i, sizeof i);
            crc = jovzip::crc32Block(crc, block.constData(), size_t(block.size()));
            ASSERT_EQ(writer->write(block), block.size()) << writer->errorString().toStdString();
        }
        ASSERT_TRUE(writer->commit()) << writer->errorString().toStdString();
        zip.saveToFile(file);
    }
    JOVZipFile zip = loadZipFileSPtr(file, password);
    std::unique_ptr<JOVZipEntryReader> reader(zip.items(0).openReadStream());
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    quint32 back = 0;
    qint64 total = 0;
    qint64 n;
    while ((n = reader->read(buffer.data(), buffer.size())) > 0) {
        back = jovzip::crc32Block(back, buffer.constData(), size_t(n));
        total += n;
    }
    EXPECT_EQ(n, 0) << reader->errorString().toStdString();
    EXPECT_EQ(total, Size);
    EXPECT_EQ(back, crc);

    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        return;
    const testsupport::ToolResult r =
        testsupport::runTool(sevenZip, {QStringLiteral("t"), QStringLiteral("-p") + password, file}, QString(),
                             QByteArray(), 20 * 60 * 1000);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ciphers, StreamLarge, testing::Values(-1, int(zeAes256)),
                         [](const testing::TestParamInfo<int>& i) { return std::string(i.param < 0 ? "Plain" : "Aes256"); });

} // namespace

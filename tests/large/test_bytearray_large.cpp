// Content past 2 GiB through the QByteArray forms of the interface, which the two builds treat
// differently on purpose: a Qt 5 QByteArray holds at most 2 GiB less 64 bytes, so there
// extractToString refuses such an entry before decoding it, while data() (a device) gives it
// whole; the Qt 6 build takes it into and out of a QByteArray as well (setData, extractToString).
// About 2.4 GB of memory and half a minute: under the ctest label "large" (largesupport.h).
#include "largesupport.h"
#include "testsupport.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzip.h>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstring>
#include <memory>

namespace {

constexpr bool Qt6 = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0);
constexpr qint64 BigSize = (qint64(2) << 30) + (1 << 20) + 3; // past 2 GiB, and not by whole blocks
constexpr qint64 NeededMemory = qint64(4) << 30;
constexpr qint64 NeededSpace = qint64(256) << 20;

qint64 availableMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine()) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The archive itself is small: the pattern compresses well.
#define REQUIRE_LARGE()                                                                              \
    do {                                                                                             \
        REQUIRE_LARGE_SPACE(NeededSpace);                                                            \
        const qint64 memory = availableMemory();                                                     \
        if (memory >= 0 && memory < NeededMemory)                                                    \
            GTEST_SKIP() << "needs " << NeededMemory << " bytes of memory available, has " << memory; \
    } while (0)

// The byte at position i of the content: a period of 251 bytes, which no power of two divides,
// so a block put at the wrong place shows.
inline char patternAt(qint64 i) { return static_cast<char>((i % 251) * 7 + (i >> 24)); }

void fillPattern(char* data, qint64 from, qint64 n)
{
    for (qint64 i = 0; i < n; ++i)
        data[i] = patternAt(from + i);
}

// size bytes of the pattern, read at any position.
class PatternDevice : public QIODevice {
public:
    explicit PatternDevice(qint64 size) : m_size(size) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMax<qint64>(0, qMin(maxSize, m_size - pos()));
        fillPattern(data, pos(), n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_size;
};

// The first position where data (count bytes from position from) leaves the pattern, or -1.
qint64 firstDifference(const char* data, qint64 from, qint64 count)
{
    std::unique_ptr<char[]> expected(new char[1 << 20]);
    for (qint64 done = 0; done < count;) {
        const qint64 n = qMin<qint64>(1 << 20, count - done);
        fillPattern(expected.get(), from + done, n);
        if (std::memcmp(expected.get(), data + done, size_t(n)) != 0) {
            for (qint64 i = 0; i < n; ++i)
                if (expected[size_t(i)] != data[done + i])
                    return from + done + i;
        }
        done += n;
    }
    return -1;
}

// Reads the whole device, comparing with the pattern; the position of the first difference, or
// -1 when it holds exactly size bytes of it.
qint64 deviceDifference(QIODevice* device, qint64 size)
{
    std::unique_ptr<char[]> block(new char[1 << 20]);
    qint64 at = 0;
    qint64 n;
    while ((n = device->read(block.get(), 1 << 20)) > 0) {
        const qint64 d = firstDifference(block.get(), at, n);
        if (d >= 0)
            return d;
        at += n;
    }
    return at == size ? -1 : at;
}

} // namespace

TEST(LargeByteArray, ContentPastTwoGiB)
{
    REQUIRE_LARGE();
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("big.zip"));
    {
        JOVZipFile zip = createZipFileSPtr(QString());
        PatternDevice source(BigSize);
        JOVZipFileEntry streamed = zip.add(QStringLiteral("streamed.bin"));
        streamed.loadFromStream(&source);
        if (Qt6) { // a QByteArray this large exists only on Qt 6
            QByteArray content(BigSize, Qt::Uninitialized);
            fillPattern(content.data(), 0, BigSize);
            JOVZipFileEntry fromArray = zip.add(QStringLiteral("array.bin"));
            fromArray.setData(content);
        }
        zip.saveToFile(archive);
    }

    JOVZipFile loaded = loadZipFileSPtr(archive, QString());
    ASSERT_EQ(loaded.count(), Qt6 ? 2 : 1);
    for (int i = 0; i < loaded.count(); ++i) {
        JOVZipFileEntry entry = loaded.items(i);
        SCOPED_TRACE(entry.name().toStdString());
        ASSERT_EQ(entry.uncompressedSize64(), BigSize);
        // data(): a device, so the whole content on either Qt.
        std::unique_ptr<QIODevice> data(entry.data());
        ASSERT_EQ(data->size(), BigSize);
        EXPECT_EQ(deviceDifference(data.get(), BigSize), -1);
        data.reset();

        QByteArray out("stale");
        const testsupport::Outcome o = testsupport::outcomeOf([&] { loaded.extractToString(entry.name(), &out); });
        if (Qt6) {
            ASSERT_FALSE(o.raised()) << testsupport::describe(o);
            ASSERT_EQ(out.size(), BigSize);
            EXPECT_EQ(firstDifference(out.constData(), 0, BigSize), -1);
        } else {
            EXPECT_EQ(o.kind, JOVZIP_ERROR_VALUE_TOO_LARGE) << testsupport::describe(o);
            EXPECT_TRUE(out.isEmpty());
        }
    }
}

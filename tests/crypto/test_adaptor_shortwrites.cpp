// The encrypting adaptor over inner devices that take fewer bytes than offered, or fail part-way:
// whatever reached the device decrypts, and writing on after a short write still gives a stream
// that decrypts as a whole.
#include "testsupport.h"
#include <jovzip/JOVZipDecryptStream.h>
#include <jovzip/JOVZipEncryptStream.h>
#include "crypto/JOVZipEncryptStream_p.h"
#include <QtCore/QBuffer>
#include <climits>

namespace {

constexpr long Check = 0x5A6B7C8D;
const QString Password = QStringLiteral("short writes");

// Keeps what it takes in bytes; takes at most perWrite bytes a call, and no more than capacity
// in all: a write that finds no room left fails (-1), as on a full disk.
class ScarceDevice : public QIODevice {
public:
    ScarceDevice(qint64 perWrite, qint64 capacity) : perWrite(perWrite), capacity(capacity)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray bytes;
    qint64 perWrite;
    qint64 capacity;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        const qint64 room = capacity - bytes.size();
        if (room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = std::min({len, perWrite, room});
        bytes.append(data, static_cast<int>(n));
        return n;
    }
};

class EncryptStreamProbe : public JOVZipEncryptStream {
public:
    using JOVZipEncryptStream::JOVZipEncryptStream;
    int scratchCapacity() const { return d_func()->scratchCapacity; }
};

// Writes data the way a caller does: what was not taken is offered again, until an error.
qint64 writeAll(QIODevice& device, const QByteArray& data, qint64 from = 0)
{
    qint64 done = from;
    while (done < data.size()) {
        const qint64 r = device.write(data.constData() + done, data.size() - done);
        if (r <= 0)
            break;
        done += r;
    }
    return done;
}

QByteArray decrypt(QByteArray stored)
{
    QBuffer inner(&stored);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream dec(&inner, Check, Password);
    if (!dec.isValid())
        return QByteArray("<header does not verify>");
    return dec.readAll();
}

struct ShortRow {
    const char* name;
    qint64 perWrite;
};

const ShortRow shortRows[] = {
    {"OneByte", 1},
    {"FiveBytes", 5},        // the header arrives in three writes
    {"LessThanAPiece", 40000},
    {"JustUnderAPiece", 65535},
    {"JustOverAPiece", 65537},
    {"Generous", 1 << 20},
};

class ShortWrites : public ::testing::TestWithParam<ShortRow> {};

TEST_P(ShortWrites, OfferedAgainTheStreamDecryptsWhole)
{
    const ShortRow row = GetParam();
    // Smaller content for the byte-by-byte devices: every write is a call.
    const QByteArray plain = testsupport::makeBytes(row.perWrite < 100 ? 20000 : 300 * 1024 + 7, "mixed", 9);
    ScarceDevice inner(row.perWrite, LLONG_MAX);
    EncryptStreamProbe enc(&inner, Check, Password);
    ASSERT_EQ(inner.bytes.size(), 12) << "the header reaches the device however little it takes at a time";

    EXPECT_EQ(writeAll(enc, plain), plain.size());
    EXPECT_EQ(inner.bytes.size(), 12 + plain.size());
    EXPECT_EQ(decrypt(inner.bytes), plain);
    EXPECT_LE(enc.scratchCapacity(), 64 * 1024) << "the scratch stays bounded whatever the write's size";
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortWrites, ::testing::ValuesIn(shortRows),
                         [](const testing::TestParamInfo<ShortRow>& info) { return std::string(info.param.name); });

struct FullRow {
    const char* name;
    qint64 perWrite;
    qint64 capacity; // header included
};

const FullRow fullRows[] = {
    {"InTheHeader", 1 << 20, 7},
    {"RightAfterTheHeader", 1 << 20, 12},
    {"InTheFirstPiece", 1 << 20, 1000},
    {"AtAPieceBoundary", 1 << 20, 12 + 64 * 1024},
    {"InALaterPiece", 1 << 20, 200 * 1024 + 3},
    {"ShortWritesThenFull", 3000, 100 * 1024 + 1},
};

class FullDevice : public ::testing::TestWithParam<FullRow> {};

// The device fills up: the bytes it took decrypt to the start of the content. Then space comes
// back and the caller offers the rest again: the whole stream decrypts.
TEST_P(FullDevice, WhatArrivedDecryptsAndWritingOnContinuesTheStream)
{
    const FullRow row = GetParam();
    const QByteArray plain = testsupport::makeBytes(400 * 1024, "text", 4);
    ScarceDevice inner(row.perWrite, row.capacity);
    EncryptStreamProbe enc(&inner, Check, Password);
    const qint64 headerBytes = std::min<qint64>(12, row.capacity);
    ASSERT_EQ(inner.bytes.size(), headerBytes);

    const qint64 taken = writeAll(enc, plain);
    const qint64 expected = std::max<qint64>(0, row.capacity - 12);
    ASSERT_EQ(taken, expected);
    EXPECT_EQ(enc.write(plain.constData() + taken, 10), -1) << "the full device keeps failing";
    EXPECT_EQ(enc.errorString(), QStringLiteral("No space left on device"));
    if (headerBytes < 12)
        return; // without its header the stream cannot be read; nothing more to continue
    EXPECT_EQ(decrypt(inner.bytes), plain.left(static_cast<int>(taken)));

    inner.capacity = LLONG_MAX;
    EXPECT_EQ(writeAll(enc, plain, taken), plain.size());
    EXPECT_EQ(decrypt(inner.bytes), plain);
    EXPECT_LE(enc.scratchCapacity(), 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Rows, FullDevice, ::testing::ValuesIn(fullRows),
                         [](const testing::TestParamInfo<FullRow>& info) { return std::string(info.param.name); });

} // namespace

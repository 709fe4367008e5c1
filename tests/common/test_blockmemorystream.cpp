/*
 * Checks KBlockMemoryStream as a QIODevice: content is written, resized, reloaded or reopened and
 * then compared with bytes kept in a QByteArray. The fixed cases place offsets and lengths around
 * BlockSize, so that the joints between blocks are crossed. FailingSource stands in for a device
 * that breaks part-way through a load. The closing test runs a repeatable random sequence on a
 * stream and a QByteArray side by side, and each operation has to reach both for the comparison to
 * mean anything.
 */
#include <jovcommon/KBlockMemoryStream.h>
#include "testsupport.h"
#include <QtCore/QBuffer>

namespace {

// Sizes are given relative to the block size, so the boundary cases stay on the boundaries if it
// changes.
constexpr qint64 B = KBlockMemoryStream::BlockSize;

// A device whose reads fail after a number of good bytes.
class FailingSource : public QIODevice {
public:
    explicit FailingSource(qint64 goodBytes) : m_left(goodBytes) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    // Hands out at most the bytes left, so the last good read may be short; the error comes on the
    // call after it. With 5 bytes left, a request for 100 returns 5 and the next one returns -1.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_left <= 0)
            return -1;
        const qint64 n = qMin(maxSize, m_left);
        memset(data, 'g', static_cast<size_t>(n));
        m_left -= n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_left;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A read reaching past
// the end yields fewer than n bytes.
QByteArray readAt(KBlockMemoryStream& s, qint64 pos, qint64 n)
{
    EXPECT_TRUE(s.seek(pos));
    return s.read(n);
}

TEST(BlockMemoryStream, ConstructorOpensInModeEmptyAtZero)
{
    KBlockMemoryStream rw;
    EXPECT_EQ(rw.openMode() & QIODevice::ReadWrite, QIODevice::ReadWrite);
    EXPECT_EQ(rw.size(), 0);
    EXPECT_EQ(rw.pos(), 0);
    EXPECT_FALSE(rw.isSequential());

    KBlockMemoryStream ro(QIODevice::ReadOnly);
    EXPECT_TRUE(ro.isReadable());
    EXPECT_FALSE(ro.isWritable());

    KBlockMemoryStream closed(QIODevice::NotOpen);
    EXPECT_FALSE(closed.isOpen());
}

// Writes and reads that straddle block boundaries, checked against a QByteArray model.
TEST(BlockMemoryStream, RandomAccessAcrossBlockBoundaries)
{
    // Serves for the reads below as well as the writes.
    struct Write {
        qint64 at;
        qint64 length;
    };
    const Write writes[] = {
        {0, 2 * B + 5},  // spans three blocks
        {B - 3, 10},     // across the first boundary
        {2 * B - 1, 1},  // last byte of a block
        {2 * B, 1},      // first byte of the next
        {B + 100, B},    // a whole block's worth, unaligned
        {2 * B + 5, 7},  // appends exactly at the end
    };
    KBlockMemoryStream s;
    QByteArray model;
    quint32 seed = 1;
    for (const Write& w : writes) {
        // Each write gets its own seed, so bytes landing in the wrong place or left from an
        // earlier write show up as a difference.
        const QByteArray bytes = testsupport::makeBytes(w.length, "random", seed++);
        ASSERT_TRUE(s.seek(w.at));
        ASSERT_EQ(s.write(bytes), w.length);
        EXPECT_EQ(s.pos(), w.at + w.length);
        // The bytes that resize() adds to a QByteArray are undefined. That does no harm here, as
        // no write in the table starts beyond the current end and replace() fills the new ones at
        // once.
        if (model.size() < w.at + w.length)
            model.resize(static_cast<int>(w.at + w.length));
        model.replace(static_cast<int>(w.at), static_cast<int>(w.length), bytes);
    }
    ASSERT_EQ(s.size(), model.size());
    EXPECT_EQ(s.toByteArray(), model);

    // The stream now ends at 2 * B + 100. The read of 100 bytes at 2 * B + 3 therefore returns 97,
    // the one of 4 * B returns the whole content, and the one at size() returns nothing.
    // QByteArray::mid() shortens its result in the same way.
    const Write reads[] = {{0, 1}, {B - 1, 2}, {B - 5, B + 10}, {2 * B + 3, 100}, {0, 4 * B}, {s.size(), 10}};
    for (const Write& r : reads) {
        const QByteArray expected = model.mid(static_cast<int>(r.at), static_cast<int>(r.length));
        EXPECT_EQ(readAt(s, r.at, r.length), expected) << "read at " << r.at << " length " << r.length;
    }
}

TEST(BlockMemoryStream, WritePastEndZeroFillsGap)
{
    KBlockMemoryStream s;
    ASSERT_TRUE(s.seek(B + 100));
    EXPECT_EQ(s.size(), 0); // seeking alone does not grow it
    ASSERT_EQ(s.write("xyz", 3), 3);
    // The gap of B + 100 bytes counts towards the size, together with the 3 written.
    ASSERT_EQ(s.size(), B + 103);
    const QByteArray all = s.toByteArray();
    EXPECT_EQ(all.left(B + 100), QByteArray(B + 100, '\0'));
    EXPECT_EQ(all.mid(B + 100), QByteArray("xyz"));
}

// Shrinking and growing again must not bring back the bytes that were cut off.
TEST(BlockMemoryStream, ResizeShrinkThenGrowGivesZeros)
{
    KBlockMemoryStream s;
    // A fill other than zero, so that any byte surviving the shrink is visible after the growth.
    ASSERT_EQ(s.write(QByteArray(2 * B + 10, 'a')), 2 * B + 10);
    ASSERT_TRUE(s.resize(10));
    EXPECT_EQ(s.size(), 10);
    EXPECT_EQ(s.pos(), 10); // clamped
    ASSERT_TRUE(s.resize(B + 20));
    const QByteArray all = s.toByteArray();
    EXPECT_EQ(all.left(10), QByteArray(10, 'a'));
    EXPECT_EQ(all.mid(10), QByteArray(B + 10, '\0'));

    // The same through a write past the end after a shrink.
    ASSERT_TRUE(s.resize(5));
    // Bytes 5 to 9 held 'a' until the last shrink, so they are the ones that would reappear if the
    // gap were not cleared. The result is 21 bytes: 5 kept, 15 zeros and the 'z' at position 20.
    ASSERT_TRUE(s.seek(20));
    ASSERT_EQ(s.write("z", 1), 1);
    EXPECT_EQ(s.toByteArray(), QByteArray(5, 'a') + QByteArray(15, '\0') + "z");
    EXPECT_FALSE(s.resize(-1));
}

TEST(BlockMemoryStream, CloseAndReopenKeepContent)
{
    KBlockMemoryStream s;
    const QByteArray bytes = testsupport::makeBytes(B + 3, "mixed");
    ASSERT_EQ(s.write(bytes), bytes.size());
    s.close();
    // Closing ends access but not the content; size() still answers while the stream is closed.
    EXPECT_EQ(s.size(), bytes.size());
    // Writing left the position at the end; opening again has to put it back to 0, or readAll()
    // would return nothing.
    ASSERT_TRUE(s.open(QIODevice::ReadWrite));
    EXPECT_EQ(s.pos(), 0);
    EXPECT_EQ(s.readAll(), bytes);
    s.close();
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    EXPECT_EQ(s.read(4), bytes.left(4));
}

TEST(BlockMemoryStream, ClearDataEmptiesAndRewinds)
{
    KBlockMemoryStream s;
    s.write(QByteArray(100, 'q'));
    s.clearData();
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.pos(), 0);
    EXPECT_TRUE(s.readAll().isEmpty());
}

TEST(BlockMemoryStream, LoadFromStream)
{
    struct Row {
        const char* name;
        qint64 sourceSize;
        qint64 sourcePos;
        qint64 length;
        qint64 expectLoaded;
    };
    // A length of -1 means everything from the source's current position to its end; a length
    // larger than what is left loads just what is there.
    const Row rows[] = {
        {"all from mid-way", 3 * B + 17, 1000, -1, 3 * B + 17 - 1000},
        {"a length across blocks", 3 * B + 17, 5, B + 1, B + 1},
        {"length beyond the end", 100, 0, 500, 100},
        {"zero length", 100, 0, 0, 0},
        {"empty source", 0, 0, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray sourceBytes = testsupport::makeBytes(r.sourceSize, "random", 7);
        QBuffer source(&sourceBytes);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        ASSERT_TRUE(source.seek(r.sourcePos));

        KBlockMemoryStream s;
        // Must vanish in each row, also where nothing is loaded: the two rows expecting 0 bytes
        // still end with an empty stream.
        s.write("old content that must go");
        EXPECT_EQ(s.loadFromStream(&source, r.length), r.expectLoaded);
        EXPECT_EQ(s.size(), r.expectLoaded);
        EXPECT_EQ(s.pos(), 0);
        // The source is left directly behind the last byte taken, so a caller can go on reading
        // from it. In the second row that is 5 + B + 1 = B + 6.
        EXPECT_EQ(source.pos(), r.sourcePos + r.expectLoaded);
        EXPECT_EQ(s.readAll(), sourceBytes.mid(static_cast<int>(r.sourcePos), static_cast<int>(r.expectLoaded)));
    }
}

TEST(BlockMemoryStream, LoadFromFailingSourceReportsAndEmpties)
{
    KBlockMemoryStream s;
    s.write("old");
    // Fills one block and starts a second before the error, so part of the load has already
    // succeeded when it fails.
    FailingSource source(B + 5);
    EXPECT_EQ(s.loadFromStream(&source, -1), -1);
    // Neither the old content nor the B + 5 good bytes remain after a failed load.
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.loadFromStream(nullptr, -1), -1);
}

TEST(BlockMemoryStream, TruncateOnOpenDropsContent)
{
    KBlockMemoryStream s;
    s.write("abc");
    s.close();
    // Without Truncate the content would survive the reopening, as CloseAndReopenKeepContent
    // shows.
    ASSERT_TRUE(s.open(QIODevice::ReadWrite | QIODevice::Truncate));
    EXPECT_EQ(s.size(), 0);
}

} // namespace

// Random writes, seeks past the end, shrinks and reloads against a QByteArray model: the
// last block's growing allocation must never lose or leak bytes.
TEST(KBlockMemoryStreamModel, RandomOperationsMatchAByteArray)
{
    KBlockMemoryStream s;
    QByteArray model;
    quint32 x = 12345;
    // A linear congruential generator with a fixed start, so a failing step can be reproduced. The
    // low 8 bits are dropped because they repeat after short periods in such a generator. The
    // result lies in 0 to n - 1, and n must not be 0.
    auto next = [&x](quint32 n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int step = 0; step < 3000; ++step) {
        const quint32 op = next(10);
        if (op < 6) {
            // Reaches up to 299 bytes past the end, so some writes leave a gap. The 300 also keeps
            // the argument of next() above zero when the model is empty.
            const qint64 at = next(static_cast<quint32>(model.size() + 300));
            const QByteArray bytes(static_cast<int>(next(op == 0 ? 70000 : 600)), static_cast<char>('a' + step % 26));
            s.seek(at);
            ASSERT_EQ(s.write(bytes), bytes.size());
            // An empty write past the end must not grow the stream, so the model gets no gap
            // either.
            if (bytes.isEmpty())
                continue;
            if (at > model.size())
                model.append(QByteArray(static_cast<int>(at - model.size()), '\0'));
            // Where the bytes run past the end, replace() removes what is there and inserts them
            // all, so the model grows: 10 bytes at position 95 of 100 give 105.
            model.replace(static_cast<int>(at), bytes.size(), bytes);
        } else if (op < 8) {
            // Any size from 0 to 999 bytes above the current one, so most resizes of a large
            // stream shrink it.
            const qint64 n = next(static_cast<quint32>(model.size() + 1000));
            ASSERT_TRUE(s.resize(n));
            if (n < model.size())
                model.truncate(static_cast<int>(n));
            else
                model.append(QByteArray(static_cast<int>(n - model.size()), '\0'));
        } else if (op == 8) {
            // Loads the stream with the content it should already have, so the model stays as it
            // is while the stream is filled anew.
            QByteArray copy = model;
            QBuffer source(&copy);
            source.open(QIODevice::ReadOnly);
            ASSERT_EQ(s.loadFromStream(&source, -1), model.size());
        } else {
            // The content is compared in about one step of ten, the size after each step except an
            // empty write.
            ASSERT_EQ(s.toByteArray(), model) << "step " << step;
        }
        ASSERT_EQ(s.size(), model.size());
    }
    EXPECT_EQ(s.toByteArray(), model);
}

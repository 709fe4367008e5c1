// KBlockMemoryStream when memory runs out part-way through a growth: the stream stays exactly
// as it was, and the next growth works (it once wrote before its block).
#include <jovcommon/KBlockMemoryStream.h>
#include "testsupport.h"
#include <climits>
#include <new>

namespace {

constexpr qint64 B = KBlockMemoryStream::BlockSize;

// Its block allocations fail from a chosen one on.
class ScarceMemoryStream : public KBlockMemoryStream {
public:
    int allocations = 0;
    int failFrom = INT_MAX; // the first allocation number that fails

protected:
    std::unique_ptr<char[]> newBlock(qint64 capacity) override
    {
        if (++allocations >= failFrom)
            throw std::bad_alloc();
        return KBlockMemoryStream::newBlock(capacity);
    }
};

enum class Growth { Write, WritePastEnd, Resize };

struct GrowthRow {
    const char* name;
    qint64 initial;  // content written first
    qint64 shrinkTo; // then resized down to this (-1: not)
    qint64 target;   // the size the failing growth aims at
    Growth how;
};

// Each growth is tried with its 1st, 2nd, ... allocation failing, up to one that succeeds.
const GrowthRow growthRows[] = {
    {"EmptyToThreeBlocks", 0, -1, 2 * B + 100, Growth::Write},
    {"SmallLastBlockToSeveralBlocks", 100, -1, 3 * B + 5, Growth::Write},
    {"WithinTheLastBlock", 100, -1, 5000, Growth::Write},
    {"FullBlockToTwo", B, -1, 2 * B, Growth::Write},
    {"PastTheEndAfterAGap", 300, -1, 4 * B, Growth::WritePastEnd},
    {"AfterShrinkingAcrossBlocks", 3 * B, B + B / 2, 5 * B + 1, Growth::Write},
    {"AfterShrinkingWithinABlock", 2 * B + 2000, 2 * B + 10, 2 * B + 9000, Growth::Resize},
    {"ResizeManyBlocks", 10, -1, 6 * B, Growth::Resize},
};

void modelWrite(QByteArray& model, qint64 at, const QByteArray& bytes)
{
    if (model.size() < at + bytes.size())
        model.append(QByteArray(static_cast<int>(at + bytes.size() - model.size()), '\0'));
    model.replace(static_cast<int>(at), bytes.size(), bytes);
}

// The row's growth on the stream, and on the model when the stream took it.
bool grow(KBlockMemoryStream& s, QByteArray& model, const GrowthRow& row, const QByteArray& tail)
{
    if (row.how == Growth::Resize) {
        if (!s.resize(row.target))
            return false;
        model.append(QByteArray(static_cast<int>(row.target - model.size()), '\0'));
        return true;
    }
    const qint64 at = row.how == Growth::WritePastEnd ? row.target : row.target - tail.size();
    if (!s.seek(at) || s.write(tail) != tail.size())
        return false;
    modelWrite(model, at, tail);
    return true;
}

class BlockMemoryGrowthFailure : public ::testing::TestWithParam<GrowthRow> {};

TEST_P(BlockMemoryGrowthFailure, LeavesTheStreamAsItWasAndTheNextGrowthWorks)
{
    const GrowthRow row = GetParam();
    const QByteArray tail = testsupport::makeBytes(64, "random", 7);
    bool succeeded = false;
    for (int failAt = 1; !succeeded && failAt < 20; ++failAt) {
        SCOPED_TRACE(failAt);
        ScarceMemoryStream s;
        QByteArray model = testsupport::makeBytes(row.initial, "mixed", 3);
        ASSERT_EQ(s.write(model), model.size());
        if (row.shrinkTo >= 0) {
            ASSERT_TRUE(s.resize(row.shrinkTo));
            model.truncate(static_cast<int>(row.shrinkTo));
        }

        s.failFrom = s.allocations + failAt;
        succeeded = grow(s, model, row, tail);
        s.failFrom = INT_MAX;
        if (!succeeded) {
            EXPECT_EQ(s.errorString(), QStringLiteral("Out of memory"));
            ASSERT_EQ(s.size(), model.size()) << "a failed growth changed the size";
            EXPECT_EQ(s.toByteArray(), model) << "a failed growth changed the content";
            // The growth that once wrote before its block: the same again, now with memory.
            ASSERT_TRUE(grow(s, model, row, tail));
        }
        ASSERT_EQ(s.size(), model.size());
        EXPECT_EQ(s.toByteArray(), model);
        // And further on, as a later write would.
        modelWrite(model, s.size() + B / 3, tail);
        ASSERT_TRUE(s.seek(s.size() + B / 3));
        ASSERT_EQ(s.write(tail), tail.size());
        EXPECT_EQ(s.toByteArray(), model);
    }
    EXPECT_TRUE(succeeded) << "the growth never got the allocations it needs";
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockMemoryGrowthFailure, ::testing::ValuesIn(growthRows),
                         [](const testing::TestParamInfo<GrowthRow>& info) { return std::string(info.param.name); });

// A write that fails for memory returns -1 and leaves the position where it was.
TEST(BlockMemoryGrowthFailure, FailedWriteReportsAndKeepsThePosition)
{
    ScarceMemoryStream s;
    ASSERT_EQ(s.write(QByteArray(1000, 'a')), 1000);
    s.failFrom = s.allocations + 1;
    EXPECT_EQ(s.write(QByteArray(static_cast<int>(B), 'b')), -1);
    EXPECT_EQ(s.pos(), 1000);
    EXPECT_EQ(s.size(), 1000);
    EXPECT_EQ(s.errorString(), QStringLiteral("Out of memory"));
}

// Trimming the last block after a load is only an economy: without memory for it the content
// is still all there.
TEST(BlockMemoryGrowthFailure, LoadKeepsItsContentWhenTheFinalTrimFails)
{
    const QByteArray content = testsupport::makeBytes(B + 300, "mixed", 5);
    KBlockMemoryStream source;
    source.write(content);
    source.seek(0);
    ScarceMemoryStream s;
    s.failFrom = 3; // two full blocks for the load, then the trim fails
    EXPECT_EQ(s.loadFromStream(&source), content.size());
    EXPECT_EQ(s.toByteArray(), content);
    EXPECT_EQ(s.pos(), 0);
}

} // namespace

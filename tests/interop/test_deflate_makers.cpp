// Deflate data from each maker JOVZip uses (libdeflate or ISA-L for small entries, zlib for the
// rest, at the levels the whole-entry compressors stand in for zlib's) read by the partner tools and by JOVZip's own
// inflate paths (libdeflate whole for small entries, ISA-L streaming above). Each archive holds
// an entry below the whole-entry limit, one just below it and one just above.
#include "interop_support.h"
#include "codec/DeflateChoice.h"
#include "codec/WholeDeflater.h"
#include "codec/ZlibStream.h"
#include "rawzip.h"
#include <jovcommon/KBlockMemoryStream.h>

using namespace interop;
using jovzip::LibdeflateWholeEntryLimit;

namespace {

enum class Maker { JOVZip, WholeStandIn, Zlib };

struct MakerRow {
    const char* name;
    Maker maker;
    int zlibLevel; // whole-entry rows take the compressor that stands in at that level
};

const MakerRow kMakers[] = {
    {"jovzip", Maker::JOVZip, 6},
    {"isal_for_level1", Maker::WholeStandIn, 1},
    {"libdeflate_for_level6", Maker::WholeStandIn, 6},
    {"libdeflate_for_level9", Maker::WholeStandIn, 9},
    {"zlib1", Maker::Zlib, 1},
    {"zlib6", Maker::Zlib, 6},
    {"zlib9", Maker::Zlib, 9},
};

void PrintTo(const MakerRow& row, std::ostream* os) { *os << row.name; }

Tree contentTree()
{
    Tree t;
    t.files.insert(QStringLiteral("small.txt"), testsupport::makeBytes(30000, "text", 21));
    t.files.insert(QStringLiteral("below_limit.bin"), testsupport::makeBytes(LibdeflateWholeEntryLimit - 1, "mixed", 22));
    t.files.insert(QStringLiteral("above_limit.bin"), testsupport::makeBytes(LibdeflateWholeEntryLimit + 1, "mixed", 23));
    return t;
}

QByteArray deflated(const QByteArray& content, const MakerRow& row)
{
    if (row.maker == Maker::WholeStandIn) {
        const std::unique_ptr<jovzip::WholeDeflater> compressor = jovzip::makeWholeDeflater(row.zlibLevel);
        QByteArray out(static_cast<int>(compressor->bound(content.size())), '\0');
        const qint64 n = compressor->compress(content.constData(), content.size(), out.data(), out.size());
        EXPECT_GT(n, 0);
        out.resize(static_cast<int>(n));
        return out;
    }
    jovzip::ZlibDeflater deflater(row.zlibLevel, -15);
    QByteArray out;
    EXPECT_EQ(deflater.feed(content.constData(), content.size(), true,
                            [&out](const char* d, qint64 n) {
                                out.append(d, static_cast<int>(n));
                                return true;
                            }),
              Z_STREAM_END);
    return out;
}

// JOVZip's archive with every choice by size alone (a budget that holds any whole entry), or
// one put together around the maker's data.
QByteArray archiveOf(const MakerRow& row, const Tree& tree)
{
    if (row.maker != Maker::JOVZip) {
        QVector<rawzip::Entry> entries;
        for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it)
            entries.append(rawzip::describing(it.key().toUtf8(), it.value(), deflated(it.value(), row)));
        return rawzip::archive(entries);
    }
    const qint64 budget = stagingMemoryBudget();
    setStagingMemoryBudget(-1);
    JOVZipFile zip = createZipFileSPtr(QString());
    for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it) {
        QByteArray bytes = it.value();
        zip.addFromBuffer(it.key(), bytes.data(), bytes.size());
    }
    KBlockMemoryStream out;
    zip.saveToStream(&out);
    setStagingMemoryBudget(budget);
    return out.toByteArray();
}

class DeflateMakers : public testing::TestWithParam<std::tuple<MakerRow, Tool>> {};

TEST_P(DeflateMakers, ToolsReadEveryEntry)
{
    const MakerRow row = std::get<0>(GetParam());
    const Tool tool = std::get<1>(GetParam());
    if (toolPath(tool).isEmpty())
        GTEST_SKIP() << "tool not installed: " << toolName(tool);
    QTemporaryDir dir;
    const Tree tree = contentTree();
    const QString zip = dir.filePath(QStringLiteral("a.zip"));
    testsupport::writeFile(zip, archiveOf(row, tree));
    const ToolResult tested = testArchive(tool, zip, QString());
    EXPECT_EQ(tested.exitCode, 0) << describe(tested);
    const QString out = dir.filePath(QStringLiteral("out"));
    const ToolResult extracted = extractArchive(tool, zip, QString(), out);
    ASSERT_EQ(extracted.exitCode, 0) << describe(extracted);
    EXPECT_TRUE(sameTree(tree, readTree(out)));
}

class DeflateMakersInJOVZip : public testing::TestWithParam<MakerRow> {};

// Every entry through the inflate path its size chooses, under the default budget and with
// none (where the small ones stream too).
TEST_P(DeflateMakersInJOVZip, EveryEntryReadsBackExactly)
{
    const Tree tree = contentTree();
    KBlockMemoryStream stream;
    const QByteArray bytes = archiveOf(GetParam(), tree);
    stream.write(bytes);
    const qint64 budget = stagingMemoryBudget();
    for (const qint64 limit : {budget, qint64(0)}) {
        SCOPED_TRACE(limit);
        setStagingMemoryBudget(limit);
        stream.seek(0);
        JOVZipFile zip = loadZipFileSPtr(&stream, QString());
        for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it) {
            QByteArray back;
            INTEROP_NO_THROW(zip.extractToString(it.key(), &back));
            EXPECT_TRUE(back == it.value()) << it.key().toStdString();
        }
    }
    setStagingMemoryBudget(budget);
}

std::string makerName(const testing::TestParamInfo<MakerRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Makers, DeflateMakersInJOVZip, testing::ValuesIn(kMakers), makerName);

INSTANTIATE_TEST_SUITE_P(Makers, DeflateMakers,
                         testing::Combine(testing::ValuesIn(kMakers),
                                          testing::Values(Tool::Unzip, Tool::Python, Tool::SevenZip)),
                         [](const testing::TestParamInfo<std::tuple<MakerRow, Tool>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    toolName(std::get<1>(info.param));
                         });

} // namespace

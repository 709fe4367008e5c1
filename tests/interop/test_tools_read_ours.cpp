// Archives written by JOVZip, checked and extracted by the partner tools: Info-ZIP unzip,
// python's zipfile and 7-Zip. One row per kind of archive, one test per row and tool.
#include "interop_support.h"
#include <map>
#include <memory>
#include <vector>

using namespace interop;
using testsupport::makeBytes;

namespace {

enum Feature : unsigned {
    Stored = 1,    // a stored entry that `zip -0` wrote, loaded and saved again
    Empty = 2,     // an entry without content
    Utf8 = 4,      // names outside ASCII
    Directory = 8, // a directory entry and a file in it
    Large = 16,    // one entry above the 16 MiB staging threshold
};

struct OursRow {
    const char* name;
    const char* password;
    const char* comment;
    bool customHeader; // a "JOV " block in front, which other tools see as leading bytes
    unsigned features; // besides two deflate entries every archive has
};

// One feature per row, so that a failing row names its cause.
const OursRow kOursRows[] = {
    {"deflate", "", "", false, 0},
    {"stored_loaded", "", "", false, Stored},
    {"stored_loaded_password", "pw", "", false, Stored},
    {"empty_entry", "", "", false, Empty},
    {"utf8_names", "", "", false, Utf8},
    {"directory_entry", "", "", false, Directory},
    {"password", "pw", "", false, 0},
    {"comment", "", "JOVZip archive comment, plain ASCII", false, 0},
    {"custom_header", "", "", true, 0},
    {"password_comment_custom_header", "s3cr3t", "protected and commented", true, 0},
    {"large", "", "", false, Large},
    {"large_password", "pw", "", false, Large},
};

const OursRow kEverything = {"everything", "s3cr3t", "protected and commented", true, Stored | Empty | Utf8 | Directory};

QByteArray customHeaderBytes()
{
    // Shaped like an executable stub: a stub is what other tools take leading bytes for.
    QByteArray h = "MZ";
    h += makeBytes(998, "random", 77);
    h.replace("PK", "pk"); // no signature of ours inside the stub
    return h;
}

// What the row's archive holds, as the tools should extract it.
Tree expectedTree(const OursRow& row)
{
    Tree t;
    t.files.insert(QStringLiteral("a.txt"), makeBytes(20000, "text", 12));
    t.files.insert(QStringLiteral("random.bin"), makeBytes(100000, "random", 14));
    if (row.features & Stored)
        t.files.insert(QStringLiteral("stored.txt"), makeBytes(5000, "text", 11));
    if (row.features & Empty)
        t.files.insert(QStringLiteral("empty.txt"), QByteArray());
    if (row.features & Utf8)
        t.files.insert(QStringLiteral("ünïcødé/ファイル.txt"), makeBytes(3000, "text", 13));
    if (row.features & Directory) {
        t.files.insert(QStringLiteral("folder/inside.txt"), makeBytes(777, "mixed", 15));
        t.dirs.insert(QStringLiteral("folder"));
    }
    if (row.features & Large)
        t.files.insert(QStringLiteral("big.dat"), makeBytes(20 * 1024 * 1024 + 12345, "mixed", 16));
    return t;
}

void addBuffer(JOVZipFile& zip, const QString& name, QByteArray bytes)
{
    JOVZipFileEntry e = zip.addFromBuffer(name, bytes.data(), bytes.size());
    ASSERT_TRUE(e) << name.toStdString();
}

// Loads the archive `zip -0` made of stored.txt (encrypted with the password when there is one).
void loadStoredBase(const OursRow& row, const QString& work, const QByteArray& content, JOVZipFile& zip)
{
    const QString zipTool = testsupport::findTool(QStringLiteral("zip"));
    ASSERT_FALSE(zipTool.isEmpty());
    const QString src = work + QStringLiteral("/src");
    testsupport::writeFile(src + QStringLiteral("/stored.txt"), content);
    const QString base = work + QStringLiteral("/stored-base.zip");
    QStringList args{QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-X")};
    if (*row.password)
        args << QStringLiteral("-P") << QString::fromUtf8(row.password);
    const ToolResult made = runTool(zipTool, args << base << QStringLiteral("stored.txt"), src);
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    INTEROP_NO_THROW(zip = loadZipFileSPtr(base, QString::fromUtf8(row.password)));
    ASSERT_EQ(zip.count(), 1);
}

// Builds the row's archive with JOVZip and saves it to out.
void buildArchive(const OursRow& row, const QString& work, const QString& out)
{
    const Tree want = expectedTree(row);
    JOVZipFile zip;
    if (row.features & Stored)
        loadStoredBase(row, work, want.files[QStringLiteral("stored.txt")], zip);
    else
        INTEROP_NO_THROW(zip = createZipFileSPtr(QString::fromUtf8(row.password)));
    ASSERT_TRUE(zip);
    INTEROP_NO_THROW({
        for (auto it = want.files.constBegin(); it != want.files.constEnd(); ++it)
            if (it.key() != QLatin1String("stored.txt") && !it.key().startsWith(QLatin1String("folder/")))
                addBuffer(zip, it.key(), it.value());
        if (row.features & Directory) {
            JOVZipFileEntry dir = zip.add(QStringLiteral("folder/"));
            ASSERT_TRUE(dir);
            dir.setAttriButes(0x10);
            addBuffer(zip, QStringLiteral("folder/inside.txt"), want.files[QStringLiteral("folder/inside.txt")]);
        }
        if (*row.comment)
            zip.setFileComment(QString::fromUtf8(row.comment));
        if (row.customHeader)
            zip.setCustomFileHeader(customHeaderBytes());
        zip.saveToFile(out);
    });
}

// Archives are built once per row and shared by the tool tests of that row.
class ToolsReadOurs : public ::testing::TestWithParam<std::tuple<OursRow, Tool>> {
protected:
    static void SetUpTestSuite() { s_dir = new QTemporaryDir(); }
    static void TearDownTestSuite()
    {
        removeAll(s_dir->path());
        delete s_dir;
        s_dir = nullptr;
        s_built.clear();
    }

    // The row's archive, or "" after a failure that was reported.
    static QString archiveFor(const OursRow& row)
    {
        const auto found = s_built.find(row.name);
        if (found != s_built.end())
            return found->second;
        const QString work = s_dir->path() + QLatin1Char('/') + QLatin1String(row.name);
        const QString out = work + QStringLiteral("/ours.zip");
        QDir().mkpath(work);
        buildArchive(row, work, out);
        const QString result = ::testing::Test::HasFailure() ? QString() : out;
        s_built[row.name] = result;
        return result;
    }

    static QTemporaryDir* s_dir;
    static std::map<std::string, QString> s_built;
};

QTemporaryDir* ToolsReadOurs::s_dir = nullptr;
std::map<std::string, QString> ToolsReadOurs::s_built;

TEST_P(ToolsReadOurs, TestsAndExtractsExactBytes)
{
    const OursRow& row = std::get<0>(GetParam());
    const Tool tool = std::get<1>(GetParam());
    if (std::get<0>(GetParam()).features & Stored) {
        REQUIRE_TOOL(zipTool, "zip"); // makes the stored entry
    }
    if (toolPath(tool).isEmpty())
        GTEST_SKIP() << "tool not installed: " << toolName(tool);

    const QString zip = archiveFor(row);
    ASSERT_FALSE(zip.isEmpty()) << "building the archive failed";
    const QString password = QString::fromUtf8(row.password);

    const ToolResult tested = testArchive(tool, zip, password);
    EXPECT_EQ(tested.exitCode, 0) << describe(tested);

    const QString outDir = QFileInfo(zip).absolutePath() + QStringLiteral("/x-") + QLatin1String(toolName(tool));
    const ToolResult extracted = extractArchive(tool, zip, password, outDir);
    EXPECT_EQ(extracted.exitCode, 0) << describe(extracted);
    EXPECT_TRUE(sameTree(expectedTree(row), readTree(outDir))); // also after a reported error: what came out?
}

void PrintTo(const OursRow& row, std::ostream* os) { *os << row.name; }

std::string oursRowName(const ::testing::TestParamInfo<std::tuple<OursRow, Tool>>& info)
{
    const Tool tool = std::get<1>(info.param);
    const std::string name = std::string(std::get<0>(info.param).name) + "_" +
                             (tool == Tool::SevenZip ? std::string("sevenzip") : std::string(toolName(tool)));
    return name;
}

// Every row with every tool, except python on the large encrypted entry: its ZipCrypto is plain
// Python, about 1 MB/s, which would make this one case take longer than the rest together.
std::vector<std::tuple<OursRow, Tool>> oursCases()
{
    std::vector<std::tuple<OursRow, Tool>> cases;
    for (const OursRow& row : kOursRows)
        for (Tool tool : {Tool::Unzip, Tool::Python, Tool::SevenZip})
            if (!(tool == Tool::Python && (row.features & Large) && *row.password))
                cases.emplace_back(row, tool);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, ToolsReadOurs, ::testing::ValuesIn(oursCases()), oursRowName);

// What the tools see in the records: the loaded stored entry stays stored (and encrypted with the
// password), new entries are deflated and encrypted with it, the empty entry is empty, the
// archive comment and the custom header are where the tools look for them.
TEST(ToolsReadOursRecords, StoredEntryKeptAndCommentAndStubSeen)
{
    REQUIRE_TOOL(zipTool, "zip");
    const QString py = pythonPath();
    if (py.isEmpty())
        GTEST_SKIP() << "tool not installed: python3 with zipfile";
    QTemporaryDir dir;
    const OursRow row = kEverything;
    const QString out = dir.path() + QStringLiteral("/ours.zip");
    buildArchive(row, dir.path(), out);
    ASSERT_FALSE(HasFailure());

    const ToolResult raw = python(PyRawEntries, {out});
    ASSERT_EQ(raw.exitCode, 0) << describe(raw);
    QMap<QString, QStringList> byName;
    for (const QByteArray& line : raw.out.split('\n'))
        if (!line.isEmpty()) {
            const QStringList f = QString::fromUtf8(line).split(QLatin1Char(' '));
            byName.insert(f.value(0), f);
        }
    ASSERT_TRUE(byName.contains(QStringLiteral("stored.txt"))) << raw.out.toStdString();
    EXPECT_EQ(byName[QStringLiteral("stored.txt")].value(1), QStringLiteral("0")) << "method";
    EXPECT_EQ(byName[QStringLiteral("stored.txt")].value(2), QStringLiteral("1")) << "encrypted";
    EXPECT_EQ(byName[QStringLiteral("a.txt")].value(1), QStringLiteral("8")) << "method";
    EXPECT_EQ(byName[QStringLiteral("a.txt")].value(2), QStringLiteral("1")) << "encrypted";
    EXPECT_EQ(byName[QStringLiteral("empty.txt")].value(5), QStringLiteral("0")) << "no content";
    EXPECT_TRUE(byName.contains(QStringLiteral("ünïcødé/ファイル.txt"))) << raw.out.toStdString();

    const char* probe = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.comment.decode())
print(z.infolist()[0].header_offset)
print(all(i.flag_bits & 0x800 for i in z.infolist() if i.filename != "stored.txt"))
)PY";
    const ToolResult seen = python(probe, {out});
    ASSERT_EQ(seen.exitCode, 0) << describe(seen);
    const QStringList lines = QString::fromUtf8(seen.out).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QString::fromUtf8(row.comment));
    EXPECT_EQ(lines.value(1).toInt(), customHeaderBytes().size() + 8) << "first local header after the block";
    EXPECT_EQ(lines.value(2), QStringLiteral("True")) << "new entries carry the UTF-8 flag";
    EXPECT_EQ(testsupport::readFile(out).left(4), QByteArray("JOV "));

    // Loaded again, JOVZip finds its block again.
    INTEROP_NO_THROW({
        JOVZipFile again = loadZipFileSPtr(out, QString::fromUtf8(row.password));
        EXPECT_EQ(again.customFileHeader(), customHeaderBytes());
        EXPECT_EQ(again.fileComment(), QString::fromUtf8(row.comment));
    });
}

// unzip lists an archive comment; 7-Zip reports the block in front as an offset, not an error.
TEST(ToolsReadOursRecords, ToolsReportCommentAndLeadingBlock)
{
    REQUIRE_TOOL(zipTool, "zip");
    REQUIRE_TOOL(unzip, "unzip");
    REQUIRE_TOOL(sevenZip, "7zz");
    QTemporaryDir dir;
    const OursRow row = kEverything;
    const QString out = dir.path() + QStringLiteral("/ours.zip");
    buildArchive(row, dir.path(), out);
    ASSERT_FALSE(HasFailure());

    const ToolResult z = runTool(unzip, {QStringLiteral("-z"), out});
    EXPECT_EQ(z.exitCode, 0) << describe(z);
    EXPECT_TRUE(z.out.contains(row.comment)) << describe(z);

    const ToolResult l = runTool(sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"), out});
    EXPECT_EQ(l.exitCode, 0) << describe(l);
    EXPECT_TRUE(l.out.contains("Offset = " + QByteArray::number(customHeaderBytes().size() + 8))) << describe(l);
}

} // namespace

// Whole trees: compressZipFiles for the tools to test and extract, and extractZipFiles of trees
// the tools archived.
#include "interop_support.h"
#include <vector>

using namespace interop;
using testsupport::makeBytes;

namespace {

// An even second, so the two-second resolution of the MS-DOS fields keeps it exactly.
const QDateTime kFileTime(QDate(2021, 6, 15), QTime(12, 34, 56));

// SetUpTestSuite writes this tree to disk and each row builds it again to compare, so the result
// has to depend on nothing but the literals here: the same kind, size and seed must give the same
// bytes. Both explicit directories hold no file, so no file path would bring them back if their
// entries were lost.
Tree compressTree()
{
    Tree t;
    t.files.insert(QStringLiteral("top.txt"), makeBytes(4000, "text", 41));
    t.files.insert(QStringLiteral("empty.txt"), QByteArray());
    t.files.insert(QStringLiteral("a/b/c/deep.txt"), makeBytes(1000, "text", 42));
    t.files.insert(QStringLiteral("a/sib.bin"), makeBytes(50000, "random", 43));
    t.files.insert(QStringLiteral("ünï/ファイル.txt"), makeBytes(600, "text", 44));
    t.files.insert(QStringLiteral("big/large.dat"), makeBytes(20 * 1024 * 1024, "mixed", 45));
    t.dirs.insert(QStringLiteral("emptydir"));
    t.dirs.insert(QStringLiteral("a/b/emptyinner"));
    return t;
}

// Run this after writeTree, because writing content sets a new modification time. ReadWrite opens
// the existing file without truncating it, and setFileTime needs an open file. Directories keep
// the time of their creation. A failed ASSERT leaves only this helper; the caller goes on.
void setFileTimes(const QString& root, const Tree& t)
{
    for (auto it = t.files.constBegin(); it != t.files.constEnd(); ++it) {
        QFile f(root + QLatin1Char('/') + it.key());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << it.key().toStdString();
        ASSERT_TRUE(f.setFileTime(kFileTime, QFileDevice::FileModificationTime)) << it.key().toStdString();
    }
}

struct TreeToolRow {
    const char* name;
    Tool tool;
    bool keepsTimes; // the tool sets the entry's time on the files it extracts
};

// Python's zipfile leaves extracted files with the time of extraction, so its row skips the time
// comparison.
const TreeToolRow kTreeToolRows[] = {
    {"unzip", Tool::Unzip, true},
    {"python", Tool::Python, false},
    {"sevenzip", Tool::SevenZip, true},
};

// googletest finds this by argument lookup and shows the row's name instead of a dump of the
// struct's bytes.
void PrintTo(const TreeToolRow& row, std::ostream* os) { *os << row.name; }

// compressZipFiles runs once for all tool rows: the tree holds a 20 MiB file.
class CompressedTreeReadByTools : public ::testing::TestWithParam<TreeToolRow> {
protected:
    // The order matters: the tree is written, then dated, then compressed, so that the entries
    // take kFileTime rather than the time of the run.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        s_root = s_dir->path() + QStringLiteral("/tree");
        s_zip = s_dir->path() + QStringLiteral("/tree.zip");
        const Tree t = compressTree();
        writeTree(s_root, t);
        setFileTimes(s_root, t);
        // The message is kept instead of reported here, so that each row whose tool is installed
        // fails with the cause.
        try {
            s_count = compressZipFiles(s_zip, s_root, QString());
        } catch (const JOVException& e) {
            s_error = QStringLiteral("compressZipFiles raised: ") + e.message;
        }
    }
    // The source tree, the archive and the rows' output directories all lie below s_dir, so it has
    // to last until the final row is done.
    static void TearDownTestSuite()
    {
        removeAll(s_dir->path());
        delete s_dir;
        s_dir = nullptr;
    }

    static QTemporaryDir* s_dir;
    static QString s_root;
    static QString s_zip;
    static int s_count;
    static QString s_error;
};

QTemporaryDir* CompressedTreeReadByTools::s_dir = nullptr;
QString CompressedTreeReadByTools::s_root;
QString CompressedTreeReadByTools::s_zip;
// No real count is negative, so -1 shows that compressZipFiles did not return.
int CompressedTreeReadByTools::s_count = -1;
QString CompressedTreeReadByTools::s_error;

TEST_P(CompressedTreeReadByTools, TestsAndExtractsTheSameTree)
{
    const TreeToolRow& row = GetParam();
    if (toolPath(row.tool).isEmpty())
        GTEST_SKIP() << "tool not installed: " << toolName(row.tool);
    ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    // Six files and seven directories (a, a/b, a/b/c, a/b/emptyinner, big, emptydir, ünï) make 13
    // entries. Parents that are only implied by a file's path count too.
    const Tree t = compressTree();
    // Every file and every directory is an entry.
    ASSERT_EQ(s_count, t.files.size() + impliedDirs(t).size());

    const ToolResult tested = testArchive(row.tool, s_zip, QString());
    EXPECT_EQ(tested.exitCode, 0) << describe(tested);

    // Each row extracts into a directory of its own beside the source tree, such as x-unzip, so
    // one tool's output cannot stand in for another's.
    const QString out = s_dir->path() + QStringLiteral("/x-") + QLatin1String(row.name);
    const ToolResult extracted = extractArchive(row.tool, s_zip, QString(), out);
    EXPECT_EQ(extracted.exitCode, 0) << describe(extracted);
    EXPECT_TRUE(sameTree(t, readTree(out))); // also after a reported error: what came out?

    // A second opinion that does not depend on readTree or sameTree: diff -r exits with 0 only
    // when both sides match, and it also reports a directory found on one side only.
    REQUIRE_TOOL(diff, "diff");
    const ToolResult d = runTool(diff, {QStringLiteral("-r"), s_root, out});
    EXPECT_EQ(d.exitCode, 0) << describe(d);

    if (row.keepsTimes) {
        for (auto it = t.files.constBegin(); it != t.files.constEnd(); ++it) {
            const QDateTime original = QFileInfo(s_root + QLatin1Char('/') + it.key()).lastModified();
            const QDateTime restored = QFileInfo(out + QLatin1Char('/') + it.key()).lastModified();
            // secsTo is negative when the extracted file is older, hence qAbs. The limit is the
            // step of the MS-DOS time field.
            EXPECT_LE(qAbs(original.secsTo(restored)), 2)
                << it.key().toStdString() << ": original " << original.toString(Qt::ISODate).toStdString()
                << ", extracted " << restored.toString(Qt::ISODate).toStdString();
        }
    }
}

// The name becomes part of the test's name, so row names must be unique and use only letters,
// digits and underscores.
std::string treeRowName(const ::testing::TestParamInfo<TreeToolRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tools, CompressedTreeReadByTools, ::testing::ValuesIn(kTreeToolRows), treeRowName);

// What the tools make of a directory entry as addFiles writes it.
TEST(CompressedTreeRecords, DirectoryEntriesAreDirectoriesToTools)
{
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "tool not installed: python3 with zipfile";
    QTemporaryDir dir;
    Tree t;
    t.files.insert(QStringLiteral("sub/f.txt"), "f\n");
    t.dirs.insert(QStringLiteral("emptydir"));
    writeTree(dir.path() + QStringLiteral("/tree"), t);
    const QString zip = dir.path() + QStringLiteral("/t.zip");
    // Three entries: sub/, sub/f.txt and emptydir/.
    ASSERT_EQ(compressZipFiles(zip, dir.path() + QStringLiteral("/tree"), QString()), 3);
    // is_dir() goes by the trailing slash of the name, so the attributes are printed separately.
    // The mask 0o170000 drops the permissions, which may vary: a high half of 0o40755 prints as
    // 0o40000.
    const char* probe = R"PY(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.is_dir(), hex(i.external_attr & 0xFFFF), oct(i.external_attr >> 16 & 0o170000))
)PY";
    const ToolResult r = python(probe, {zip});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // MS-DOS bits in the low half, the Unix file type (and permissions) in the high half.
    const QStringList lines = QString::fromUtf8(r.out).trimmed().split(QLatin1Char('\n'));
    // Whole lines are looked up, so the order of the entries in the archive does not matter.
    EXPECT_TRUE(lines.contains(QStringLiteral("emptydir/ True 0x10 0o40000"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("sub/ True 0x10 0o40000"))) << r.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("sub/f.txt False 0x0 0o100000"))) << r.out.toStdString();
}

// extractZipFiles of trees that the tools archived.
Tree extractTree()
{
    // Everything lies under t, the one name the commands archive. The archive and the output
    // directory are created beside t and so stay out of it.
    Tree t;
    t.files.insert(QStringLiteral("t/a.txt"), makeBytes(3000, "text", 51));
    t.files.insert(QStringLiteral("t/empty.bin"), QByteArray());
    t.files.insert(QStringLiteral("t/sub/deeper/mixed.dat"), makeBytes(200000, "mixed", 52));
    t.files.insert(QStringLiteral("t/sub/random.bin"), makeBytes(40000, "random", 53));
    t.files.insert(QStringLiteral("t/ünï ファイル.txt"), makeBytes(500, "text", 54));
    t.dirs.insert(QStringLiteral("t/emptydir"));
    t.dirs.insert(QStringLiteral("t/sub/emptyinner"));
    return t;
}

struct ExtractRow {
    const char* name;
    const char* tool;
    const char* command; // run in the working directory; %OUT% is the archive, %PY% python
};

// The pipe through cat keeps zip from seeking back to fill in sizes, which a plain redirection to
// a file would allow. The unseekable python row is the counterpart for zipfile.
const ExtractRow kExtractRows[] = {
    {"zip_r", "zip", "zip -q -r %OUT% t"},
    {"zip_r_to_pipe", "zip", "zip -q -r - t | cat > %OUT%"},
    {"python_deflated", "python3", "%PY% -c %PYWRITE% %OUT% deflated file"},
    {"python_unseekable", "python3", "%PY% -c %PYWRITE% %OUT% deflated unseekable"},
    {"sevenzip", "7zz", "7zz a -tzip -bso0 -bsp0 %OUT% t"},
    {"bsdtar", "bsdtar", "bsdtar -cf %OUT% --format zip t"},
};

void PrintTo(const ExtractRow& row, std::ostream* os) { *os << row.name; }

class ExtractZipFilesOfTools : public ::testing::TestWithParam<ExtractRow> {};

TEST_P(ExtractZipFilesOfTools, ReproducesTheTree)
{
    const ExtractRow& row = GetParam();
    // The lookup only decides whether to skip. Apart from the python rows, the command names its
    // tool itself and the shell finds it.
    const QString tool = QLatin1String(row.tool) == QLatin1String("python3") ? pythonPath()
                                                                             : testsupport::findTool(QLatin1String(row.tool));
    if (tool.isEmpty())
        GTEST_SKIP() << "tool not installed: " << row.tool;
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "tool not installed: python3 (counts the entries)";
    QTemporaryDir dir;
    const Tree t = extractTree();
    writeTree(dir.path(), t);
    const QString zip = dir.path() + QStringLiteral("/tool.zip");
    // %OUT% is replaced first, so only the row's own text is searched for it and not the script
    // inserted next. %PY% cannot match the start of %PYWRITE%, because its closing percent sign
    // differs. Rows without a placeholder pass through unchanged.
    QString command = QString::fromUtf8(row.command);
    command.replace(QStringLiteral("%OUT%"), quoted(zip));
    command.replace(QStringLiteral("%PYWRITE%"), quoted(QString::fromUtf8(PyWriteTree)));
    command.replace(QStringLiteral("%PY%"), quoted(pythonPath()));
    const ToolResult made = shell(command, dir.path());
    ASSERT_EQ(made.exitCode, 0) << describe(made);

    // The expected count comes from the archive, not from the tree, since tools may differ in
    // which directories they give an entry. With one for each of the five files and five
    // directories it is 10.
    const ToolResult counted = python("import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))", {zip});
    ASSERT_EQ(counted.exitCode, 0) << describe(counted);

    const QString out = dir.path() + QStringLiteral("/out");
    // Starts at -1 so that a call that throws is not mistaken for the failure result 0.
    int result = -1;
    INTEROP_NO_THROW(result = extractZipFiles(zip, out, QString()));
    EXPECT_EQ(result, counted.out.trimmed().toInt()) << "0 means extractZipFiles failed";
    EXPECT_TRUE(sameTree(t, readTree(out)));
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtractZipFilesOfTools, ::testing::ValuesIn(kExtractRows),
                         [](const ::testing::TestParamInfo<ExtractRow>& info) { return std::string(info.param.name); });

} // namespace

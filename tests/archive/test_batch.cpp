// Whole directory trees: addFiles' order and filters, extractFiles' extension filter, and
// entry names that try to leave the target directory.
#include "testsupport.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzip.h>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Keeps archive order, so comparing with a list checks the sequence of entries as well as their
// names.
QStringList entryNames(JOVZipFile& z)
{
    QStringList names;
    for (int i = 0; i < z.count(); ++i)
        names << z.items(i).name();
    return names;
}

// Every path below root, relative to it, directories with a trailing slash.
QSet<QString> treeOf(const QString& root)
{
    // A set, because the order in which QDirIterator visits entries is unspecified.
    QSet<QString> paths;
    // Without Hidden, .h would be absent from both sides of a comparison and its loss would go
    // unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash makes a directory differ from a file of the same name, and matches the form of
        // directory entries such as c/.
        paths << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    return paths;
}

// root/tree: .h, a.txt, B.txt, c/d.txt
struct Tree {
    // Must stay declared before tree, whose initializer calls root.filePath(); members are
    // initialized in declaration order. Its destructor removes the files.
    QTemporaryDir root;
    QString tree = root.filePath(QStringLiteral("tree"));
    Tree()
    {
        // Creates tree and tree/c in one call, before the files are written into them.
        QDir().mkpath(tree + QStringLiteral("/c"));
        testsupport::writeFile(tree + QStringLiteral("/.h"), "hidden");
        testsupport::writeFile(tree + QStringLiteral("/a.txt"), "a");
        testsupport::writeFile(tree + QStringLiteral("/B.txt"), "B");
        testsupport::writeFile(tree + QStringLiteral("/c/d.txt"), testsupport::makeBytes(70000, "text"));
    }
};

} // namespace

struct AddFilesCase {
    const char* name;
    bool recursive;
    // Patterns separated by a vertical bar and applied to directory names too; an empty string
    // accepts everything.
    const char* filters;
    // True passes the tree's parent as base, so names begin with tree/; false passes an empty
    // base, which makes them relative to the tree itself.
    bool baseOneUp;
    QStringList expected;
};

// Gives failure output the case name. It has to live in the namespace of AddFilesCase for
// GoogleTest to find it.
void PrintTo(const AddFilesCase& c, std::ostream* os) { *os << c.name; }

class AddFiles : public ::testing::TestWithParam<AddFilesCase> {};

TEST_P(AddFiles, OrderAndNames)
{
    const AddFilesCase& c = GetParam();
    Tree t;
    JOVZipFile z = createZipFileSPtr(QString());
    const QString base = c.baseOneUp ? t.root.path() : QString();
    const int added = z.addFiles(t.tree, base, c.recursive, QString::fromLatin1(c.filters), 0);
    EXPECT_EQ(entryNames(z), c.expected);
    // The returned number includes directory entries: RecursiveAll adds four files and c/, giving
    // 5.
    EXPECT_EQ(added, z.count());
    for (int i = 0; i < z.count(); ++i) {
        JOVZipFileEntry e = z.items(i);
        const bool isDir = e.name().endsWith(QLatin1Char('/'));
        // The low 16 bits hold the DOS attributes, where 0x10 marks a directory; the mask removes
        // the Unix mode above them.
        EXPECT_EQ(e.attriButes() & 0xFFFF, isDir ? 0x10 : 0) << e.name().toStdString();
        // Files and directories keep their modification time (2-second resolution) and, on
        // Unix, their mode in the high half of the attributes.
        const QString path = c.baseOneUp ? t.root.filePath(e.name()) : t.tree + QLatin1Char('/') + e.name();
        // secsTo is negative when the entry's time is the later one, so the size of the difference
        // is compared.
        const qint64 drift = doubleToDateTime(e.dateTime()).secsTo(QFileInfo(path).lastModified());
        EXPECT_LE(std::llabs(drift), 2) << e.name().toStdString();
#ifdef Q_OS_UNIX
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask keeps the file type and the rwx bits, leaving out setuid, setgid and sticky. A
        // regular file with mode 0100644 gives 0x81A4; its top bit lands in bit 31, so the value
        // is made unsigned before the shift.
        EXPECT_EQ(quint32(e.attriButes()) >> 16, quint32(st.st_mode & 0170777)) << e.name().toStdString();
#endif
    }
}

// Order ignores case, with a.txt before B.txt, and a directory precedes its contents. Without
// recursion c/ is still added but not entered. With *.txt alone the directory c doesn't match, so
// c/d.txt is never reached although its own name would match; adding c to the filter brings in
// both.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFiles,
    ::testing::Values(
        AddFilesCase{"RecursiveAll", true, "", false, {".h", "a.txt", "B.txt", "c/", "c/d.txt"}},
        AddFilesCase{"NotRecursive", false, "", false, {".h", "a.txt", "B.txt", "c/"}},
        AddFilesCase{"FilterSkipsUnmatchedDirectory", true, "*.txt", false, {"a.txt", "B.txt"}},
        AddFilesCase{"FilterMatchingDirectory", true, "*.txt|c", false, {"a.txt", "B.txt", "c/", "c/d.txt"}},
        AddFilesCase{"BaseOneLevelUp", true, "", true, {"tree/.h", "tree/a.txt", "tree/B.txt", "tree/c/", "tree/c/d.txt"}}),
    [](const ::testing::TestParamInfo<AddFilesCase>& info) { return info.param.name; });

TEST(AddFilesPaths, RelativeDirectoriesGiveTheSameNames)
{
    Tree t;
    // The current directory belongs to the whole process, so it is put back before the
    // expectations run and before the temporary directory is removed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(t.root.path()));
    JOVZipFile z = createZipFileSPtr(QString());
    z.addFiles(QStringLiteral("tree"), QString(), true, QString(), 0);
    // With the base at the current directory, the file in tree/c is named tree/c/d.txt, next to
    // the c/d.txt from the first call.
    z.addFiles(QStringLiteral("tree/c"), QStringLiteral("."), false, QString(), 0);
    QDir::setCurrent(previous);
    EXPECT_EQ(entryNames(z), (QStringList{".h", "a.txt", "B.txt", "c/", "c/d.txt", "tree/c/d.txt"}));
}

TEST(AddFilesFailures, MissingDirectoryRaisesAndAddsNothing)
{
    QTemporaryDir root;
    JOVZipFile z = createZipFileSPtr(QString());
    const QString missing = root.filePath(QStringLiteral("nope"));
    try {
        z.addFiles(missing, QString(), true, QString(), 0);
        // FAIL() returns from the test, so the count below is checked only after an exception was
        // caught.
        FAIL() << "nothing raised";
    } catch (const JOVException& e) {
        EXPECT_EQ(e.message, QStringLiteral("The directory %1 does not exist").arg(missing));
    }
    EXPECT_EQ(z.count(), 0);
}

TEST(AddFilesFailures, SymlinkBackUpTheTreeIsNotFollowedForever)
{
    Tree t;
    // The link points from inside c back to the tree. It is expected once, as the directory entry
    // c/loop/; following it would produce c/loop/c/loop/ and so on.
    ASSERT_TRUE(QFile::link(t.tree, t.tree + QStringLiteral("/c/loop")));
    JOVZipFile z = createZipFileSPtr(QString());
    z.addFiles(t.tree, QString(), true, QString(), 0);
    EXPECT_EQ(entryNames(z), (QStringList{".h", "a.txt", "B.txt", "c/", "c/d.txt", "c/loop/"}));
}

TEST(DirectoryRoundTrip, RealSubdirectoriesAndOtherToolsAgree)
{
    Tree t;
    // Placed beside the tree, not in it, so the archive neither gets added to itself nor shows up
    // in the tree comparisons.
    const QString archive = t.root.filePath(QStringLiteral("t.zip"));
    {
        JOVZipFile z = createZipFileSPtr(QString());
        z.addFiles(t.tree, QString(), true, QString(), 0);
        z.saveToFile(archive);
    }
    const QString out = t.root.filePath(QStringLiteral("out"));
    JOVZipFile z = loadZipFileSPtr(archive, QString());
    // The test doesn't create out beforehand; extraction has to make it. The empty filter selects
    // every entry.
    z.extractFiles(out, QString());
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/c")).isDir());
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/c/d.txt")), testsupport::readFile(t.tree + QStringLiteral("/c/d.txt")));
    EXPECT_EQ(treeOf(out), treeOf(t.tree));

    // Info-ZIP knows our directory entries as directories and finds nothing wrong.
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    // The checks above have already run at this point; a missing tool skips only the comparison
    // with unzip.
    if (unzip.isEmpty())
        GTEST_SKIP() << "tool not installed: unzip";
    const auto tested = testsupport::runTool(unzip, {QStringLiteral("-t"), archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.out.toStdString();
    const QString byUnzip = t.root.filePath(QStringLiteral("unzipped"));
    EXPECT_EQ(testsupport::runTool(unzip, {QStringLiteral("-q"), archive, QStringLiteral("-d"), byUnzip}).exitCode, 0);
    EXPECT_EQ(treeOf(byUnzip), treeOf(t.tree));
}

TEST(DirectoryRoundTrip, InfoZipArchiveWithDirectoryEntriesExtracts)
{
    REQUIRE_TOOL(zip, "zip");
    Tree t;
    const QString archive = t.root.filePath(QStringLiteral("iz.zip"));
    // Runs inside the tree on ".", so the stored names are relative to it, as addFiles makes them
    // with an empty base.
    ASSERT_EQ(testsupport::runTool(zip, {QStringLiteral("-qr"), archive, QStringLiteral(".")}, t.tree).exitCode, 0);
    JOVZipFile z = loadZipFileSPtr(archive, QString());
    ASSERT_NE(z.indexOf(QStringLiteral("c/")), -1);
    // An extractor that recognised directories by attributes equal to 0x10 would miss this entry.
    EXPECT_NE(z.items(z.indexOf(QStringLiteral("c/"))).attriButes(), 0x10); // Unix mode bits besides 0x10
    const QString out = t.root.filePath(QStringLiteral("out"));
    z.extractFiles(out, QString());
    EXPECT_EQ(treeOf(out), treeOf(t.tree));
}

// --- the extension filter ---------------------------------------------------------------------

struct FilterCase {
    const char* name;
    const char* filter;
    QStringList files; // the files written; every directory is made in every case
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ExtractFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ExtractFilter, SelectsByExtension)
{
    const FilterCase& c = GetParam();
    // Has to hold the same names as AllFiles below, which the cases that select everything expect.
    const QStringList all = {"a.txt", "b.TXT", "c.doc", "d.bin", "sub/e.txt", "sub2/f.bin", "noext"};
    JOVZipFile z = createZipFileSPtr(QString());
    for (const QString& name : all) {
        QByteArray content = name.toUtf8();
        // Each file contains its own name, so content written to the wrong file is noticed.
        z.add(name).setData(content);
    }
    // The name has no trailing slash: the attribute alone must make this a directory.
    z.add(QStringLiteral("docs")).setAttriButes(0x10);

    QTemporaryDir root;
    z.extractFiles(root.path() + QLatin1Char('/'), QString::fromLatin1(c.filter));
    // Directories don't depend on the filter. With .doc; only c.doc is written, yet sub/ and sub2/
    // appear, empty.
    QSet<QString> expected = {"docs/", "sub/", "sub2/"};
    for (const QString& f : c.files)
        expected << f;
    EXPECT_EQ(treeOf(root.path()), expected);
    for (const QString& f : c.files)
        EXPECT_EQ(testsupport::readFile(root.filePath(f)), f.toUtf8());
}

static const QStringList AllFiles = {"a.txt", "b.TXT", "c.doc", "d.bin", "sub/e.txt", "sub2/f.bin", "noext"};

// Patterns are separated by semicolons, blanks around them are dropped and case is ignored, so
// *.TXT also selects a.txt. The form *.* includes noext, which has no dot. bin and .doc work
// without a star. The empty piece after .doc; adds nothing, although a wholly empty filter selects
// everything.
INSTANTIATE_TEST_SUITE_P(
    Filters, ExtractFilter,
    ::testing::Values(FilterCase{"BlanksAndCase", " *.TXT ; *.doc", {"a.txt", "b.TXT", "c.doc", "sub/e.txt"}},
                      FilterCase{"StarDotStar", "*.*", AllFiles}, FilterCase{"Star", "*", AllFiles},
                      FilterCase{"Empty", "", AllFiles}, FilterCase{"BareExtension", "bin", {"d.bin", "sub2/f.bin"}},
                      FilterCase{"DotExtension", ".doc;", {"c.doc"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// --- names that try to leave the target ---------------------------------------------------------

struct EscapeCase {
    // Names both the test and its archive file, so it must be unique and alphanumeric.
    const char* label;
    const char* name;
    // Stored as attribute 0x10 with empty content; other entries contain the text evil.
    bool directory;
    const char* landsAt; // below the target; null: the entry must be refused
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// The fixture uses the table before its definition at the end. extern is needed because a
// namespace-scope const would otherwise have internal linkage, and the separate count because
// sizeof can't be applied to an array of unknown bound.
extern const EscapeCase EscapeCases[];
extern const size_t EscapeCaseCount;

// One archive per case, all written in one Python run (our own add() would clean the names):
// good.txt, the hostile entry, after.txt.
class ExtractEscape : public ::testing::TestWithParam<EscapeCase> {
public:
    // Runs once before the suite's first case. It records its outcome in the static flags, and
    // each case then decides whether to skip or fail.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString py = testsupport::python();
        s_havePython = !py.isEmpty();
        if (!s_havePython)
            return;
        // Takes its arguments in groups of three: archive path, entry name, and 1 for a directory
        // or 0 for a file.
        const char* script =
            "import sys, zipfile\n"
            "args = sys.argv[1:]\n"
            "for out, name, isdir in zip(args[0::3], args[1::3], args[2::3]):\n"
            "    with zipfile.ZipFile(out, 'w') as z:\n"
            "        z.writestr('good.txt', b'good')\n"
            "        zi = zipfile.ZipInfo(name)\n"
            "        zi.external_attr = 0x10 if isdir == '1' else 0\n"
            "        z.writestr(zi, b'' if isdir == '1' else b'evil')\n"
            "        z.writestr('after.txt', b'after')\n";
        // With -c, Python sets sys.argv[0] to "-c", so the slice from 1 starts at the first
        // archive path.
        QStringList args = {QStringLiteral("-c"), QString::fromLatin1(script)};
        for (size_t i = 0; i < EscapeCaseCount; ++i)
            args << archiveFor(EscapeCases[i]) << QString::fromUtf8(EscapeCases[i].name)
                 << (EscapeCases[i].directory ? QStringLiteral("1") : QStringLiteral("0"));
        // One run serves all cases, so a failure on a single archive makes every case fail its
        // s_made assertion.
        s_made = testsupport::runTool(py, args).exitCode == 0;
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the archives in it.
        delete s_dir;
        s_dir = nullptr;
    }
    // Used by both the setup and the cases, so they agree on the path; valid only while s_dir
    // exists.
    static QString archiveFor(const EscapeCase& c) { return s_dir->filePath(QString::fromLatin1(c.label) + ".zip"); }

    static QTemporaryDir* s_dir;
    static bool s_made;
    static bool s_havePython;
};
QTemporaryDir* ExtractEscape::s_dir = nullptr;
bool ExtractEscape::s_made = false;
bool ExtractEscape::s_havePython = false;

TEST_P(ExtractEscape, NothingOutsideTheTarget)
{
    const EscapeCase& c = GetParam();
    // Must come before the s_made check: without Python s_made stays false, and the case would
    // fail instead of being skipped.
    if (!s_havePython)
        GTEST_SKIP() << "python3 with zipfile not installed";
    ASSERT_TRUE(s_made) << "the Python script failed";
    QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("hostile.zip"));
    // A copy under a fixed name lets the list of allowed paths below be the same for each case.
    ASSERT_TRUE(QFile::copy(archiveFor(c), archive));

    // root/box/target: anything made in box or root besides target and the archive escaped.
    const QString box = root.filePath(QStringLiteral("box"));
    // The extra level catches escapes: both ../evil and a/../../evil would resolve to box/evil,
    // which isn't among the allowed paths.
    const QString target = box + QStringLiteral("/target");
    QDir().mkpath(target);
    JOVZipFile z = loadZipFileSPtr(archive, QString());
    // Entry 1 lies between good.txt and after.txt. Loading must keep its name unaltered, or the
    // case would test a harmless one.
    ASSERT_EQ(z.items(1).name(), QString::fromUtf8(c.name));

    QString raised;
    // Stays at this value when extraction succeeds, so an entry wrongly accepted shows up as a
    // kind mismatch.
    int kind = testsupport::NothingRaised;
    try {
        z.extractFiles(target, QString());
    } catch (const JOVException& e) {
        raised = e.message;
        kind = e.kind;
    }
    // Whatever lies in the target is added to the allowed set, so this comparison looks only at
    // escapes; the target's own content is checked afterwards.
    QSet<QString> allowed = {"hostile.zip", "box/", "box/target/"};
    for (const QString& p : treeOf(target))
        allowed << QStringLiteral("box/target/") + p;
    EXPECT_EQ(treeOf(root.path()), allowed) << "something was made outside the target";
    if (c.landsAt) {
        EXPECT_TRUE(raised.isEmpty()) << raised.toStdString();
        const QString landed = target + QLatin1Char('/') + QString::fromLatin1(c.landsAt);
        if (c.directory)
            EXPECT_TRUE(QFileInfo(landed).isDir());
        else
            EXPECT_EQ(testsupport::readFile(landed), QByteArray("evil"));
        // Shows that extraction went on past the unusual name.
        EXPECT_TRUE(QFile::exists(target + QStringLiteral("/after.txt")));
    } else {
        EXPECT_EQ(kind, JOVZIP_ERROR_PATH_OUTSIDE_TARGET) << "message: " << raised.toStdString();
        // The message must quote the name as stored, so the user can find the entry.
        EXPECT_TRUE(raised.contains(QString::fromUtf8(c.name))) << "message: " << raised.toStdString();
        // Entries before it stay written; nothing of it or after it is made.
        EXPECT_EQ(treeOf(target), QSet<QString>({"good.txt"}));
    }
}

// A .. component is refused even where the path would stay inside, as in a/../b, and a backslash
// counts as a separator. A drive letter and a double leading slash are refused too. A single
// leading slash is dropped, so /abs/x lands at abs/x below the target, and a lone dot component
// disappears.
const EscapeCase EscapeCases[] = {
    {"DotDot", "../evil", false, nullptr},
    {"DotDotDeeper", "a/../../evil", false, nullptr},
    {"DotDotInside", "a/../b", false, nullptr},
    {"DriveLetter", "C:/x", false, nullptr},
    {"BackslashDotDot", "..\\evil", false, nullptr},
    {"DoubleSlash", "//x", false, nullptr},
    {"DirectoryDotDot", "../evildir", true, nullptr},
    {"LeadingSlashStaysInside", "/abs/x", false, "abs/x"},
    {"DotComponent", "a/./b", false, "a/b"},
    {"LeadingSlashDirectory", "/abs/dir", true, "abs/dir"},
};
// Computed here because the array's size is known only after its definition.
const size_t EscapeCaseCount = sizeof EscapeCases / sizeof EscapeCases[0];

INSTANTIATE_TEST_SUITE_P(Names, ExtractEscape, ::testing::ValuesIn(EscapeCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.label; });

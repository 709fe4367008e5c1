// File metadata across tools, both directions: modes, modification times (odd seconds, which
// only the extended timestamp holds) and symbolic links; names with bit 11 in entries of host
// 3; a directory entry made with the directory attribute.
#include "fssupport.h"
#include "interop_support.h"
#include <QtCore/QTemporaryDir>

using namespace interop;
using namespace fssupport;

#ifdef Q_OS_UNIX

namespace {

// File trees with known modes and times are archived by one side and extracted by the other, then
// compared through describeTree or through modeOf and mtimeOf. The parameterized suites pick their
// tool with an enum whose value indexes a name array. Two Python scripts reach what a plain
// extraction would not show: the raw timestamps in both headers, and archives that carry the
// MS-DOS time alone. The last tests cover stored fixtures, names outside ASCII and the directory
// attribute.
enum class Extractor { Unzip, Bsdtar, SevenZip };
// Indexed by int(Extractor), so the order must follow the enum. The strings are also the program
// names that REQUIRE_TOOL looks for.
const char* const ExtractorNames[] = {"unzip", "bsdtar", "7zz"};

ToolResult extractWith(Extractor e, const QString& tool, const QString& zip, const QString& out)
{
    // Made beforehand because bsdtar's -C changes into the directory and fails if it does not
    // exist.
    QDir().mkpath(out);
    switch (e) {
    case Extractor::Unzip:
        return runTool(tool, {QStringLiteral("-q"), QStringLiteral("-o"), zip, QStringLiteral("-d"), out});
    case Extractor::Bsdtar: // -p: the permissions as recorded, as unzip and 7-Zip give them
        return runTool(tool, {QStringLiteral("-xpf"), zip, QStringLiteral("-C"), out});
    case Extractor::SevenZip:
        // 7-Zip takes the output directory as part of the -o switch, with no space between, hence
        // the joined string.
        return runTool(tool, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out, zip});
    }
    return {};
}

class ToolsExtractOurs : public ::testing::TestWithParam<Extractor> {};

TEST_P(ToolsExtractOurs, ModesAndTimes)
{
    REQUIRE_TOOL(tool, ExtractorNames[int(GetParam())]);
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(false));
    ASSERT_EQ(compressZipFiles(dir.path() + "/a.zip", dir.path() + "/tree", QString()), 6);
    const ToolResult r = extractWith(GetParam(), tool, dir.path() + "/a.zip", dir.path() + "/out");
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Comparing two descriptions of trees on disk leaves the expected values out of the test:
    // whatever makeMetaTree wrote has to come back.
    EXPECT_EQ(describeTree(dir.path() + "/out"), describeTree(dir.path() + "/tree"));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolsExtractOurs,
                         ::testing::Values(Extractor::Unzip, Extractor::Bsdtar, Extractor::SevenZip),
                         [](const ::testing::TestParamInfo<Extractor>& i) {
                             // The comparison goes through std::string because == on two const
                             // char pointers would compare addresses. Only the test's name changes
                             // to "sevenzip"; the program looked up stays 7zz.
                             return std::string(ExtractorNames[int(i.param)]) == "7zz" ? std::string("sevenzip")
                                                                                      : ExtractorNames[int(i.param)];
                         });

// What Python's zipfile reads in our records: host 3, the mode, the extended timestamp in both
// headers, the MS-DOS time as local time.
TEST(PythonReadsOurs, ModesAndTimesInTheRecords)
{
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "tool not installed: python3 with zipfile";
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(false));
    ASSERT_EQ(compressZipFiles(dir.path() + "/a.zip", dir.path() + "/tree", QString()), 6);
    // Prints six fields per entry: name, host, octal mode, timestamp from the central extra field,
    // timestamp from the local one, MS-DOS time. The function ut walks the extra blocks, each an
    // id and a length of two bytes, to 0x5455, where bit 0 of the flags byte says a modification
    // time follows. The local header holds the name and extra lengths at offset 26, so the name
    // starts at 30 and the extra field right after it.
    const char* probe = R"PY(
import sys, zipfile, struct, time
def ut(extra):
    i = 0
    while i + 4 <= len(extra):
        k, n = struct.unpack("<HH", extra[i:i+4])
        if k == 0x5455 and extra[i+4] & 1:
            return struct.unpack("<I", extra[i+5:i+9])[0]
        i += 4 + n
    return None
z = zipfile.ZipFile(sys.argv[1])
f = open(sys.argv[1], "rb")
for i in z.infolist():
    f.seek(i.header_offset + 26)
    n, e = struct.unpack("<HH", f.read(4))
    local = f.read(n + e)[n:]
    local_time = time.mktime(i.date_time + (0, 0, -1))
    print(i.filename, i.create_system, oct(i.external_attr >> 16), ut(i.extra), ut(local), int(local_time))
)PY";
    const ToolResult r = python(probe, {dir.path() + "/a.zip"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Without trimmed(), the newline after the last entry would make a seventh, empty line.
    const QStringList lines = QString::fromUtf8(r.out).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6) << r.out.toStdString();
    for (const QString& line : lines) {
        // Splitting at spaces works as long as no path in the tree contains one. A missing
        // timestamp prints as None, which still counts as a field but converts to 0 and fails the
        // time check.
        const QStringList f = line.split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 6) << line.toStdString();
        const QString path = dir.path() + "/tree/" + f[0];
        EXPECT_EQ(f[1], QStringLiteral("3")) << line.toStdString();
        // Python prints a mode as 0o100644; dropping the first two characters leaves octal digits.
        // The file type bits are part of the comparison, as modeOf returns them too.
        EXPECT_EQ(f[2].mid(2).toUInt(nullptr, 8), modeOf(path)) << line.toStdString();
        EXPECT_EQ(f[3].toLongLong(), mtimeOf(path)) << line.toStdString();
        // Field 3 came from the central directory and this one from the local header, so a
        // timestamp written to only one of them fails.
        EXPECT_EQ(f[4].toLongLong(), mtimeOf(path)) << line.toStdString();
        // A file changed at second 13 is stored as 12, a difference of 1; an even second gives 0.
        EXPECT_LE(mtimeOf(path) - f[5].toLongLong(), 1) << "MS-DOS time, 2-second steps: " << line.toStdString();
    }
}

enum class Maker { Zip, Bsdtar };
// Indexed by int(Maker), so it keeps the enum's order.
const char* const MakerNames[] = {"zip", "bsdtar"};

class OursExtractTools : public ::testing::TestWithParam<Maker> {};

// zip -y and bsdtar store the link itself; we make it again, with the modes and the times.
TEST_P(OursExtractTools, ModesTimesAndLinks)
{
    REQUIRE_TOOL(tool, MakerNames[int(GetParam())]);
    QTemporaryDir dir;
    const QString tree = dir.path() + "/tree";
    makeMetaTree(tree, metadataTree(true));
    const QString zip = dir.path() + "/a.zip";
    // Top-level names only: both tools run inside the tree and descend into sub themselves. Naming
    // the items instead of "." keeps the stored paths relative to the tree, as describeTree will
    // find them in the output.
    const QStringList top{QStringLiteral("empty"), QStringLiteral("link.sh"), QStringLiteral("private.txt"),
                          QStringLiteral("public.txt"), QStringLiteral("run.sh"), QStringLiteral("sub")};
    // Zip needs -r to descend into folders and -y to store a link instead of the file it points
    // to; bsdtar does both by default.
    const ToolResult r = GetParam() == Maker::Zip
                             ? runTool(tool, QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zip} + top, tree)
                             : runTool(tool, QStringList{QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zip} + top, tree);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    JOVException error;
    // Any positive count will do here, since the tree comparison below finds a missing or extra
    // entry. The error is passed in so that its message can explain a failure.
    ASSERT_GT(extractZipFiles(zip, dir.path() + "/out", QString(), &error), 0) << error.message.toStdString();
    EXPECT_EQ(describeTree(dir.path() + "/out"), describeTree(tree));
}

INSTANTIATE_TEST_SUITE_P(Tools, OursExtractTools, ::testing::Values(Maker::Zip, Maker::Bsdtar),
                         [](const ::testing::TestParamInfo<Maker>& i) { return std::string(MakerNames[int(i.param)]); });

// Python's zipfile stores modes and the MS-DOS time (local, 2-second steps), no extended
// timestamp; it follows links.
TEST(OursExtractPython, ModesAndTimes)
{
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "tool not installed: python3 with zipfile";
    QTemporaryDir dir;
    makeMetaTree(dir.path() + "/tree", metadataTree(false));
    // The walk starts at ".", so joined paths look like ./sub/name and [2:] cuts the first two
    // characters. Folders are written as entries of their own, which records their modes and keeps
    // empty ones. The change of directory comes before the archive is opened, so its path must be
    // absolute.
    const char* writer = R"PY(
import sys, os, zipfile
os.chdir(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk("."):
        for d in sorted(dirs):
            z.write(os.path.join(root, d)[2:])
        for f in sorted(files):
            z.write(os.path.join(root, f)[2:])
)PY";
    const ToolResult r = python(writer, {dir.path() + "/a.zip", dir.path() + "/tree"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    ASSERT_EQ(extractZipFiles(dir.path() + "/a.zip", dir.path() + "/out", QString()), 6);
    for (const MetaItem& i : metadataTree(false)) {
        const QString out = dir.path() + "/out/" + i.path;
        // The mask removes the file type, which i.mode does not hold: 0100600 becomes 0600.
        EXPECT_EQ(modeOf(out) & 07777, i.mode) << i.path.toStdString();
        // Together with the next check this allows a difference of 0 or 1: the MS-DOS time rounds
        // an odd second down, so the extracted file may be one second older but not newer.
        EXPECT_LE(i.mtime - mtimeOf(out), 1) << i.path.toStdString();
        EXPECT_GE(i.mtime - mtimeOf(out), 0) << i.path.toStdString();
    }
}

// The peers' fixtures: links and modes as their tools wrote them.
TEST(PeerFixtures, LinksModesAndDirectories)
{
    for (const char* fixture : {"peers/zip_symlink.zip", "peers/bsdtar_symlink.zip"}) {
        QTemporaryDir dir;
        ASSERT_EQ(extractZipFiles(testsupport::dataPath(QString::fromLatin1(fixture)), dir.path(), QString()), 2);
        // linkText looks at the link itself, while readFile below follows it. The pair shows both
        // that a link was made and that it leads to the extracted target.
        EXPECT_EQ(linkText(dir.path() + "/link.txt"), QByteArray("target.txt")) << fixture;
        EXPECT_EQ(testsupport::readFile(dir.path() + "/link.txt"), testsupport::readFile(dir.path() + "/target.txt"));
    }
    for (const char* fixture : {"peers/zip_unix_modes.zip", "peers/bsdtar_unix_modes.zip"}) {
        QTemporaryDir dir;
        ASSERT_EQ(extractZipFiles(testsupport::dataPath(QString::fromLatin1(fixture)), dir.path(), QString()), 3);
        // 0100000 marks a regular file and 0755 is its permissions, so the type is checked along
        // with the mode.
        EXPECT_EQ(modeOf(dir.path() + "/run.sh"), 0100755u) << fixture;
        EXPECT_EQ(modeOf(dir.path() + "/private.txt"), 0100600u) << fixture;
        EXPECT_EQ(modeOf(dir.path() + "/public.txt"), 0100644u) << fixture;
    }
    QTemporaryDir dir;
    ASSERT_EQ(extractZipFiles(testsupport::dataPath(QStringLiteral("peers/zip_directory_entries.zip")), dir.path(),
                              QString()),
              3);
    // 040000 is the directory type, so a plain file of that name would fail even with permissions
    // 0755.
    EXPECT_EQ(modeOf(dir.path() + "/folder/empty_sub"), 040755u);
    EXPECT_TRUE(QFileInfo(dir.path() + "/folder/file.txt").isFile());
}

// Names with bit 11 stay readable with host 3, which unzip converts as OEM text only for the
// MS-DOS host (0).
TEST(Utf8NamesWithHostUnix, EveryToolReadsThem)
{
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("café.txt"), QStringLiteral("Résumé/日本語.txt")};
    // Each file holds its own name in UTF-8, so reading it back by name checks that the name and
    // its data still belong together.
    for (const QString& n : names)
        testsupport::writeFile(dir.path() + "/tree/" + n, n.toUtf8());
    const QString zip = dir.path() + "/a.zip";
    // Two files give three entries because the folder Résumé gets one of its own.
    ASSERT_EQ(compressZipFiles(zip, dir.path() + "/tree", QString()), 3);
    JOVZipFile z = loadZipFileSPtr(zip, QString());
    for (int i = 0; i < z.count(); ++i) {
        JOVZipFileEntry e = z.items(i);
        // The high byte of this field is the host system and the low byte a version number, so the
        // shift leaves the host.
        EXPECT_EQ(object(e)->centralHeader().versionMadeBy >> 8, 3);
        EXPECT_TRUE(e.encodeFlag());
    }
    // Tools are tried one after another in a single test; a missing one drops only its own block,
    // and the skip at the end needs all four to be missing.
    int tried = 0;
    if (const QString unzip = testsupport::findTool(QStringLiteral("unzip")); !unzip.isEmpty()) {
        ++tried;
        const ToolResult r = runTool(unzip, {QStringLiteral("-q"), zip, QStringLiteral("-d"), dir.path() + "/unzip"});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        for (const QString& n : names)
            EXPECT_EQ(testsupport::readFile(dir.path() + "/unzip/" + n), n.toUtf8()) << n.toStdString();
    }
    if (const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar")); !bsdtar.isEmpty()) {
        ++tried;
        const ToolResult r = runTool(bsdtar, {QStringLiteral("-tf"), zip});
        // Splitting into lines makes this a match of the whole name, not of a part of it.
        for (const QString& n : names)
            EXPECT_TRUE(QString::fromUtf8(r.out).split('\n').contains(n)) << describe(r);
    }
    if (const QString sevenZip = testsupport::findTool(QStringLiteral("7zz")); !sevenZip.isEmpty()) {
        ++tried;
        const ToolResult r = runTool(sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"), zip});
        // With -slt, 7-Zip prints each property on its own line, the name as "Path = ...".
        for (const QString& n : names)
            EXPECT_TRUE(QString::fromUtf8(r.out).contains(QStringLiteral("Path = ") + n)) << describe(r);
    }
    if (!pythonPath().isEmpty()) {
        ++tried;
        const ToolResult r = python("import sys, zipfile\nprint('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", {zip});
        for (const QString& n : names)
            EXPECT_TRUE(QString::fromUtf8(r.out).split('\n').contains(n)) << describe(r);
    }
    if (tried == 0)
        GTEST_SKIP() << "no partner tool installed";
}

// add("folder") with the directory attribute, then a file in it: unzip makes both.
TEST(DirectoryAttribute, UnzipMakesTheFolderAndItsFile)
{
    REQUIRE_TOOL(unzip, "unzip");
    QTemporaryDir dir;
    JOVZipFile z = createZipFileSPtr(QString());
    // 0x10 is the MS-DOS directory bit. The name has no trailing slash, so the attribute is what
    // tells this entry from an empty file.
    z.add(QStringLiteral("folder")).setAttriButes(0x10);
    addFile(z, QStringLiteral("folder/file.txt"), "in the folder\n");
    z.saveToFile(dir.path() + "/a.zip");
    const ToolResult r = runTool(unzip, {QStringLiteral("-o"), dir.path() + "/a.zip", QStringLiteral("-d"), dir.path() + "/out"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Reading the file proves the folder too: had "folder" come out as a plain file, nothing could
    // be written beneath it.
    EXPECT_EQ(testsupport::readFile(dir.path() + "/out/folder/file.txt"), QByteArray("in the folder\n"));
}

} // namespace

#else
TEST(MetadataInterop, NeedsUnix) { GTEST_SKIP() << "Unix modes and links are tested on Unix"; }
#endif

// The everyday tasks, each run with jovzip and with unzip, zip, bsdtar or 7-Zip, comparing what
// they leave: the files extracted, the bytes on standard output, or the archive made or changed.
#include "testsupport.h"
#include "toolprocess.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>
#include <functional>

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// Relative path -> content ("<dir>" for directories, "-> text" for links).
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray value = info.isSymLink() ? "-> " + QFile::encodeName(info.symLinkTarget())
                           : info.isDir()   ? QByteArray("<dir>")
                                            : testsupport::readFile(path);
        tree.insert(QDir(root).relativeFilePath(path), value);
    }
    return tree;
}

QStringList namesOf(const QString& archive)
{
    QStringList names;
    JOVZipFile zip = loadZipFileSPtr(archive, QString());
    for (int i = 0; i < zip.count(); ++i)
        names << zip.items(i).name();
    names.sort();
    return names;
}

enum class Compare {
    Tree,    // the folders extracted into
    Stdout,  // what was written to standard output
    Names,   // the names of the archive made or changed (and unzip -t passes on ours)
    Content, // the archive made, extracted by the library: the same tree (and unzip -t on ours)
    Refused  // jovzip refuses (an option whose library support is still to come); no peer
};

// One everyday task. In the arguments, {ref} is an archive made by zip from the source tree,
// {src} that tree, {out} the run's folder to extract into, {zip} the run's archive (a copy of
// {ref} when the row says so). Every command runs in {src}.
struct Everyday {
    const char* name;
    QStringList ours;
    const char* peer; // the other tool, found on the PATH
    QStringList theirs;
    Compare compare;
    int exitCode;           // jovzip's
    bool copyReference;     // {zip} starts as a copy of {ref}
    const char* says;       // jovzip's standard error holds this
    std::function<void(const QString& run, const QString& source)> prepare; // before each of the two runs
};

void PrintTo(const Everyday& e, std::ostream* os) { *os << e.name; }

// Files in the way of an extraction: a.txt and sub/b.txt exist with other content.
void existingFiles(const QString& run, const QString&)
{
    testsupport::writeFile(run + QStringLiteral("/out/a.txt"), "old a\n");
    testsupport::writeFile(run + QStringLiteral("/out/sub/b.txt"), "old b\n");
}

const auto nothing = [](const QString&, const QString&) {};

const Everyday Tasks[] = {
    {"ExtractOneFile", {"extract", "{ref}", "-d", "{out}", "sub/b.txt"}, "unzip", {"-q", "{ref}", "sub/b.txt", "-d", "{out}"},
     Compare::Tree, 0, false, "", nothing},
    {"ExtractOneFileTheTarWay", {"extract", "{ref}", "sub/b.txt", "-C", "{out}"}, "bsdtar", {"-xf", "{ref}", "-C", "{out}", "sub/b.txt"},
     Compare::Tree, 0, false, "", nothing},
    {"ExtractAPattern", {"extract", "{ref}", "-d", "{out}", "*.log"}, "unzip", {"-q", "{ref}", "*.log", "-d", "{out}"},
     Compare::Tree, 0, false, "", nothing},
    {"ExtractADirectory", {"extract", "{ref}", "-d", "{out}", "sub"}, "bsdtar", {"-xf", "{ref}", "-C", "{out}", "sub"},
     Compare::Tree, 0, false, "", nothing},
    {"ExtractExcluding", {"extract", "{ref}", "-d", "{out}", "--exclude", "*.bin"}, "unzip", {"-q", "{ref}", "-x", "*.bin", "-d", "{out}"},
     Compare::Tree, 0, false, "", nothing},
    {"ExtractToStandardOutput", {"extract", "-p", "{ref}", "sub/b.txt", "a.txt"}, "unzip", {"-p", "{ref}", "sub/b.txt", "a.txt"},
     Compare::Stdout, 0, false, "", nothing},
    {"ExtractToStandardOutputTheTarWay", {"extract", "--stdout", "{ref}", "sub/*"}, "bsdtar", {"-xOf", "{ref}", "sub/*"},
     Compare::Stdout, 0, false, "", nothing},
    {"ExtractToStandardOutputThe7ZipWay", {"extract", "-p", "{ref}", "sub/text.log"}, "7zz", {"e", "-so", "{ref}", "sub/text.log"},
     Compare::Stdout, 0, false, "", nothing},
    {"ExistingFilesKeptAndReported", {"extract", "{ref}", "-d", "{out}"}, "unzip", {"-q", "-n", "{ref}", "-d", "{out}"},
     Compare::Tree, 1, false, "2 files exist already", existingFiles},
    {"ExistingFilesKept", {"extract", "{ref}", "-d", "{out}", "--keep"}, "bsdtar", {"-xkf", "{ref}", "-C", "{out}"},
     Compare::Tree, 0, false, "", existingFiles},
    {"ExistingFilesReplaced", {"extract", "{ref}", "-d", "{out}", "--overwrite"}, "unzip", {"-q", "-o", "{ref}", "-d", "{out}"},
     Compare::Tree, 0, false, "", existingFiles},
    {"JunkPaths", {"extract", "-j", "{ref}", "-d", "{out}", "*.bin", "*.log"}, "unzip", {"-q", "-j", "{ref}", "*.bin", "*.log", "-d", "{out}"},
     Compare::Tree, 0, false, "", nothing},
    // a.txt and sub/deeper/a.txt land on one file: the first stays (and the exit status says
    // so), or with --overwrite the later replaces it.
    {"JunkPathsTwoEntriesOnOneFile", {"extract", "-j", "{ref}", "-d", "{out}", "*.txt"}, "unzip", {"-q", "-n", "-j", "{ref}", "*.txt", "-d", "{out}"},
     Compare::Tree, 1, false, "an entry before lands on the same file", nothing},
    {"JunkPathsTwoEntriesOnOneFileReplacing", {"extract", "-j", "-o", "{ref}", "-d", "{out}", "*.txt"}, "unzip",
     {"-q", "-o", "-j", "{ref}", "*.txt", "-d", "{out}"}, Compare::Tree, 0, false, "", nothing},
    {"StripComponents", {"extract", "{ref}", "-d", "{out}", "--strip-components", "1"}, "bsdtar",
     {"-xf", "{ref}", "-C", "{out}", "--strip-components", "1"}, Compare::Tree, 0, false, "", nothing},
    {"CreateFromFilesAndSeveralPaths", {"create", "{zip}", "a.txt", "sub", "empty"}, "zip", {"-qr", "{zip}", "a.txt", "sub", "empty"},
     Compare::Names, 0, false, "", nothing},
    {"CreateWithNamesAsGivenBelowAFolder", {"create", "{zip}", "sub/deeper", "sub/b.txt"}, "zip", {"-qr", "{zip}", "sub/deeper", "sub/b.txt"},
     Compare::Names, 0, false, "", nothing},
    {"CreateFromADirectoryElsewhere", {"create", "{zip}", "-C", "{src}/sub", "."}, "bsdtar",
     {"-cf", "{zip}", "--format", "zip", "-C", "{src}/sub", "b.txt", "text.log", "deeper"}, Compare::Content, 0, false, "", nothing},
    {"CreateIncluding", {"create", "{zip}", ".", "--include", "*.log"}, "zip", {"-qr", "{zip}", ".", "-i", "*.log"},
     Compare::Content, 0, false, "", nothing},
    {"CreateExcluding", {"create", "{zip}", ".", "--exclude", "*.bin", "--exclude", ".hidden"}, "zip",
     {"-qr", "{zip}", ".", "-x", "*.bin", "-x", ".hidden"}, Compare::Content, 0, false, "", nothing},
    {"CreateFollowsLinksAndSkipsDanglingOnes", {"create", "{zip}", "."}, "zip", {"-qr", "{zip}", "."}, Compare::Content, 0, false,
     "leads nowhere",
     [](const QString&, const QString& source) {
         QFile::link(QStringLiteral("a.txt"), source + QStringLiteral("/link.txt"));
         QFile::link(QStringLiteral("missing.txt"), source + QStringLiteral("/dangling.txt"));
     }},
    {"Add", {"add", "{zip}", "a.txt", "new.txt"}, "zip", {"-q", "{zip}", "a.txt", "new.txt"}, Compare::Names, 0, true, "",
     [](const QString&, const QString& source) { testsupport::writeFile(source + QStringLiteral("/new.txt"), "new\n"); }},
    {"Update", {"update", "{zip}", "."}, "zip", {"-qru", "{zip}", "."}, Compare::Content, 0, true, "",
     [](const QString&, const QString& source) {
         testsupport::writeFile(source + QStringLiteral("/a.txt"), "alpha, changed\n");
         QFile file(source + QStringLiteral("/a.txt"));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
         testsupport::writeFile(source + QStringLiteral("/sub/added.txt"), "added\n");
     }},
    {"Delete", {"delete", "{zip}", "sub/*"}, "zip", {"-qd", "{zip}", "sub/*"}, Compare::Names, 0, true, "", nothing},
    {"DeleteByName", {"delete", "{zip}", "a.txt", ".hidden"}, "zip", {"-qd", "{zip}", "a.txt", ".hidden"}, Compare::Names, 0, true, "", nothing},
    {"ListNames", {"list", "-1", "{ref}"}, "zipinfo", {"-1", "{ref}"}, Compare::Stdout, 0, false, "", nothing},
    // Patterns choose what unzip's choose ('*' and '?' match '/' too), and a directory's name
    // what bsdtar's does (the directory and all below it).
    {"PatternStarCrossesFolders", {"list", "-1", "{ref}", "*.txt"}, "zipinfo", {"-1", "{ref}", "*.txt"}, Compare::Stdout, 0, false, "", nothing},
    {"PatternBelowAFolder", {"list", "-1", "{ref}", "sub/*"}, "zipinfo", {"-1", "{ref}", "sub/*"}, Compare::Stdout, 0, false, "", nothing},
    {"PatternSetAndOneCharacter", {"list", "-1", "{ref}", "[ab].txt", "sub/?.txt", "?hidden"}, "zipinfo",
     {"-1", "{ref}", "[ab].txt", "sub/?.txt", "?hidden"}, Compare::Stdout, 0, false, "", nothing},
    {"PatternNegatedSet", {"list", "-1", "{ref}", "sub/[!t]*"}, "zipinfo", {"-1", "{ref}", "sub/[!t]*"}, Compare::Stdout, 0, false, "", nothing},
    {"PatternNamesAFolder", {"list", "-1", "{ref}", "sub/deeper"}, "bsdtar", {"-tf", "{ref}", "sub/deeper"}, Compare::Stdout, 0, false, "", nothing},
    {"PatternMatchingNothing", {"list", "-1", "{ref}", "a.txt", "*.none"}, "zipinfo", {"-1", "{ref}", "a.txt"}, Compare::Stdout, 1, false,
     "no entry of", nothing},
    // Waiting for the library (the writing issue): refused, with a clear message, for now.
    {"Level", {"create", "{zip}", ".", "-9"}, nullptr, {}, Compare::Refused, 2, false, "not supported yet", nothing},
    {"StoreOnly", {"create", "{zip}", ".", "--store", "*.bin"}, nullptr, {}, Compare::Refused, 2, false, "not supported yet", nothing},
    {"StoreLinks", {"create", "{zip}", ".", "--symlinks"}, nullptr, {}, Compare::Refused, 2, false, "not supported yet", nothing},
    {"Lzma", {"create", "{zip}", ".", "--method", "lzma"}, nullptr, {}, Compare::Refused, 2, false, "not supported yet", nothing},
};

class ToolEveryday : public ::testing::TestWithParam<Everyday> {
protected:
    void SetUp() override
    {
        tool = QStringLiteral(JOVZIP_TOOL_PATH);
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << "the jovzip tool is not built";
        zip = testsupport::findTool(QStringLiteral("zip"));
        if (zip.isEmpty())
            GTEST_SKIP() << "tool not installed: zip (it makes the reference archive)";
        const Everyday& e = GetParam();
        if (e.peer) {
            peer = testsupport::findTool(QLatin1String(e.peer));
            if (peer.isEmpty())
                GTEST_SKIP() << "tool not installed: " << e.peer;
        }
    }

    // A fresh source tree and the reference archive zip makes of it, for one run.
    QString makeSource(const QString& run)
    {
        const QString source = run + QStringLiteral("/src");
        QDir().mkpath(source + QStringLiteral("/sub/deeper"));
        QDir().mkpath(source + QStringLiteral("/empty"));
        testsupport::writeFile(source + QStringLiteral("/a.txt"), "alpha\n");
        testsupport::writeFile(source + QStringLiteral("/.hidden"), "h");
        testsupport::writeFile(source + QStringLiteral("/sub/b.txt"), "bravo\n");
        testsupport::writeFile(source + QStringLiteral("/sub/text.log"), testsupport::makeBytes(300000, "text"));
        testsupport::writeFile(source + QStringLiteral("/sub/deeper/noise.bin"), testsupport::makeBytes(70000, "random"));
        testsupport::writeFile(source + QStringLiteral("/sub/deeper/a.txt"), "deeper alpha\n");
        const auto r = testsupport::runTool(zip, {QStringLiteral("-qr"), run + QStringLiteral("/ref.zip"), QStringLiteral(".")}, source);
        EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
        return source;
    }

    ProcessResult runIn(const QString& run, const QString& program, const QStringList& args)
    {
        const Everyday& e = GetParam();
        const QString source = makeSource(run);
        QDir().mkpath(run + QStringLiteral("/out"));
        if (e.copyReference)
            QFile::copy(run + QStringLiteral("/ref.zip"), run + QStringLiteral("/archive.zip"));
        e.prepare(run, source);
        QStringList expanded;
        for (QString a : args)
            expanded << a.replace(QStringLiteral("{ref}"), run + QStringLiteral("/ref.zip"))
                            .replace(QStringLiteral("{zip}"), run + QStringLiteral("/archive.zip"))
                            .replace(QStringLiteral("{out}"), run + QStringLiteral("/out"))
                            .replace(QStringLiteral("{src}"), source);
        ProcessOptions options;
        options.workingDirectory = source;
        options.timeoutMs = 60000;
        return testsupport::runProcess(program, expanded, options);
    }

    QTemporaryDir dir;
    QString tool, zip, peer;
};

TEST_P(ToolEveryday, SameOutcomeAsThePeer)
{
    const Everyday& e = GetParam();
    const QString ours = dir.filePath(QStringLiteral("jovzip"));
    const ProcessResult mine = runIn(ours, tool, e.ours);
    ASSERT_FALSE(mine.timedOut);
    EXPECT_EQ(mine.exitCode, e.exitCode) << mine.err.toStdString();
    EXPECT_TRUE(mine.err.contains(e.says)) << mine.err.toStdString();
    // Off a terminal: no progress line, and no CR in what the tool says.
    EXPECT_FALSE(mine.err.contains('\r')) << mine.err.toStdString();
    if (e.compare != Compare::Stdout)
        EXPECT_FALSE(mine.out.contains('\r')) << mine.out.toStdString();
    if (e.compare == Compare::Refused) {
        EXPECT_FALSE(QFileInfo::exists(ours + QStringLiteral("/archive.zip")));
        return;
    }

    const QString theirs = dir.filePath(QStringLiteral("peer"));
    const ProcessResult other = runIn(theirs, peer, e.theirs);
    ASSERT_FALSE(other.timedOut);
    ASSERT_LE(other.exitCode, e.peer == QLatin1String("zip") ? 0 : 1) << other.err.toStdString(); // unzip -n says 1 for nothing

    switch (e.compare) {
    case Compare::Tree:
        EXPECT_EQ(snapshot(ours + QStringLiteral("/out")), snapshot(theirs + QStringLiteral("/out")));
        EXPECT_FALSE(snapshot(ours + QStringLiteral("/out")).isEmpty());
        break;
    case Compare::Stdout:
        EXPECT_EQ(mine.out, other.out);
        EXPECT_FALSE(mine.out.isEmpty());
        break;
    case Compare::Names:
    case Compare::Content: {
        const QString mineZip = ours + QStringLiteral("/archive.zip");
        const QString theirZip = theirs + QStringLiteral("/archive.zip");
        if (e.compare == Compare::Names) {
            EXPECT_EQ(namesOf(mineZip), namesOf(theirZip));
        } else {
            for (const QString& run : {ours, theirs}) {
                JOVZipFile zip = loadZipFileSPtr(run + QStringLiteral("/archive.zip"), QString());
                zip.extractFiles(run + QStringLiteral("/unpacked"), QString());
            }
            EXPECT_EQ(snapshot(ours + QStringLiteral("/unpacked")), snapshot(theirs + QStringLiteral("/unpacked")));
        }
        const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
        if (!unzip.isEmpty()) {
            const auto t = testsupport::runTool(unzip, {QStringLiteral("-tq"), mineZip});
            EXPECT_EQ(t.exitCode, 0) << testsupport::describe(t);
        }
        break;
    }
    case Compare::Refused:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, ToolEveryday, ::testing::ValuesIn(Tasks),
                         [](const ::testing::TestParamInfo<Everyday>& info) { return std::string(info.param.name); });

} // namespace

// The everyday tasks, each run with jovzip and with unzip, zip, bsdtar or 7-Zip, comparing what
// they leave: the files extracted, the bytes on standard output, or the archive made or changed
// (its entries, what they hold, and how each is stored: zip -0, -1, -9, -n, -y; 7-Zip's LZMA).
#include "testsupport.h"
#include "toolprocess.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <unistd.h>

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// A link's text as it is (QFileInfo makes it absolute).
QByteArray linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray("?") : QByteArray(buffer, static_cast<int>(n));
}

// Relative path -> content ("<dir>" for directories, "-> text" for links).
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray value = info.isSymLink() ? "-> " + linkText(path)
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
    Names,   // the names of the archive made or changed (and the row's tester passes ours)
    Content, // the archive made, extracted by the library: the same tree (and the tester on ours)
    Methods  // Content, and each entry stored as the peer stores it (methodsAgree)
};

// An entry as zipinfo (unzip -Zl) lists it.
struct Listed {
    QChar type;     // '-', 'd', 'l'
    qint64 size = 0;
    qint64 stored = 0;
    QString method; // stor, defN, defX, defF, defS, lzma, ...
};

QMap<QString, Listed> zipinfo(const QString& unzip, const QString& archive)
{
    QMap<QString, Listed> entries;
    const auto r = testsupport::runTool(unzip, {QStringLiteral("-Zl"), archive});
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    // -rw-r--r--  3.0 unx   288894 tx   109126 defN 27-Jan-03 01:54 sub/text.log
    static const QRegularExpression line(
        QStringLiteral("^([-dl])\\S+\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+\\S+\\s+(\\d+)\\s+(\\S+)\\s+\\S+\\s+\\S+\\s(.+)$"));
    for (const QString& text : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            entries.insert(m.captured(5), {m.captured(1).at(0), m.captured(2).toLongLong(), m.captured(3).toLongLong(), m.captured(4)});
    }
    return entries;
}

// Every entry of the peer's archive is in ours, of the same type, stored as the peer stores it
// (or kept as it was by both):
// where the peer's compression paid (fewer bytes than the content), with the same method (and
// the deflate level zipinfo shows: defF for -1, defX for -9); where it did not, or the peer
// stored it, stored. Info-ZIP's zip keeps a deflated entry that grew (random bytes); ours stores
// what does not shrink, as 7-Zip does.
void methodsAgree(const QString& mine, const QString& theirs)
{
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        ADD_FAILURE() << "unzip (its zipinfo) is needed to compare the methods";
        return;
    }
    const QMap<QString, Listed> ours = zipinfo(unzip, mine);
    const QMap<QString, Listed> peer = zipinfo(unzip, theirs);
    EXPECT_EQ(ours.keys(), peer.keys());
    EXPECT_FALSE(peer.isEmpty());
    for (auto it = peer.constBegin(); it != peer.constEnd(); ++it) {
        const Listed& p = it.value();
        const Listed o = ours.value(it.key());
        EXPECT_EQ(o.type, p.type) << it.key().toStdString();
        if (o.method == p.method && o.stored == p.stored)
            continue; // the same, or kept by both as it was (update)
        const bool paid = p.method != QLatin1String("stor") && p.stored < p.size;
        EXPECT_EQ(o.method, paid ? p.method : QStringLiteral("stor")) << it.key().toStdString() << ": the peer's " << p.method.toStdString();
    }
}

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
    const char* tester = "unzip"; // reads the archive jovzip made or changed: unzip -tq, or 7zz t
};

void PrintTo(const Everyday& e, std::ostream* os) { *os << e.name; }

// Files in the way of an extraction: a.txt and sub/b.txt exist with other content.
void existingFiles(const QString& run, const QString&)
{
    testsupport::writeFile(run + QStringLiteral("/out/a.txt"), "old a\n");
    testsupport::writeFile(run + QStringLiteral("/out/sub/b.txt"), "old b\n");
}

const auto nothing = [](const QString&, const QString&) {};

// Links beside the files: one to a file, one to a folder, one that leads nowhere.
void links(const QString&, const QString& source)
{
    QFile::link(QStringLiteral("a.txt"), source + QStringLiteral("/link.txt"));
    QFile::link(QStringLiteral("sub/deeper"), source + QStringLiteral("/folder-link"));
    QFile::link(QStringLiteral("missing.txt"), source + QStringLiteral("/dangling.txt"));
}

// {zip} holds a.txt twice (an appended update left both), and b.txt once.
void twoOfOneName(const QString& run, const QString&)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    for (const char* content : {"first a\n", "second a\n"}) {
        QByteArray bytes(content);
        zip.addFromBuffer(QStringLiteral("a.txt"), bytes.data(), bytes.size());
    }
    QByteArray b("b\n");
    zip.addFromBuffer(QStringLiteral("b.txt"), b.data(), b.size());
    zip.saveToFile(run + QStringLiteral("/archive.zip"));
}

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
    // How new content is written, against zip's levels, its stored suffixes and links, and
    // 7-Zip's LZMA.
    {"Store", {"create", "{zip}", ".", "-0"}, "zip", {"-qr0", "{zip}", "."}, Compare::Methods, 0, false, "", nothing},
    {"MethodStore", {"create", "{zip}", ".", "--method", "store"}, "zip", {"-qr0", "{zip}", "."}, Compare::Methods, 0, false, "",
     nothing},
    {"Level1", {"create", "{zip}", ".", "-1"}, "zip", {"-qr1", "{zip}", "."}, Compare::Methods, 0, false, "", nothing},
    {"Level9", {"create", "{zip}", ".", "--level", "9"}, "zip", {"-qr9", "{zip}", "."}, Compare::Methods, 0, false, "", nothing},
    {"StoredSuffix", {"create", "{zip}", ".", "--store", ".log"}, "zip", {"-qr", "-n", ".log", "{zip}", "."}, Compare::Methods, 0,
     false, "", nothing},
    {"StoredSuffixAsAPattern", {"create", "{zip}", ".", "--store", "*.LOG"}, "zip", {"-qr", "-n", ".log", "{zip}", "."},
     Compare::Methods, 0, false, "", nothing},
    {"UpdateAtLevel9", {"update", "{zip}", ".", "-9"}, "zip", {"-qru9", "{zip}", "."}, Compare::Methods, 0, true, "",
     [](const QString&, const QString& source) {
         testsupport::writeFile(source + QStringLiteral("/sub/added.log"), testsupport::makeBytes(200000, "text", 7));
     }},
    // Links stored as links, the one that leads nowhere too, as zip -y stores them.
    {"StoreLinks", {"create", "{zip}", ".", "--symlinks"}, "zip", {"-qry", "{zip}", "."}, Compare::Methods, 0, false, "", links},
    // Followed, as zip does by default; the one that leads nowhere is a warning (exit 0).
    {"FollowLinksIntoAFolder", {"create", "{zip}", "."}, "zip", {"-qr", "{zip}", "."}, Compare::Methods, 0, false, "leads nowhere", links},
    {"Lzma", {"create", "{zip}", ".", "--method", "lzma"}, "7zz", {"a", "-bd", "-tzip", "-mm=LZMA", "{zip}", "."},
     Compare::Methods, 0, false, "", nothing, "7zz"},
    {"LzmaAtLevel1", {"create", "{zip}", ".", "--method", "lzma", "-1"}, "7zz",
     {"a", "-bd", "-tzip", "-mm=LZMA", "-mx=1", "{zip}", "."}, Compare::Methods, 0, false, "", nothing, "7zz"},
    // Two entries of one name: the later is not written over the earlier's file (said once, exit
    // 1, as unzip -n keeps the first), or with --overwrite it is (unzip -o).
    {"TwoEntriesOnOneFile", {"extract", "{zip}", "-d", "{out}"}, "unzip", {"-q", "-n", "{zip}", "-d", "{out}"}, Compare::Tree, 1,
     false, "1 entry not extracted: a.txt (an entry before lands on the same file", twoOfOneName},
    {"TwoEntriesOnOneFileReplacing", {"extract", "{zip}", "-d", "{out}", "--overwrite"}, "unzip",
     {"-q", "-o", "{zip}", "-d", "{out}"}, Compare::Tree, 0, false, "", twoOfOneName},
    {"TwoEntriesOnOneFileKept", {"extract", "{zip}", "-d", "{out}", "--keep"}, "bsdtar", {"-xkf", "{zip}", "-C", "{out}"},
     Compare::Tree, 0, false, "", twoOfOneName},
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
    case Compare::Content:
    case Compare::Methods: {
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
            EXPECT_FALSE(snapshot(ours + QStringLiteral("/unpacked")).isEmpty());
        }
        if (e.compare == Compare::Methods)
            methodsAgree(mineZip, theirZip);
        const QString tester = testsupport::findTool(QLatin1String(e.tester));
        if (!tester.isEmpty()) {
            const QStringList args = tester.endsWith(QLatin1String("7zz")) ? QStringList{QStringLiteral("t"), mineZip}
                                                                            : QStringList{QStringLiteral("-tq"), mineZip};
            const auto t = testsupport::runTool(tester, args);
            EXPECT_EQ(t.exitCode, 0) << testsupport::describe(t);
            EXPECT_FALSE(t.out.contains("skipped")) << t.out.toStdString(); // unzip passes by what it cannot read
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Tasks, ToolEveryday, ::testing::ValuesIn(Tasks),
                         [](const ::testing::TestParamInfo<Everyday>& info) { return std::string(info.param.name); });

} // namespace

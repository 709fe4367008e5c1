// The jovzip command-line tool, run as a user would: round trips, passwords, failures.
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

namespace {

// Relative path -> content ("<dir>" for directories).
QMap<QString, QByteArray> snapshot(const QString& root)
{
    // A QMap is sorted by key, so two trees compare equal whatever order the directories were read
    // in, and a difference in names, contents or kind of entry makes them unequal.
    QMap<QString, QByteArray> tree;
    // Hidden files have to be asked for. Without the flag .hidden would be missing from both sides
    // of a comparison and its loss would go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The marker gives a folder an entry of its own, so an empty folder that was not extracted
        // shows up as a difference.
        tree.insert(QDir(root).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<dir>") : testsupport::readFile(path));
    }
    return tree;
}

// Gives each test a temporary folder of its own with a small source tree, the path of the tool and
// a path for an archive. The archive is not created here: each test makes it the way it needs.
class Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool = QStringLiteral(JOVZIP_TOOL_PATH);
        // A skip in SetUp also keeps the test body from running, so the tests need not check for
        // the tool again.
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << "the jovzip tool is not built (" << tool.toStdString() << ")";
        source = dir.filePath(QStringLiteral("source"));
        // The folders come first, since the files below are written into them. empty stays without
        // files and so survives a round trip only if folders have entries of their own.
        QDir().mkpath(source + QStringLiteral("/sub/deeper"));
        QDir().mkpath(source + QStringLiteral("/empty"));
        testsupport::writeFile(source + QStringLiteral("/a.txt"), "alpha\n");
        testsupport::writeFile(source + QStringLiteral("/.hidden"), "h");
        testsupport::writeFile(source + QStringLiteral("/sub/text.log"), testsupport::makeBytes(300000, "text"));
        testsupport::writeFile(source + QStringLiteral("/sub/deeper/noise.bin"), testsupport::makeBytes(70000, "random"));
        archive = dir.filePath(QStringLiteral("a.zip"));
    }

    testsupport::ToolResult run(const QStringList& args) { return testsupport::runTool(tool, args); }

    // Writes the password as the first line of a new file and returns its path. The number in the
    // name (pw-1, pw-2) keeps two password files of one test apart, and the second line shows that
    // reading stops at the line end.
    QString passwordFile(const QByteArray& password)
    {
        const QString path = dir.filePath(QStringLiteral("pw-") + QString::number(++files));
        testsupport::writeFile(path, password + "\nsecond line is ignored\n");
        return path;
    }

    QTemporaryDir dir;
    QString tool, source, archive;
    int files = 0;
};

} // namespace

TEST_F(Tool, CreateListTestExtractRoundTrip)
{
    // -C makes the names relative to source, so the entries are called a.txt and sub/text.log with
    // no folder in front.
    auto r = run({"create", archive, "-C", source, "."});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({"list", archive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A folder is listed with a slash at its end, which is how the empty one can be told from a
    // file.
    for (const char* name : {"a.txt", ".hidden", "sub/text.log", "sub/deeper/noise.bin", "empty/"})
        EXPECT_TRUE(r.out.contains(name)) << name << " not listed:\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("deflate"));
    r = run({"test", archive});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = dir.filePath(QStringLiteral("out"));
    r = run({"extract", archive, out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(snapshot(out), snapshot(source));
    // A second opinion that does not rest on snapshot; where diff is not installed the check is
    // left out and the test still counts.
    const QString diff = testsupport::findTool(QStringLiteral("diff"));
    if (!diff.isEmpty())
        EXPECT_EQ(testsupport::runTool(diff, {"-r", source, out}).exitCode, 0);
}

// One thread or several: the same archive, byte for byte, and the same tree out of it.
TEST_F(Tool, ThreadsGiveTheSameArchiveAndTree)
{
    auto r = run({"create", archive, "-C", source, ".", "--threads", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString four = dir.filePath(QStringLiteral("four.zip"));
    // The option is written with = here and as two arguments above, so both spellings are covered.
    r = run({"create", four, "-C", source, ".", "--threads=4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Equal bytes mean that the order of the entries cannot depend on which thread finishes first.
    EXPECT_EQ(testsupport::readFile(four), testsupport::readFile(archive));
    EXPECT_EQ(run({"test", four, "--threads", "4"}).exitCode, 0);
    const QString out = dir.filePath(QStringLiteral("out"));
    r = run({"extract", four, out, "--threads", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(snapshot(out), snapshot(source));
    // Zero, a negative number and a word are usage errors, which exit with 2; work that fails
    // exits with 1.
    for (const char* bad : {"0", "-2", "many"})
        EXPECT_EQ(run({"test", four, "--threads", bad}).exitCode, 2) << bad;
    // list does not take --threads, and an option a command does not take is refused rather than
    // ignored.
    EXPECT_EQ(run({"list", four, "--threads", "2"}).exitCode, 2);
}

TEST_F(Tool, PasswordFile)
{
    const QString right = passwordFile("correct horse");
    auto r = run({"create", archive, "-C", source, ".", "--password-file", right});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Listing needs no password, even though the entries are encrypted.
    r = run({"list", archive});
    EXPECT_TRUE(r.out.contains("aes256")) << r.out.toStdString(); // the default cipher
    r = run({"test", archive, "--password-file", right});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = dir.filePath(QStringLiteral("out"));
    r = run({"extract", archive, out, "--password-file", right});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(snapshot(out), snapshot(source));

    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (!sevenZip.isEmpty()) // the same password opens it in 7-Zip
        EXPECT_EQ(testsupport::runTool(sevenZip, {"t", "-pcorrect horse", archive}).exitCode, 0);
    // The traditional cipher on request, for Info-ZIP and the Windows shell.
    const QString traditional = dir.filePath(QStringLiteral("traditional.zip"));
    r = run({"create", traditional, "-C", source, ".", "--password-file", right, "--encryption", "zipcrypto"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({"list", traditional});
    EXPECT_TRUE(r.out.contains("zipcrypto")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("aes")) << r.out.toStdString();
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (!unzip.isEmpty()) // the same password opens it in Info-ZIP
        EXPECT_EQ(testsupport::runTool(unzip, {"-t", "-P", "correct horse", traditional}).exitCode, 0);
    // An unknown cipher name is a mistake in the command line, hence 2 and not 1.
    r = run({"create", traditional, source, "--password-file", right, "--encryption", "des"});
    EXPECT_EQ(r.exitCode, 2);
    r = run({"create", traditional, source, "--encryption", "aes128"}); // no password to encrypt with
    EXPECT_EQ(r.exitCode, 2);

    r = run({"test", archive, "--password-file", passwordFile("wrong")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.isEmpty());
    const QString wrongOut = dir.filePath(QStringLiteral("wrong"));
    r = run({"extract", archive, wrongOut, "--password-file", passwordFile("wrong")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.isEmpty());
}

// A password line ends at a NUL byte on Qt 5 and Qt 6 alike (Qt 6's conversion would keep it,
// and the archive would open with no password anyone can type).
TEST_F(Tool, PasswordLineEndsAtANul)
{
    // The length is given because a QByteArray made from the literal alone would stop at the NUL.
    // The eight bytes are pw, the NUL and after.
    ASSERT_EQ(run({"create", archive, source, "--password-file", passwordFile(QByteArray("pw\0after", 8))}).exitCode, 0);
    // The file now holds pw without a NUL, so the test passes only if both lines were read as the
    // same password.
    auto r = run({"test", archive, "--password-file", passwordFile("pw")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (!sevenZip.isEmpty())
        EXPECT_EQ(testsupport::runTool(sevenZip, {"t", "-ppw", archive}).exitCode, 0);
}

TEST_F(Tool, NoTerminalForThePasswordFailsClearly)
{
    REQUIRE_TOOL(setsid, "setsid"); // a new session has no controlling terminal
    // The archive has to be protected, so that the test command below, which is given no password
    // file, must ask for one.
    ASSERT_EQ(run({"create", archive, "-C", source, ".", "--password-file", passwordFile("pw")}).exitCode, 0);
    // -w makes setsid wait for the tool and pass on its exit code; without it the code could be
    // that of setsid itself.
    const auto r = testsupport::runTool(setsid, {"-w", tool, "test", archive});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("no terminal")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("--password-file")) << r.err.toStdString();
}

// Keeps the two kinds of failure apart: 1 when a well-formed command could not do its work, 2 when
// the command line itself is wrong. Scripts can rely on the difference.
TEST_F(Tool, FailuresAndUsage)
{
    const QString missing = dir.filePath(QStringLiteral("missing.zip"));
    for (const char* command : {"list", "test"}) {
        const auto r = run({command, missing});
        EXPECT_EQ(r.exitCode, 1) << command;
        // The message has to name the archive, so a user who passed several paths can see which
        // one is meant.
        EXPECT_TRUE(r.err.contains(missing.toUtf8())) << r.err.toStdString();
    }
    auto r = run({"extract", missing, dir.filePath(QStringLiteral("o"))});
    EXPECT_EQ(r.exitCode, 1);
    r = run({"create", archive, dir.filePath(QStringLiteral("no-such-dir"))});
    EXPECT_EQ(r.exitCode, 1);
    // A create that fails leaves no archive behind, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(archive));
    r = run({"list", source + QStringLiteral("/a.txt")}); // not an archive
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());

    EXPECT_EQ(run({}).exitCode, 2);
    EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(run({"create", archive}).exitCode, 2);
    EXPECT_EQ(run({"list", archive, "--bogus"}).exitCode, 2);
    r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("Usage"));
    r = run({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(JOVZIP_VERSION_STR));
}

// extract ARCHIVE WORD: WORD is the target folder unless it names entries or holds a wildcard;
// then the entries go into the current directory, as with unzip ARCHIVE NAME.
TEST_F(Tool, ExtractTakesAFolderOrEntries)
{
    ASSERT_EQ(run({"create", archive, "-C", source, "."}).exitCode, 0);
    // One command line and what it should leave behind. The row for sub shows that a folder's name
    // brings everything below it under its full path, and the row for *.bin that a wildcard also
    // finds files in subfolders.
    struct Row {
        const char* word;
        const char* folder;      // where the files land, below the working directory
        QStringList present;     // relative to it
        QStringList absent;
    };
    const Row rows[] = {
        {"out", "out", {"a.txt", "sub/text.log", "empty"}, {}},
        {"sub", ".", {"sub/text.log", "sub/deeper/noise.bin"}, {"a.txt", "sub/a.txt"}},
        {"sub/text.log", ".", {"sub/text.log"}, {"sub/deeper", "a.txt", "empty"}},
        {"*.bin", ".", {"sub/deeper/noise.bin"}, {"sub/text.log", "empty"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        // A new working directory for each row, so files from an earlier row can neither satisfy
        // present nor break absent.
        QTemporaryDir cwd;
        const auto result = testsupport::runTool(tool, {"extract", archive, r.word}, cwd.path());
        ASSERT_EQ(result.exitCode, 0) << testsupport::describe(result);
        // With "." the base is the working directory itself; for out it is the folder the tool had
        // to create.
        const QString base = cwd.filePath(QLatin1String(r.folder));
        for (const QString& p : r.present)
            EXPECT_TRUE(QFileInfo::exists(base + QLatin1Char('/') + p)) << p.toStdString();
        for (const QString& p : r.absent)
            EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + p)) << p.toStdString();
    }
}

// The first versions' --filter: '|'-separated patterns for create (which now choose files
// only: a folder need not match), ';'-separated for extract.
TEST_F(Tool, OldFilterOptionChoosesFiles)
{
    // The arguments go to the tool without a shell, so | and * arrive as written.
    auto r = run({"create", archive, "-C", source, ".", "--filter", "*.log|*.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run({"list", "-1", archive});
    QStringList names = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The test is about which names are there, not about their order, so both lists are sorted.
    names.sort();
    // sub/ and sub/deeper/ come along because they hold chosen files. empty/ holds none and is
    // left out, as are a.txt and .hidden, which match neither pattern.
    EXPECT_EQ(names, QStringList({"sub/", "sub/deeper/", "sub/deeper/noise.bin", "sub/text.log"}));
    const QString whole = dir.filePath(QStringLiteral("whole.zip"));
    ASSERT_EQ(run({"create", whole, "-C", source, "."}).exitCode, 0);
    const QString out = dir.filePath(QStringLiteral("out"));
    r = run({"extract", whole, out, "--filter", "*.txt;*.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // QMap returns its keys sorted, so the expected list is in that order too. The folders are
    // there because noise.bin lies in them.
    EXPECT_EQ(snapshot(out).keys(), QStringList({"a.txt", "sub", "sub/deeper", "sub/deeper/noise.bin"}));
}

// list -v: the CRC-32, the share saved, the Unix mode, a link's target and the comments, of an
// archive Python wrote; -1 the names alone.
TEST_F(Tool, VerboseListing)
{
    const QString py = testsupport::python();
    if (py.isEmpty())
        GTEST_SKIP() << "python3 with zipfile not installed";
    // In the script create_system 3 stands for Unix, where the upper 16 bits of external_attr hold
    // the mode: 0o100640 is a regular file with rw-r-----, and 0o120777 a symbolic link. The
    // content of the link entry is its target.
    const auto made = testsupport::runTool(
        py, {QStringLiteral("-c"),
             QStringLiteral("import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                            "i = zipfile.ZipInfo('notes.txt', (2021, 5, 4, 3, 2, 0))\n"
                            "i.create_system = 3\n"
                            "i.external_attr = 0o100640 << 16\n"
                            "i.comment = b'file note'\n"
                            "i.compress_type = zipfile.ZIP_DEFLATED\n"
                            "z.writestr(i, b'notes ' * 1000)\n"
                            "l = zipfile.ZipInfo('link', (2021, 5, 4, 3, 2, 0))\n"
                            "l.create_system = 3\n"
                            "l.external_attr = 0o120777 << 16\n"
                            "z.writestr(l, b'notes.txt')\n"
                            "z.comment = b'archive note'\n"
                            "z.close()\n"),
             archive});
    ASSERT_EQ(made.exitCode, 0) << testsupport::describe(made);
    auto r = run({"list", "-v", archive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    // zlib.crc32(b'notes ' * 1000) and the share 6000 bytes save.
    const QString crc = QString::fromLatin1(
        testsupport::runTool(py, {"-c", "import zlib; print('%08x' % zlib.crc32(b'notes ' * 1000))"}).out.trimmed());
    // The columns are size, compressed size, share saved, method, encrypted or not, CRC-32, mode
    // and time. The compressed size and the last digit of the share stay open because they can
    // vary with the zlib in use.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("\\s6000\\s+\\d+\\s+9\\d%\\s+deflate\\s+no\\s+") + crc
                                                + QStringLiteral("\\s+-rw-r-----\\s+2021-05-04 03:02:00  notes.txt\\n"))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("comment: file note"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("lrwxrwxrwx\\s+2021-05-04 03:02:00  link -> notes.txt\\n"))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("archive comment: archive note"))) << out.toStdString();
    // The total is 6000 bytes of notes plus the 9 characters of the link's target, notes.txt.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("\\s6009\\s+\\d+\\s+9\\d% saved, 2 entries")))) << out.toStdString();
    r = run({"list", "-1", archive});
    // The names come in the order in which the script wrote them, not sorted.
    EXPECT_EQ(r.out, QByteArray("notes.txt\nlink\n"));
}

// --store with a pattern that is no suffix: the files it names are stored, the others
// compressed as usual; the archive holds the same entries as without it (directory by
// directory, as with --include and --exclude).
TEST_F(Tool, StorePatternChoosesFilesByName)
{
    // A second .log file outside sub, to show that the pattern goes by the path and not by the
    // suffix. It is written before both archives are made, so both hold it.
    testsupport::writeFile(source + QStringLiteral("/top.log"), testsupport::makeBytes(300000, "text"));
    const QString plain = dir.filePath(QStringLiteral("plain.zip"));
    ASSERT_EQ(run({"create", plain, "-C", source, "."}).exitCode, 0);
    auto r = run({"create", archive, "-C", source, ".", "--store", "sub/*", "--threads", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    JOVZipFile stored = loadZipFileSPtr(archive, QString());
    JOVZipFile compressed = loadZipFileSPtr(plain, QString());
    ASSERT_EQ(stored.count(), compressed.count());
    for (int i = 0; i < compressed.count(); ++i) {
        JOVZipFileEntry c = compressed.items(i);
        SCOPED_TRACE(c.name().toStdString());
        // Entries are matched by name, so the comparison does not rest on the two archives having
        // the same order.
        const int at = stored.indexOf(c.name());
        ASSERT_GE(at, 0);
        JOVZipFileEntry e = stored.items(at);
        if (c.name().startsWith(QLatin1String("sub/")))
            EXPECT_EQ(e.compressionMethod(), 0);
        else
            EXPECT_EQ(e.compressionMethod(), c.compressionMethod());
    }
    // The control for the loop above: without the option sub/text.log is deflated, so its method 0
    // in the other archive comes from --store.
    EXPECT_EQ(compressed.items(compressed.indexOf(QStringLiteral("sub/text.log"))).compressionMethod(), 8);
    EXPECT_EQ(stored.items(stored.indexOf(QStringLiteral("top.log"))).compressionMethod(), 8);
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_EQ(run({"extract", archive, out}).exitCode, 0);
    EXPECT_EQ(snapshot(out), snapshot(source));
}

namespace {

// A shell pipeline, run as a user would type it: $1 is jovzip, $2 the source tree, $3 a work
// folder.
testsupport::ToolResult pipeline(const QString& tool, const QString& source, const QString& work, const QString& command)
{
    // The argument after the command becomes $0, so tool, source and work are $1 to $3. Passed
    // this way, paths with blanks need quotes in the command but no escaping. set -e stops at the
    // first command that fails, though a pipe counts by its last command.
    return testsupport::runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("set -e; ") + command, QStringLiteral("sh"), tool, source, work});
}

struct PipeRow {
    const char* name;
    const char* needs; // the peer the row runs, skipped without it
    const char* command;
};

// create - into a pipe, the peer reading the archive as it comes off it (or from the file the
// pipe filled) and extracting it: what it extracts is the tree.
const PipeRow CreateToPipe[] = {
    {"Python", "python3",
     "\"$1\" create -q - -C \"$2\" . | python3 -c 'import io, sys, zipfile; "
     "z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read())); assert z.testzip() is None; z.extractall(sys.argv[1])' \"$3/out\""},
    {"Bsdtar", "bsdtar", "mkdir \"$3/out\"; \"$1\" create -q - -C \"$2\" . | bsdtar -xf - -C \"$3/out\""},
    {"Unzip", "unzip", "\"$1\" create -q - -C \"$2\" . | cat > \"$3/p.zip\"; unzip -tq \"$3/p.zip\"; unzip -q \"$3/p.zip\" -d \"$3/out\""},
    {"SevenZip", "7zz", "\"$1\" create -q - -C \"$2\" . | cat > \"$3/p.zip\"; 7zz t \"$3/p.zip\" >/dev/null; 7zz x -bd \"-o$3/out\" \"$3/p.zip\" >/dev/null"},
};

// Archives made by the peers on a pipe (sizes after the data), read by extract - and test - as
// they come off it.
const PipeRow ReadFromPipe[] = {
    {"InfoZip", "zip", "cd \"$2\"; zip -qr - ."},
    {"InfoZipStored", "zip", "cd \"$2\"; zip -0qr - ."}, // the sizes ahead, the CRC-32 after the data
    {"Python", "python3",
     "cd \"$2\"; python3 -c 'import os, sys, zipfile\n"
     "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_DEFLATED) as z:\n"
     "    for top, dirs, files in sorted(os.walk(\".\")):\n"
     "        for n in sorted(dirs + files): z.write(os.path.join(top, n))'"},
    {"Bsdtar", "bsdtar", "bsdtar -cf - --format zip -C \"$2\" ."},
    {"Jovzip", "sh", "\"$1\" create -q - -C \"$2\" ."},
};

// The fixture behind the pipe tests. Its tree has the same names as that of Tool but much larger
// files, and a separate work folder takes what the commands write, so output never lands in the
// tree being archived.
class ToolPipes : public ::testing::TestWithParam<PipeRow> {
protected:
    void SetUp() override
    {
        tool = QStringLiteral(JOVZIP_TOOL_PATH);
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << "the jovzip tool is not built";
        // The peer differs from row to row, so the check belongs here, where the parameter is
        // known. A missing peer skips its own row and no other.
        if (testsupport::findTool(QLatin1String(GetParam().needs)).isEmpty())
            GTEST_SKIP() << "tool not installed: " << GetParam().needs;
        source = dir.filePath(QStringLiteral("source"));
        QDir().mkpath(source + QStringLiteral("/sub/deeper"));
        QDir().mkpath(source + QStringLiteral("/empty"));
        testsupport::writeFile(source + QStringLiteral("/a.txt"), "alpha\n");
        testsupport::writeFile(source + QStringLiteral("/.hidden"), "h");
        // Far more than a pipe holds at once (64 KiB by default on Linux), so writer and reader
        // have to run side by side.
        testsupport::writeFile(source + QStringLiteral("/sub/text.log"), testsupport::makeBytes(3000000, "text"));
        testsupport::writeFile(source + QStringLiteral("/sub/deeper/noise.bin"), testsupport::makeBytes(700000, "random"));
        work = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(work);
    }
    testsupport::ToolResult sh(const QString& command) { return pipeline(tool, source, work, command); }

    QTemporaryDir dir;
    QString tool, source, work;
};

// Empty subclasses, because a table of rows is tied to a fixture class: each gets its own table
// and its own tests while the set-up is shared.
class ToolCreateToPipe : public ToolPipes {};
class ToolReadFromPipe : public ToolPipes {};

} // namespace

TEST_P(ToolCreateToPipe, ThePeerReadsTheArchive)
{
    const auto r = sh(QLatin1String(GetParam().command));
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    // The commands in the table extract into $3/out, which is out in the work folder; a new row
    // has to do the same.
    EXPECT_EQ(snapshot(work + QStringLiteral("/out")), snapshot(source));
}

// The row's name becomes part of the test's name, so it has to be unique within the table and made
// of letters and digits, as in SevenZip for 7zz.
INSTANTIATE_TEST_SUITE_P(Peers, ToolCreateToPipe, ::testing::ValuesIn(CreateToPipe),
                         [](const ::testing::TestParamInfo<PipeRow>& info) { return std::string(info.param.name); });

// What extract - writes is what extract writes of the same archive as a file; test - passes it.
TEST_P(ToolReadFromPipe, ExtractAndTestAsFromTheFile)
{
    const QString producer = QLatin1String(GetParam().command);
    // The producer writes into cat and not straight into the file. Its output is then a pipe,
    // which cannot be rewound, so it writes the same form of archive as in the runs below.
    auto r = sh(producer + QStringLiteral(" | cat > \"$3/file.zip\""));
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    r = testsupport::runTool(tool, {"extract", "-q", work + QStringLiteral("/file.zip"), work + QStringLiteral("/from-file")});
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);

    r = sh(producer + QStringLiteral(" | \"$1\" extract - \"$3/from-pipe\""));
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    EXPECT_TRUE(r.out.contains("extracted standard input")) << testsupport::describe(r);
    // Compared with what came from the file and not with source, because the peers differ in what
    // they store; the point is that both ways of reading agree.
    EXPECT_EQ(snapshot(work + QStringLiteral("/from-pipe")), snapshot(work + QStringLiteral("/from-file")));
    // Two empty trees would also compare equal, so one file deep in the tree has to be there.
    EXPECT_TRUE(snapshot(work + QStringLiteral("/from-pipe")).contains(QStringLiteral("sub/deeper/noise.bin"))
                || snapshot(work + QStringLiteral("/from-pipe")).contains(QStringLiteral("./sub/deeper/noise.bin")));

    // The producer runs a third time, because a pipe can be read only once.
    r = sh(producer + QStringLiteral(" | \"$1\" test -"));
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    EXPECT_TRUE(r.out.contains("OK")) << testsupport::describe(r);
}

INSTANTIATE_TEST_SUITE_P(Peers, ToolReadFromPipe, ::testing::ValuesIn(ReadFromPipe),
                         [](const ::testing::TestParamInfo<PipeRow>& info) { return std::string(info.param.name); });

// create writes as it goes, but the archive is the one the library makes of the tree in memory
// and saves (as create did before), at each setting; and standard output that is a file gets
// those bytes too, sizes in every local header.
TEST_F(Tool, CreateWritesTheArchiveTheLibraryMakesInMemory)
{
    struct Row {
        QStringList options;
        int method, level;
    };
    // A -1 leaves the library's own default in place. 14 is the number the ZIP format gives to
    // LZMA, which the tool knows by the name lzma.
    const Row rows[] = {{{}, -1, -1}, {{"-9"}, -1, 9}, {{"--store", ".log"}, -1, -1}, {{"--method", "lzma"}, 14, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.options.join(QLatin1Char(' ')).toStdString());
        JOVZipFile memory = createZipFileSPtr(QString());
        if (r.method >= 0)
            memory.setCompressionMethod(r.method);
        if (r.level > 0)
            memory.setCompressionLevel(r.level);
        // Asks whether one of the options is exactly .log, which holds just for the row with
        // --store; the library then gets the same suffix the tool was given.
        if (r.options.contains(QStringLiteral(".log")))
            memory.setStoredSuffixes(QStringList{QStringLiteral(".log")});
        // The second argument is the part cut off the front of the paths, so the names come out
        // relative to source, as with -C source . on the command line.
        memory.addFilesWithOptions(source, source + QLatin1Char('/'), true, QString(), jaoFollowLinks, nullptr);
        const QString expected = dir.filePath(QStringLiteral("memory.zip"));
        // The path is the same for each row, so the archive of the row before is removed and
        // cannot be taken for this one's result.
        QFile::remove(expected);
        memory.saveToFile(expected);

        QFile::remove(archive);
        auto made = run(QStringList{"create", "-q", archive, "-C", source, "."} + r.options);
        ASSERT_EQ(made.exitCode, 0) << testsupport::describe(made);
        EXPECT_EQ(testsupport::readFile(archive), testsupport::readFile(expected));

        REQUIRE_TOOL(sh, "sh");
        const QString toFile = dir.filePath(QStringLiteral("stdout.zip"));
        // $3 is the output file here, not a work folder. Standard output is redirected to it, so
        // the tool finds a file it can go back in. The options are joined without quotes, which
        // works as long as none holds a blank or a character the shell treats specially.
        made = pipeline(tool, source, toFile, QStringLiteral("cd \"$2\"; \"$1\" create -q - . ") + r.options.join(QLatin1Char(' ')) + QStringLiteral(" > \"$3\""));
        ASSERT_EQ(made.exitCode, 0) << testsupport::describe(made);
        EXPECT_EQ(testsupport::readFile(toFile), testsupport::readFile(expected));
    }
}

// What a pipe cannot do is said, and nothing is left half done: an entry stored without its
// sizes fails by name (Python writes stored entries so on a pipe), the commands that change an
// archive refuse -, and the policy for files that exist holds on a pipe too.
TEST_F(Tool, PipeLimitsAreSaid)
{
    REQUIRE_TOOL(py, "python3");
    const QString out = dir.filePath(QStringLiteral("out"));
    // Deflate data marks its own end, but stored data does not. When the sizes come after the
    // data, a reader of a pipe cannot tell where the entry stops, so extract has to give up.
    auto r = pipeline(tool, source, out,
                      QStringLiteral("cd \"$2\"; python3 -c 'import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_STORED) as z: z.write(\"a.txt\")' "
                                     "| \"$1\" extract - \"$3\""));
    EXPECT_EQ(r.exitCode, 1) << testsupport::describe(r);
    EXPECT_TRUE(r.err.contains("a.txt")) << testsupport::describe(r);
    EXPECT_TRUE(r.err.contains("save the archive to a file")) << testsupport::describe(r);
    // The failed entry leaves no file, not even a partial one.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));

    ASSERT_EQ(run({"create", "-q", archive, "-C", source, "."}).exitCode, 0);
    // The archive as bytes, fed to the tool's standard input again in the runs below.
    const QByteArray bytes = testsupport::readFile(archive);
    for (const char* command : {"add", "update", "delete"}) {
        r = testsupport::runTool(tool, {command, "-", "a.txt"}, source, bytes);
        // 2 and not 1: these commands need an archive they can rewrite, so - is a wrong command
        // line and not a failed run.
        EXPECT_EQ(r.exitCode, 2) << command << testsupport::describe(r);
        EXPECT_TRUE(r.err.contains("changes an archive file")) << testsupport::describe(r);
    }
    r = testsupport::runTool(tool, {"extract", "--salvage", "-", out}, QString(), bytes);
    EXPECT_EQ(r.exitCode, 2) << testsupport::describe(r);
    for (const char* command : {"test", "extract"}) {
        r = testsupport::runTool(tool, {command, "-", out}, QString(), "no zip archive here\n");
        EXPECT_EQ(r.exitCode, 1) << testsupport::describe(r);
        EXPECT_TRUE(r.err.contains("standard input is not a zip archive")) << testsupport::describe(r);
    }

    struct Row {
        QStringList options;
        int exitCode;
        const char* says;
    };
    // The rows run in this order against the same folder, each starting from what the last one
    // left. The first fills it: 4 files and the folders sub, sub/deeper and empty make 7 entries.
    // The second then meets those files and fails, --keep leaves the 4 alone, and --overwrite
    // writes them again.
    const Row rows[] = {{{}, 0, "extracted standard input: 7 entries"},
                        {{}, 1, "files exist already"},
                        {{"--keep"}, 0, "4 existing files kept"},
                        {{"--overwrite"}, 0, "extracted standard input: 7 entries"}};
    // The first row needs a folder without files, so whatever the earlier runs may have made is
    // removed.
    QDir(out).removeRecursively();
    for (const Row& row : rows) {
        r = testsupport::runTool(tool, QStringList{"extract", "-", out} + row.options, QString(), bytes);
        EXPECT_EQ(r.exitCode, row.exitCode) << testsupport::describe(r);
        // Results and errors go to different streams, so both are searched and a row need not say
        // which one it means.
        EXPECT_TRUE((r.out + r.err).contains(row.says)) << testsupport::describe(r);
        // Holds after each row, including the one that fails: a refusal leaves the files that were
        // there as they were.
        EXPECT_EQ(snapshot(out), snapshot(source));
    }
    r = testsupport::runTool(tool, {"extract", "-", "-j", out + QStringLiteral("2"), "*.log"}, QString(), bytes);
    EXPECT_EQ(r.exitCode, 0) << testsupport::describe(r);
    // -j drops the folders from the names, so sub/text.log lands directly in the target. No sub
    // folder may appear beside it.
    EXPECT_EQ(QDir(out + QStringLiteral("2")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"text.log"});
}

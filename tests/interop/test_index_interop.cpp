// Archives the tools change in place or write around JOVZip's, read by the central directory as
// the tools read them: Python reordering and rewriting, zip -d deleting, zip -g appending, an
// empty archive from each tool, and a self-extracting script archive saved again, which still
// runs and still tests clean.
#include "interop_support.h"
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>

using namespace interop;

namespace {

using testsupport::extractedBytes;

// Names come in the order the loaded archive indexes its entries, so a comparison with this list
// checks order and count as well as membership.
QStringList namesOf(JOVZipFile& archive)
{
    QStringList names;
    for (int i = 0; i < archive.count(); ++i)
        names << archive.items(i).name();
    return names;
}

// Ours, three entries whose contents tell them apart.
QString threeEntries(const QString& dir)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    // Each content is derived from its entry's name: a.txt holds the 17 bytes "content of
    // a.txt\n". expectContents rebuilds the same text, so data attached to the wrong name shows
    // up.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        const QByteArray content = QByteArray("content of ") + name + "\n";
        // content dies at the end of each pass, before saveToFile runs, so this relies on
        // addFromBuffer being done with the bytes when it returns.
        archive.addFromBuffer(QString::fromLatin1(name), const_cast<char*>(content.constData()), content.size());
    }
    const QString path = dir + QStringLiteral("/ours.zip");
    archive.saveToFile(path);
    return path;
}

// The ASSERT leaves only this helper when the lists differ; the calling test goes on. Any file
// checked here must follow the "content of <name>\n" pattern, including those written by zip or
// Python.
void expectContents(JOVZipFile& archive, const QStringList& names)
{
    ASSERT_EQ(namesOf(archive), names);
    for (const QString& name : names)
        EXPECT_EQ(extractedBytes(archive, name), QByteArray("content of ") + name.toUtf8() + "\n") << name.toStdString();
}

// zipfile writes the central directory from filelist when the archive closes. Reversing the list
// inside the with block therefore leaves the data in the order a, b, c while the directory says c,
// b, a.
constexpr const char* PyReverseCentral = R"PY(
import sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as z:
    items = [(i, z.read(i)) for i in z.infolist()]
# Written in one order; the central directory lists them in the reverse one.
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as w:
    for info, data in items:
        w.writestr(info.filename, data)
    w.filelist.reverse()
)PY";

constexpr const char* PyAppend = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_DEFLATED) as z:
    z.writestr("d.txt", b"content of d.txt\n")
)PY";

TEST(IndexInterop, PythonReorderedCentralDirectory)
{
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "python3 with zipfile not installed";
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("reversed.zip"));
    const ToolResult made = python(PyReverseCentral, {threeEntries(dir.path()), out});
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    JOVZipFile archive = loadZipFileSPtr(out, QString());
    // The directory's order is expected, not that of the data: a.txt lies first in the file but is
    // listed last.
    expectContents(archive, {QStringLiteral("c.txt"), QStringLiteral("b.txt"), QStringLiteral("a.txt")});

    // Saved again in that order, every tool reads the same.
    const QString saved = dir.filePath(QStringLiteral("saved.zip"));
    archive.saveToFile(saved);
    for (Tool t : {Tool::Unzip, Tool::Python, Tool::SevenZip}) {
        // A tool that isn't installed is passed over without failing the test.
        if (toolPath(t).isEmpty())
            continue;
        const ToolResult r = testArchive(t, saved, QString());
        EXPECT_EQ(r.exitCode, 0) << toolName(t) << ": " << describe(r);
    }
}

TEST(IndexInterop, PythonAppendsToOurArchive)
{
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "python3 with zipfile not installed";
    QTemporaryDir dir;
    const QString path = threeEntries(dir.path());
    const ToolResult r = python(PyAppend, {path});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    JOVZipFile archive = loadZipFileSPtr(path, QString());
    expectContents(archive, {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                             QStringLiteral("d.txt")});
}

TEST(IndexInterop, ZipDeletesAndAppendsInOurArchive)
{
    REQUIRE_TOOL(zip, "zip");
    QTemporaryDir dir;
    const QString path = threeEntries(dir.path());
    ToolResult r = runTool(zip, {QStringLiteral("-q"), QStringLiteral("-d"), path, QStringLiteral("b.txt")});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    {
        // The inner scope destroys the archive object before zip changes the same file again.
        JOVZipFile archive = loadZipFileSPtr(path, QString());
        expectContents(archive, {QStringLiteral("a.txt"), QStringLiteral("c.txt")});
    }
    testsupport::writeFile(dir.filePath(QStringLiteral("e.txt")), "content of e.txt\n");
    // The name is given bare, with the directory passed separately, so that the entry is stored as
    // "e.txt" and not under a longer path.
    r = runTool(zip, {QStringLiteral("-q"), QStringLiteral("-g"), path, QStringLiteral("e.txt")}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    {
        JOVZipFile archive = loadZipFileSPtr(path, QString());
        expectContents(archive, {QStringLiteral("a.txt"), QStringLiteral("c.txt"), QStringLiteral("e.txt")});
    }
    // One run per name: the archive goes from three entries to two, to one, to none, so the last
    // pass is the one that empties it.
    for (const char* name : {"a.txt", "c.txt", "e.txt"}) {
        r = runTool(zip, {QStringLiteral("-q"), QStringLiteral("-d"), path, QString::fromLatin1(name)});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
    }
    JOVZipFile empty = loadZipFileSPtr(path, QString());
    EXPECT_EQ(empty.count(), 0) << "zip -d of the last entry leaves the end record alone";
}

// The empty archives the tools wrote (tests/data/peers), and our own.
TEST(IndexInterop, EmptyArchivesOfEveryTool)
{
    for (const char* fixture : {"python_empty.zip", "python_empty_with_comment.zip", "zip_d_last_empty.zip",
                                "7zz_empty.zip", "bsdtar_empty.zip"}) {
        SCOPED_TRACE(fixture);
        JOVZipFile archive = loadZipFileSPtr(testsupport::dataPath(QStringLiteral("peers/") + QLatin1String(fixture)),
                                             QString());
        EXPECT_EQ(archive.count(), 0);
    }
    QTemporaryDir dir;
    JOVZipFile ours = createZipFileSPtr(QString());
    // The zip format keeps the archive comment in the end record, so it can be carried even with
    // no entries.
    ours.setFileComment(QStringLiteral("empty"));
    const QString path = dir.filePath(QStringLiteral("empty.zip"));
    ours.saveToFile(path);
    JOVZipFile again = loadZipFileSPtr(path, QString());
    EXPECT_EQ(again.count(), 0);
    EXPECT_EQ(again.fileComment(), QStringLiteral("empty"));
    // Unzip is not in this list: Info-ZIP's unzip warns about an empty zipfile and exits with 1,
    // which the check for 0 would reject.
    for (Tool t : {Tool::Python, Tool::SevenZip}) {
        if (toolPath(t).isEmpty())
            continue;
        const ToolResult r = testArchive(t, path, QString());
        EXPECT_EQ(r.exitCode, 0) << toolName(t) << ": " << describe(r);
    }
}

// A shell script in front of a zip archive (what self-extractors are), adjusted by zip -A or
// not: loaded and saved again by JOVZip, it still runs and still tests clean.
TEST(IndexInterop, StubArchiveSavedAgainStillRuns)
{
    REQUIRE_TOOL(zip, "zip");
    REQUIRE_TOOL(unzip, "unzip");
    for (bool adjusted : {true, false}) {
        SCOPED_TRACE(adjusted ? "zip -A" : "offsets not adjusted");
        // A fresh directory for each pass, since zip would update a plain.zip left by the previous
        // one instead of creating it.
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath(QStringLiteral("t.txt")), "content of t.txt\n");
        const QString plain = dir.filePath(QStringLiteral("plain.zip"));
        ToolResult r = runTool(zip, {QStringLiteral("-q"), plain, QStringLiteral("t.txt")}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        // The shell reads the script as it runs it, so "exit 0" stops it before it reaches the
        // binary zip data that follows.
        const QByteArray stub("#!/bin/sh\necho stub ran\nexit 0\n");
        const QString sfx = dir.filePath(QStringLiteral("sfx.zip"));
        testsupport::writeFile(sfx, stub + testsupport::readFile(plain));
        // The stub is 31 bytes long. Unadjusted, the directory still gives t.txt's header at
        // offset 0 though it now lies at 31; zip -A rewrites the offset to 31.
        if (adjusted) {
            r = runTool(zip, {QStringLiteral("-q"), QStringLiteral("-A"), sfx});
            ASSERT_EQ(r.exitCode, 0) << describe(r);
        }

        JOVZipFile archive = loadZipFileSPtr(sfx, QString());
        // Both passes must give the same result: the leading 31 bytes are recovered exactly,
        // whether or not the offsets count them.
        EXPECT_TRUE(archive.customHeaderIsLeadingBytes());
        EXPECT_EQ(archive.customFileHeader(), stub);
        expectContents(archive, {QStringLiteral("t.txt")});
        const QString saved = dir.filePath(QStringLiteral("saved.zip"));
        archive.saveToFile(saved);

        // Handing the file to /bin/sh as an argument means it needs no execute permission.
        r = runTool(QStringLiteral("/bin/sh"), {saved});
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.out, QByteArray("stub ran\n"));
        // unzip exits with 1 when it has to compensate for extra leading bytes, so 0 also shows
        // that the saved offsets take the stub into account, even in the unadjusted pass.
        r = runTool(unzip, {QStringLiteral("-t"), saved});
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        if (!pythonPath().isEmpty()) {
            r = testArchive(Tool::Python, saved, QString());
            EXPECT_EQ(r.exitCode, 0) << describe(r);
        }
    }
}

} // namespace

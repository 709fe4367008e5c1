// The jovzip tool at a terminal (a pseudo-terminal): the question about files that exist, the
// password asked again after a wrong one (by the library's retry-aware callback), a new password
// typed twice, the progress line (fed by the library's progress callback, inside one entry too)
// and Ctrl-C (the library's cancel: no partial file, the old archive as it was, death by SIGINT).
#include "ptyprocess.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <csignal>

namespace {

using testsupport::PtyProcess;

class ToolTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool = QStringLiteral(JOVZIP_TOOL_PATH);
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << "the jovzip tool is not built";
        archive = dir.filePath(QStringLiteral("a.zip"));
        out = dir.filePath(QStringLiteral("out"));
    }

    // a.txt, b.txt, c.txt and d.txt, each holding its own name.
    void writeArchive(const QString& password = QString(), JOVZipEncryption cipher = zeAes256)
    {
        JOVZipFile zip = createZipFileSPtr(password);
        zip.setEncryption(cipher);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            QByteArray content = QByteArray(name) + "\n";
            zip.addFromBuffer(QLatin1String(name), content.data(), content.size());
        }
        zip.saveToFile(archive);
    }

    QByteArray fileIn(const char* name) { return testsupport::readFile(out + QLatin1Char('/') + QLatin1String(name)); }

    QTemporaryDir dir;
    QString tool, archive, out;
};

// y, n, r with a new name, then A for all that are left: each file as answered.
TEST_F(ToolTerminal, AsksAboutEachExistingFile)
{
    writeArchive();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        testsupport::writeFile(out + QLatin1Char('/') + QLatin1String(name), "old\n");
    PtyProcess p;
    ASSERT_TRUE(p.start(tool, {"extract", archive, "-d", out}));
    ASSERT_TRUE(p.waitFor("replace " + QFile::encodeName(out) + "/a.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: "))
        << p.transcript().toStdString();
    p.type("y");
    ASSERT_TRUE(p.waitFor("b.txt? ")) << p.transcript().toStdString();
    p.type("n");
    ASSERT_TRUE(p.waitFor("c.txt? ")) << p.transcript().toStdString();
    p.type("r");
    ASSERT_TRUE(p.waitFor("new name")) << p.transcript().toStdString();
    p.type("c-new.txt");
    ASSERT_TRUE(p.waitFor("d.txt? ")) << p.transcript().toStdString();
    p.type("A");
    EXPECT_EQ(p.finish(), 0) << p.transcript().toStdString();
    EXPECT_EQ(fileIn("a.txt"), "a.txt\n");
    EXPECT_EQ(fileIn("b.txt"), "old\n");
    EXPECT_EQ(fileIn("c.txt"), "old\n");
    EXPECT_EQ(fileIn("c-new.txt"), "c.txt\n");
    EXPECT_EQ(fileIn("d.txt"), "d.txt\n");
    EXPECT_TRUE(p.transcript().contains("1 existing file kept")) << p.transcript().toStdString();
}

// N keeps the rest without asking again; nothing is an error.
TEST_F(ToolTerminal, NoneKeepsTheRest)
{
    writeArchive();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        testsupport::writeFile(out + QLatin1Char('/') + QLatin1String(name), "old\n");
    PtyProcess p;
    ASSERT_TRUE(p.start(tool, {"extract", archive, "-d", out}));
    ASSERT_TRUE(p.waitFor("a.txt? ")) << p.transcript().toStdString();
    p.type("N");
    EXPECT_EQ(p.finish(), 0) << p.transcript().toStdString();
    EXPECT_FALSE(p.transcript().contains("b.txt? ")) << p.transcript().toStdString();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(fileIn(name), "old\n") << name;
    EXPECT_EQ(fileIn("d.txt"), "d.txt\n");
}

// Wrong, wrong, right: asked three times, everything extracted, exit 0; for both ciphers and
// for test, extract, --stdout (the entry's stream reader) and -j (entries renamed).
TEST_F(ToolTerminal, WrongPasswordIsAskedAgain)
{
    struct Row {
        const char* name;
        JOVZipEncryption cipher;
        QStringList args;
    };
    const Row rows[] = {
        {"extract, AES", zeAes256, {"extract", "{a}", "-d", "{out}"}},
        {"extract, zipcrypto", zeTraditional, {"extract", "{a}", "-d", "{out}"}},
        {"test", zeAes128, {"test", "{a}"}},
        {"extract --stdout", zeAes256, {"extract", "-p", "{a}", "a.txt"}},
        {"extract -j", zeAes256, {"extract", "-j", "{a}", "-d", "{out}"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QDir(out).removeRecursively();
        writeArchive(QStringLiteral("right"), r.cipher);
        QStringList args;
        for (QString a : r.args)
            args << a.replace(QStringLiteral("{a}"), archive).replace(QStringLiteral("{out}"), out);
        PtyProcess p;
        ASSERT_TRUE(p.start(tool, args));
        ASSERT_TRUE(p.waitFor("Password for a.txt: ")) << p.transcript().toStdString();
        p.type("wrong");
        ASSERT_TRUE(p.waitFor("wrong password for a.txt, try again (2 of 3): ")) << p.transcript().toStdString();
        p.type("still wrong");
        ASSERT_TRUE(p.waitFor("try again (3 of 3): ")) << p.transcript().toStdString();
        p.type("right");
        EXPECT_EQ(p.finish(), 0) << p.transcript().toStdString();
        EXPECT_FALSE(p.transcript().contains("right")) << "the password was echoed";
        if (r.args.first() == QLatin1String("extract") && !r.args.contains(QStringLiteral("-p")))
            for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
                EXPECT_EQ(fileIn(name), QByteArray(name) + "\n") << name;
        if (r.args.contains(QStringLiteral("-p")))
            EXPECT_TRUE(p.transcript().contains("a.txt\r\n")) << p.transcript().toStdString();
    }
}

// Three wrong answers: no fourth question; the entries fail once, on one line, and nothing is
// written.
TEST_F(ToolTerminal, ThreeWrongPasswordsEndTheQuestions)
{
    writeArchive(QStringLiteral("right"));
    PtyProcess p;
    ASSERT_TRUE(p.start(tool, {"extract", archive, "-d", out}));
    for (const char* prompt : {"Password for a.txt: ", "try again (2 of 3): ", "try again (3 of 3): "}) {
        ASSERT_TRUE(p.waitFor(prompt)) << p.transcript().toStdString();
        p.type("wrong");
    }
    EXPECT_EQ(p.finish(), 1) << p.transcript().toStdString();
    EXPECT_FALSE(p.transcript().contains("(4 of")) << p.transcript().toStdString();
    EXPECT_EQ(p.transcript().count("try again"), 2) << p.transcript().toStdString();
    EXPECT_EQ(p.transcript().count("wrong password for 4 entries: a.txt, b.txt, c.txt and 1 more"), 1)
        << p.transcript().toStdString();
    EXPECT_TRUE(QDir(out).isEmpty() || !QFileInfo::exists(out));
}

// --password on create asks twice; two different answers write nothing.
TEST_F(ToolTerminal, NewPasswordIsTypedTwice)
{
    const QString source = dir.filePath(QStringLiteral("source"));
    testsupport::writeFile(source + QStringLiteral("/a.txt"), "alpha\n");
    {
        PtyProcess p;
        ASSERT_TRUE(p.start(tool, {"create", archive, "-C", source, ".", "--password"}));
        ASSERT_TRUE(p.waitFor("Password: "));
        p.type("first");
        ASSERT_TRUE(p.waitFor("Verify password: "));
        p.type("second");
        EXPECT_EQ(p.finish(), 1) << p.transcript().toStdString();
        EXPECT_TRUE(p.transcript().contains("the two passwords differ")) << p.transcript().toStdString();
        EXPECT_FALSE(QFileInfo::exists(archive));
    }
    PtyProcess p;
    ASSERT_TRUE(p.start(tool, {"create", archive, "-C", source, ".", "--password"}));
    ASSERT_TRUE(p.waitFor("Password: "));
    p.type("typed twice");
    ASSERT_TRUE(p.waitFor("Verify password: "));
    p.type("typed twice");
    EXPECT_EQ(p.finish(), 0) << p.transcript().toStdString();
    EXPECT_FALSE(p.transcript().contains("typed twice")) << "the password was echoed";
    JOVZipFile zip = loadZipFileSPtr(archive, QStringLiteral("typed twice"));
    QList<JOVException> failures;
    EXPECT_EQ(zip.testEntries(&failures), 1);
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(zip.items(0).isEncrypted());
}

// A large entry to standard output (a file) while standard error is the terminal: the line
// shows the share, the bytes and the entry, reaches 100 % and is cleared at the end.
TEST_F(ToolTerminal, ProgressLineOnTheTerminalOnly)
{
    const QByteArray big = testsupport::makeBytes(24 << 20, "mixed");
    {
        JOVZipFile zip = createZipFileSPtr(QString());
        QByteArray content = big;
        zip.addFromBuffer(QStringLiteral("big.bin"), content.data(), content.size());
        zip.saveToFile(archive);
    }
    const QString sink = dir.filePath(QStringLiteral("big.out"));
    PtyProcess p;
    ASSERT_TRUE(p.start(tool, {"extract", "-p", archive, "big.bin"}, QString(), sink));
    EXPECT_EQ(p.finish(), 0) << p.transcript().toStdString();
    EXPECT_EQ(testsupport::readFile(sink), big);
    const QByteArray& t = p.transcript();
    EXPECT_TRUE(t.contains("\r\033[Kextracting")) << t.toStdString();
    EXPECT_TRUE(t.contains("100%  24.0 MiB of 24.0 MiB")) << t.toStdString();
    EXPECT_TRUE(t.contains("big.bin")) << t.toStdString();
    EXPECT_TRUE(t.endsWith("\r\033[K")) << "the line was not cleared: " << t.toStdString();

    // --quiet: no line on the terminal either.
    PtyProcess quiet;
    ASSERT_TRUE(quiet.start(tool, {"extract", "-p", "--quiet", archive, "big.bin"}, QString(), sink));
    EXPECT_EQ(quiet.finish(), 0) << quiet.transcript().toStdString();
    EXPECT_FALSE(quiet.transcript().contains("extracting")) << quiet.transcript().toStdString();
}

// The shares the progress line showed for verb, in the order drawn.
QList<int> sharesShown(const QByteArray& transcript, const QByteArray& verb)
{
    QList<int> shares;
    static const QRegularExpression share(QStringLiteral("^ *(\\d+)%"));
    for (const QByteArray& line : transcript.split('\r')) {
        const QByteArray text = line.startsWith("\033[K") ? line.mid(3) : line;
        if (!text.startsWith(verb + ' '))
            continue;
        const QRegularExpressionMatch m = share.match(QString::fromLatin1(text.mid(verb.size())));
        if (m.hasMatch())
            shares << m.captured(1).toInt();
    }
    return shares;
}

// Shares strictly between 0 and 100, each once.
int movesBetween(const QList<int>& shares)
{
    QSet<int> between;
    for (int s : shares)
        if (s > 0 && s < 100)
            between.insert(s);
    return between.size();
}

// Redrawn at every report of the library (JOVZIP_PROGRESS_INTERVAL_MS=0, a MiB apart), so the
// line's moves inside one entry of 24 MiB do not depend on the machine's speed: create, test,
// extract, add and update each show the share going up while that one entry is worked on, with
// the entries done, and end at 100 %.
TEST_F(ToolTerminal, ProgressMovesInsideOneLargeEntry)
{
    qputenv("JOVZIP_PROGRESS_INTERVAL_MS", "0");
    const QString source = dir.filePath(QStringLiteral("source"));
    testsupport::writeFile(source + QStringLiteral("/big.bin"), testsupport::makeBytes(24 << 20, "mixed"));
    testsupport::writeFile(source + QStringLiteral("/small.txt"), "small\n");
    struct Row {
        const char* name;
        QStringList args;
        QByteArray verb;
        int moves; // shares shown between 0 and 100 at least
    };
    // The content is 24 MiB, the archive's stored bytes about 8 MiB: a report a MiB, those of
    // the decoding workers taken back by the calling thread (a few of them together at times).
    const Row rows[] = {
        {"create", {"create", "{a}", "-C", "{src}", "big.bin"}, "adding", 20},
        {"test", {"test", "{a}"}, "testing", 5},
        {"extract", {"extract", "{a}", "-d", "{out}"}, "extracting", 5},
        {"extract -j", {"extract", "-j", "{a}", "-d", "{out}2", "--overwrite"}, "extracting", 5},
        // Appended in place: only the new entry and the directory are written, no large copy.
        {"add", {"add", "{a}", "-C", "{src}", "small.txt"}, "writing " + QFile::encodeName(archive), 0},
        {"update", {"update", "{a}", "-C", "{src}", "big.bin", "-9"}, "adding", 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (QByteArray(r.name) == "update") { // newer than its entry
            QFile big(source + QStringLiteral("/big.bin"));
            ASSERT_TRUE(big.open(QIODevice::ReadWrite));
            ASSERT_TRUE(big.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        QStringList args;
        for (QString a : r.args)
            args << a.replace(QStringLiteral("{a}"), archive).replace(QStringLiteral("{src}"), source).replace(QStringLiteral("{out}"), out);
        PtyProcess p;
        ASSERT_TRUE(p.start(tool, args));
        EXPECT_EQ(p.finish(), 0) << p.transcript().toStdString();
        const QList<int> shares = sharesShown(p.transcript(), r.verb);
        if (QByteArray(r.name) == "create") // written as the entries are made: no second pass over the archive
            EXPECT_TRUE(sharesShown(p.transcript(), "writing " + QFile::encodeName(archive)).isEmpty()) << p.transcript().toStdString();
        EXPECT_GE(movesBetween(shares), r.moves) << p.transcript().toStdString();
        ASSERT_FALSE(shares.isEmpty());
        EXPECT_EQ(shares.last(), 100) << p.transcript().toStdString();
        EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << p.transcript().toStdString();
        EXPECT_TRUE(p.transcript().contains(" of 1 entry") || p.transcript().contains(" of 2 entries")) << p.transcript().toStdString();
        EXPECT_GT(p.transcript().lastIndexOf("\r\033[K"), p.transcript().lastIndexOf("% ")) << "the line was not cleared";
    }
    qunsetenv("JOVZIP_PROGRESS_INTERVAL_MS");
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/big.bin")), testsupport::readFile(source + QStringLiteral("/big.bin")));
}

// Names in dir that are not in the list (a temporary file left behind, a partial one).
QStringList strangers(const QString& directory, const QStringList& expected)
{
    QStringList found = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : expected)
        found.removeAll(name);
    return found;
}

// Writes that many MiB of random content to path, a MiB at a time.
void writeRandomFile(const QString& path, int mebibytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < mebibytes; ++i)
        ASSERT_EQ(file.write(testsupport::makeBytes(1 << 20, "random", static_cast<quint32>(i + 1))), 1 << 20);
}

// Ctrl-C while the library works: it cancels the call (no partial file, the old archive as it
// was), the tool says so, and the process dies of SIGINT, as the shell expects ($? 130).
TEST_F(ToolTerminal, CtrlCCancelsAndLeavesWhatWasThere)
{
    qputenv("JOVZIP_PROGRESS_INTERVAL_MS", "0"); // the first line comes after a MiB
    const QString source = dir.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    writeRandomFile(source + QStringLiteral("/big.bin"), 32); // compressed, then stored: slow
    // Stored under the traditional cipher, a byte at a time: some 120 MB/s to extract, so the
    // stop comes well inside its half second.
    const QString stored = dir.filePath(QStringLiteral("stored.zip"));
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    testsupport::writeFile(passwordFile, "pw\n");
    {
        JOVZipFile zip = createZipFileSPtr(QStringLiteral("pw"));
        zip.setEncryption(zeTraditional);
        zip.setCompressionMethod(0);
        writeRandomFile(dir.filePath(QStringLiteral("huge.bin")), 64);
        zip.addFromFile(QStringLiteral("huge.bin"), dir.filePath(QStringLiteral("huge.bin")));
        zip.saveToFile(stored);
        QFile::remove(dir.filePath(QStringLiteral("huge.bin")));
    }
    writeArchive();
    const QByteArray before = testsupport::readFile(archive);

    struct Row {
        const char* name;
        QStringList args;
        QByteArray verb;
        const char* says;
        const char* shell = nullptr; // run by sh -c, $0 being jovzip and the args after it (ARCHIVE -)
        bool direct = true;          // jovzip is the process itself (exec), not one of a pipeline
    };
    const Row rows[] = {
        {"create", {"create", "{new}", "-C", "{src}", "big.bin"}, "adding", "cancelled: {new} was not written"},
        {"create -", {"{src}"}, "adding", "cancelled: the archive on standard output is incomplete",
         "\"$0\" create - -C \"$1\" big.bin | (trap '' INT; cat > /dev/null)", false}, // the reader outlives the stop
        {"extract -", {"{out}", "{pw}", "{stored}"}, "extracting", "cancelled: the files extracted before the stop are whole",
         "exec \"$0\" extract - -d \"$1\" --password-file \"$2\" < \"$3\""},
        {"add", {"add", "{a}", "-C", "{src}", "big.bin"}, "adding", "cancelled: {a} was left as it was"},
        {"extract", {"extract", "{stored}", "-d", "{out}", "--password-file", "{pw}"}, "extracting",
         "cancelled: the files extracted before the stop are whole"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString fresh = dir.filePath(QStringLiteral("new.zip"));
        const auto expand = [&](QString a) {
            return a.replace(QStringLiteral("{new}"), fresh)
                .replace(QStringLiteral("{a}"), archive)
                .replace(QStringLiteral("{stored}"), stored)
                .replace(QStringLiteral("{src}"), source)
                .replace(QStringLiteral("{pw}"), passwordFile)
                .replace(QStringLiteral("{out}"), out);
        };
        QStringList args;
        if (r.shell)
            args << QStringLiteral("-c") << QLatin1String(r.shell) << tool;
        for (const QString& a : r.args)
            args << expand(a);
        PtyProcess p;
        ASSERT_TRUE(p.start(r.shell ? QStringLiteral("/bin/sh") : tool, args));
        ASSERT_TRUE(p.waitFor("\r\033[K" + r.verb + ' ')) << p.transcript().toStdString();
        p.interrupt();
        const int status = p.finish();
        if (r.direct) {
            EXPECT_EQ(status, -1) << p.transcript().toStdString();
            EXPECT_EQ(p.endedBySignal(), SIGINT) << p.transcript().toStdString();
        }
        EXPECT_TRUE(p.transcript().contains(expand(QLatin1String(r.says)).toUtf8())) << p.transcript().toStdString();
        EXPECT_FALSE(QFileInfo::exists(fresh));
        EXPECT_EQ(testsupport::readFile(archive), before);
        EXPECT_EQ(strangers(dir.path(), {"a.zip", "stored.zip", "password", "source", "out"}), QStringList());
        EXPECT_EQ(strangers(out, {}), QStringList()); // the one entry was never whole: no file at all
    }
    qunsetenv("JOVZIP_PROGRESS_INTERVAL_MS");
}

// Ctrl-C at the password question: nothing more is asked, nothing is written.
TEST_F(ToolTerminal, CtrlCAtThePasswordQuestion)
{
    writeArchive(QStringLiteral("right"));
    PtyProcess p;
    ASSERT_TRUE(p.start(tool, {"extract", archive, "-d", out}));
    ASSERT_TRUE(p.waitFor("Password for a.txt: ")) << p.transcript().toStdString();
    p.interrupt();
    EXPECT_EQ(p.finish(), -1) << p.transcript().toStdString();
    EXPECT_EQ(p.endedBySignal(), SIGINT);
    EXPECT_TRUE(p.transcript().contains("jovzip: cancelled")) << p.transcript().toStdString();
    EXPECT_FALSE(p.transcript().contains("Password for b.txt")) << p.transcript().toStdString();
    EXPECT_TRUE(!QFileInfo::exists(out) || QDir(out).isEmpty());
}


} // namespace

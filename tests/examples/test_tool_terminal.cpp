// The jovzip tool at a terminal (a pseudo-terminal): the question about files that exist, the
// password asked again after a wrong one, a new password typed twice, and the progress line.
#include "ptyprocess.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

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
// for test, extract and --stdout (which asks through its own loop).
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
        ASSERT_TRUE(p.waitFor("wrong password for a.txt; password (try 2 of 3): ")) << p.transcript().toStdString();
        p.type("still wrong");
        ASSERT_TRUE(p.waitFor("(try 3 of 3): ")) << p.transcript().toStdString();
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
    for (const char* prompt : {"Password for a.txt: ", "(try 2 of 3): ", "(try 3 of 3): "}) {
        ASSERT_TRUE(p.waitFor(prompt)) << p.transcript().toStdString();
        p.type("wrong");
    }
    EXPECT_EQ(p.finish(), 1) << p.transcript().toStdString();
    EXPECT_FALSE(p.transcript().contains("(try 4")) << p.transcript().toStdString();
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

} // namespace

// Trees in and out beyond plain files: symbolic links stored as links or followed (a dangling one
// skipped and reported, never the end of the job), names that keep a backslash on POSIX, and two
// entries that land on one file when extracted.
#include "fssupport.h"
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>

using namespace fssupport;
using testsupport::kindOf;

#ifdef Q_OS_UNIX

namespace {

void makeLink(const QByteArray& text, const QString& at)
{
    ASSERT_EQ(::symlink(text.constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

// f.txt, sub/g.txt, and links: to the file, to the folder, to nothing, absolute.
QString linkTree(const QTemporaryDir& dir)
{
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/sub"));
    testsupport::writeFile(tree + QStringLiteral("/f.txt"), "the file\n");
    testsupport::writeFile(tree + QStringLiteral("/sub/g.txt"), "below\n");
    makeLink("f.txt", tree + QStringLiteral("/to-file"));
    makeLink("sub", tree + QStringLiteral("/to-dir"));
    makeLink("nowhere/at all", tree + QStringLiteral("/dangling"));
    makeLink("/etc/hostname", tree + QStringLiteral("/absolute"));
    return tree;
}

QMap<QString, CJOVZipFileEntry*> entriesByName(JOVZipFile& zip)
{
    QMap<QString, CJOVZipFileEntry*> out;
    for (int i = 0; i < zip.count(); ++i) {
        JOVZipFileEntry e = zip.items(i);
        out.insert(e.name(), object(e));
    }
    return out;
}

QByteArray contentOf(JOVZipFile& zip, const QString& name)
{
    QByteArray out;
    zip.extractToString(name, &out);
    return out;
}

// Stored as links: each link an entry of its own (host 3, mode 0120000, its text as it is),
// never followed; every tool's extraction makes them links again (test_tree_interop.cpp), and
// so does JOVZip's.
TEST(TreeLinks, StoredAsLinksWithTheirText)
{
    QTemporaryDir dir;
    const QString tree = linkTree(dir);
    for (const int threads : {1, 4}) {
        const testsupport::EntryThreads entryThreads(threads);
        JOVZipFile zip = createZipFileSPtr(QString());
        QStringList skipped;
        EXPECT_EQ(zip.addFilesWithOptions(tree, QString(), true, QString(), jaoStoreLinks, &skipped), 7);
        EXPECT_TRUE(skipped.isEmpty()) << skipped.join(QLatin1Char(' ')).toStdString();
        const QMap<QString, CJOVZipFileEntry*> entries = entriesByName(zip);
        EXPECT_EQ(entries.keys(), QStringList({"absolute", "dangling", "f.txt", "sub/", "sub/g.txt", "to-dir", "to-file"}));
        const struct {
            const char* name;
            QByteArray text;
        } links[] = {{"to-file", "f.txt"}, {"to-dir", "sub"}, {"dangling", "nowhere/at all"}, {"absolute", "/etc/hostname"}};
        for (const auto& link : links) {
            CJOVZipFileEntry* e = entries.value(QLatin1String(link.name));
            ASSERT_TRUE(e) << link.name;
            EXPECT_TRUE(e->isSymlink()) << link.name;
            EXPECT_EQ(e->unixMode() & 0170000, 0120000u);
            EXPECT_EQ(e->centralHeader().versionMadeBy >> 8, 3) << "host 3, Unix";
            EXPECT_EQ(contentOf(zip, QLatin1String(link.name)), link.text);
            EXPECT_EQ(e->method(), 0) << "a few bytes of text do not shrink";
        }

        const QString out = dir.filePath(QStringLiteral("out%1").arg(threads));
        JOVZipFile back = testsupport::loadedFromBytes(testsupport::savedBytes(zip));
        back.extractFiles(out, QString());
        for (const auto& link : links)
            EXPECT_EQ(linkText(out + QLatin1Char('/') + QLatin1String(link.name)), link.text) << link.name;
        EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/sub/g.txt")), QByteArray("below\n"));
    }
}

// Followed (the default): a link adds what it names, a dangling one is skipped and reported,
// and the other entries are all added.
TEST(TreeLinks, FollowedWithTheDanglingOnesSkipped)
{
    QTemporaryDir dir;
    const QString tree = linkTree(dir);
    JOVZipFile zip = createZipFileSPtr(QString());
    QStringList skipped;
    const int added = zip.addFilesWithOptions(tree, QString(), true, QString(), jaoFollowLinks, &skipped);
    EXPECT_EQ(skipped, QStringList({tree + QStringLiteral("/dangling")}));
    const QMap<QString, CJOVZipFileEntry*> entries = entriesByName(zip);
    EXPECT_EQ(added, entries.size());
    EXPECT_FALSE(entries.contains(QStringLiteral("dangling")));
    EXPECT_FALSE(entries.value(QStringLiteral("to-file"))->isSymlink());
    EXPECT_EQ(contentOf(zip, QStringLiteral("to-file")), QByteArray("the file\n"));
    EXPECT_TRUE(entries.contains(QStringLiteral("to-dir/g.txt")));

    // addFiles itself follows links as well, and goes on past the dangling one.
    JOVZipFile plain = createZipFileSPtr(QString());
    EXPECT_EQ(plain.addFiles(tree, QString(), true, QString(), 0), added);
}

// A POSIX file name's backslash is a character: a\b.txt beside a/b.txt gives two entries of two
// names, and they extract to two files.
TEST(TreeNames, ABackslashStaysACharacter)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/a"));
    testsupport::writeFile(tree + QStringLiteral("/a\\b.txt"), "backslash\n");
    testsupport::writeFile(tree + QStringLiteral("/a/b.txt"), "in a folder\n");
    JOVZipFile zip = createZipFileSPtr(QString());
    zip.addFiles(tree, QString(), true, QString(), 0);
    EXPECT_EQ(entriesByName(zip).keys(), QStringList({"a/", "a/b.txt", "a\\b.txt"}));
    EXPECT_EQ(contentOf(zip, QStringLiteral("a\\b.txt")), QByteArray("backslash\n"));

    JOVZipFile back = testsupport::loadedFromBytes(testsupport::savedBytes(zip));
    EXPECT_EQ(back.items(2).name(), QStringLiteral("a\\b.txt"));
    const QString out = dir.filePath(QStringLiteral("out"));
    back.extractFiles(out, QString());
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/a\\b.txt")), QByteArray("backslash\n"));
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/a/b.txt")), QByteArray("in a folder\n"));
}

// Two entries that land on one file: the later one fails naming both (the earlier one's file
// stays), unless the caller lets it replace the file. Files that were there before are replaced
// either way.
TEST(TreeNames, TwoEntriesOnOneFileAreNotResolvedSilently)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    addFile(zip, QStringLiteral("x/y.txt"), "first");
    addFile(zip, QStringLiteral("x/y.txt"), "second");
    addFile(zip, QStringLiteral("./x/y.txt"), "third");
    addFile(zip, QStringLiteral("z.txt"), "after them");
    const QByteArray archive = testsupport::savedBytes(zip);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const testsupport::EntryThreads entryThreads(threads);
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath(QStringLiteral("z.txt")), "there before");
        JOVZipFile loaded = testsupport::loadedFromBytes(archive);
        try {
            loaded.extractFiles(dir.path(), QString());
            ADD_FAILURE() << "the second x/y.txt was written";
        } catch (const JOVException& e) {
            EXPECT_EQ(e.kind, JOVZIP_ERROR_DUPLICATE_TARGET);
            EXPECT_EQ(e.message, QStringLiteral("The entry x/y.txt would replace the file %1 that the entry x/y.txt made")
                                     .arg(dir.filePath(QStringLiteral("x/y.txt"))));
        }
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("x/y.txt"))), QByteArray("first"));

        QList<JOVException> failures;
        EXPECT_EQ(loaded.extractFilesContinuing(dir.path(), QString(), &failures), 2) << "x/y.txt and z.txt";
        ASSERT_EQ(failures.size(), 2);
        EXPECT_TRUE(failures.at(1).message.contains(QStringLiteral("The entry ./x/y.txt would replace")));
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("x/y.txt"))), QByteArray("first"));
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("z.txt"))), QByteArray("after them"));

        loaded.setOverwritesDuplicates(true);
        failures.clear();
        EXPECT_EQ(loaded.extractFilesContinuing(dir.path(), QString(), &failures), 4);
        EXPECT_TRUE(failures.isEmpty());
        EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("x/y.txt"))), QByteArray("third"));
    }
}

// An entry that failed made no file: the next one of its name is no duplicate.
TEST(TreeNames, AFailedEntryLeavesItsNameFree)
{
    JOVZipFile zip = createZipFileSPtr(QStringLiteral("pw"));
    zip.setEncryption(zeAes256);
    addFile(zip, QStringLiteral("y.txt"), "protected");
    zip.setPassword(QString());
    addFile(zip, QStringLiteral("y.txt"), "plain");
    const QByteArray archive = testsupport::savedBytes(zip);
    QTemporaryDir dir;
    JOVZipFile loaded = testsupport::loadedFromBytes(archive, QStringLiteral("wrong"));
    QList<JOVException> failures;
    EXPECT_EQ(loaded.extractFilesContinuing(dir.path(), QString(), &failures), 1);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD ||
                failures.first().kind == JOVZIP_ERROR_AUTHENTICATION_FAILED) // one in 65,536
        << failures.first().message.toStdString();
    EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("y.txt"))), QByteArray("plain"));
}

} // namespace

#endif

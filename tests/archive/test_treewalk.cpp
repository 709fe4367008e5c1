// addFiles' walk at any depth: a tree deeper than a path may be is archived whole with few
// descriptors open, links back up the tree deep down are entries that are never walked again,
// and every directory keeps QDir's order, filters and relative names.
#include "fssupport.h"
#include "foundation/zipraise.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QStringList entryNames(JOVZipFile& z)
{
    QStringList names;
    for (int i = 0; i < z.count(); ++i)
        names << z.items(i).name();
    return names;
}

QByteArray savedBytes(JOVZipFile& z)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    z.saveToStream(&b);
    return out;
}

// root/tree: .h, a.txt, B.txt, c/d.txt
struct SmallTree {
    QTemporaryDir root;
    QString tree = root.filePath(QStringLiteral("tree"));
    SmallTree()
    {
        QDir().mkpath(tree + QStringLiteral("/c"));
        for (const char* name : {"/.h", "/a.txt", "/B.txt", "/c/d.txt"})
            testsupport::writeFile(tree + QLatin1String(name), name);
    }
};

} // namespace

// --- names and order as QDir gives them ------------------------------------------------------------

// Names equal but for case (files and directories mixed, more than a few, so the sort is not
// a plain insertion) and filters come out as QDir lists, filters and orders them.
class TreeWalkListing : public ::testing::TestWithParam<const char*> {};

TEST_P(TreeWalkListing, OrderAndFiltersAreQDirs)
{
    const QString filters = QString::fromUtf8(GetParam());
    QTemporaryDir root;
    const QStringList letters = {"a", "A", "b", "B", "é", "É", "x", "X"};
    int made = 0;
    for (const QString& first : letters)
        for (const QString& second : letters) {
            const QString name = first + second + (made % 3 == 0 ? QStringLiteral(".txt") : QString());
            if (made++ % 5 == 0)
                QDir(root.path()).mkdir(name);
            else
                testsupport::writeFile(root.filePath(name), name.toUtf8());
        }
    QDir listing(root.path());
    if (!filters.isEmpty())
        listing.setNameFilters(filters.split(QLatin1Char('|')));
    // With "." and "..", as addFiles lists: they take part in the sort, and so in its ties.
    listing.setFilter(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System);
    QStringList expected;
    for (const QFileInfo& info : listing.entryInfoList())
        if (info.fileName() != QLatin1String(".") && info.fileName() != QLatin1String(".."))
            expected << info.fileName() + (info.isDir() ? QStringLiteral("/") : QString());
    ASSERT_GT(expected.size(), 5);

    JOVZipFile z = createZipFileSPtr(QString());
    EXPECT_EQ(z.addFiles(root.path(), QString(), true, filters, 0), expected.size());
    EXPECT_EQ(entryNames(z), expected);
}

INSTANTIATE_TEST_SUITE_P(Filters, TreeWalkListing, ::testing::Values("", "*.TXT", "[ab]*|*É", "*", "a||X*"));

// The names are what QDir::relativeFilePath gives from the base, wherever the base is.
TEST(TreeWalkNames, BaseInsideOrBesideTheTree)
{
    SmallTree t;
    JOVZipFile inside = createZipFileSPtr(QString());
    inside.addFiles(t.tree, t.tree + QStringLiteral("/c"), true, QString(), 0);
    EXPECT_EQ(entryNames(inside), (QStringList{"../.h", "../a.txt", "../B.txt", "./", "d.txt"}));
    // (c's own entry, "..//" by relativeFilePath, is left out: the entry's name cleaning empties it.)
    JOVZipFile below = createZipFileSPtr(QString());
    below.addFiles(t.tree, t.tree + QStringLiteral("/c/deeper"), true, QString(), 0);
    QStringList belowNames = entryNames(below);
    ASSERT_EQ(belowNames.size(), 5);
    belowNames.removeAt(3);
    EXPECT_EQ(belowNames, (QStringList{"../../.h", "../../a.txt", "../../B.txt", "../d.txt"}));
    JOVZipFile beside = createZipFileSPtr(QString());
    beside.addFiles(t.tree, t.root.filePath(QStringLiteral("other")), true, QString(), 0);
    EXPECT_EQ(entryNames(beside),
              (QStringList{"../tree/.h", "../tree/a.txt", "../tree/B.txt", "../tree/c/", "../tree/c/d.txt"}));
}

#ifdef Q_OS_UNIX

namespace {

void writeAt(int directory, const char* name, const QByteArray& content)
{
    const int fd = ::openat(directory, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// A chain of depth directories "d" below root, each level holding "f.txt" (its level as
// content) and the bottom "bottom.txt"; made by descriptors, so no path limit applies.
void makeChain(const QString& root, int depth)
{
    ASSERT_TRUE(QDir().mkpath(root));
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        writeAt(fd, "f.txt", QByteArray::number(i));
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    writeAt(fd, "bottom.txt", "bottom");
    ::close(fd);
}

// The chain's entries as addFiles names them: each level's subdirectory ("d" sorts first) with
// everything below it, then the level's own file.
QStringList chainNames(int depth)
{
    QStringList names;
    QString prefix;
    for (int i = 0; i < depth; ++i)
        names << (prefix += QStringLiteral("d/"));
    names << prefix + QStringLiteral("bottom.txt");
    for (int i = depth - 1; i >= 0; --i) {
        prefix.chop(2);
        names << prefix + QStringLiteral("f.txt");
    }
    return names;
}

// A temporary directory whose tree may be deeper than QDir can remove.
struct DeepDir {
    QTemporaryDir root;
    QString path(const char* name) const { return root.filePath(QString::fromLatin1(name)); }
    ~DeepDir()
    {
        const QString rm = testsupport::findTool(QStringLiteral("rm"));
        if (!rm.isEmpty())
            testsupport::runTool(rm, {QStringLiteral("-rf"), root.path()});
    }
};

constexpr int ChainDepth = 3000; // more than 4,096 bytes of path below the top

} // namespace

TEST(TreeWalkDepth, ChainDeeperThanAnyPathIsArchivedWhole)
{
    DeepDir dir;
    const QString tree = dir.path("tree");
    makeChain(tree, ChainDepth);
    const QStringList expected = chainNames(ChainDepth);

    QByteArray bytes[2];
    const int threads[2] = {1, 4};
    for (int run = 0; run < 2; ++run) {
        const testsupport::EntryThreads count(threads[run]);
        JOVZipFile z = createZipFileSPtr(QString());
        EXPECT_EQ(z.addFiles(tree, QString(), true, QString(), 0), expected.size());
        bytes[run] = savedBytes(z);
    }
    EXPECT_EQ(bytes[1], bytes[0]) << "the thread count changed the archive";

    QBuffer in(&bytes[0]);
    in.open(QIODevice::ReadOnly);
    JOVZipFile loaded = loadZipFileSPtr(&in, QString());
    ASSERT_EQ(entryNames(loaded), expected);
    for (int level : {0, 31, 32, 33, 1500, ChainDepth - 1}) {
        QByteArray content;
        loaded.extractToString(QStringLiteral("d/").repeated(level) + QStringLiteral("f.txt"), &content);
        EXPECT_EQ(content, QByteArray::number(level)) << "level " << level;
    }
    QByteArray bottom;
    loaded.extractToString(expected.at(ChainDepth), &bottom);
    EXPECT_EQ(bottom, QByteArray("bottom"));
}

// The walk holds a few directories open, not one per level: the chain is archived by a process
// that may open far fewer descriptors than it has levels. (In this process, not a forked
// child: TSan starts no threads after a fork.)
TEST(TreeWalkDepth, FewDescriptorsAtAnyDepth)
{
    DeepDir dir;
    const QString tree = dir.path("tree");
    makeChain(tree, ChainDepth);
    struct Limit {
        struct rlimit before;
        explicit Limit(rlim_t descriptors)
        {
            ::getrlimit(RLIMIT_NOFILE, &before);
            struct rlimit lower = before;
            lower.rlim_cur = std::min(descriptors, before.rlim_cur);
            ::setrlimit(RLIMIT_NOFILE, &lower);
        }
        ~Limit() { ::setrlimit(RLIMIT_NOFILE, &before); }
    };
    const testsupport::EntryThreads count(4);
    int added = 0;
    {
        const Limit limit(512);
        JOVZipFile z = createZipFileSPtr(QString());
        EXPECT_EQ(testsupport::kindOf([&] { added = z.addFiles(tree, QString(), true, QString(), 0); }),
                  testsupport::NothingRaised);
    }
    EXPECT_EQ(added, chainNames(ChainDepth).size());
}

// --- directories that may not be listed -------------------------------------------------------------

struct UnreadableCase {
    const char* name;
    int level;     // of the chain's directory that is made unreadable
    quint32 mode;  // its mode: no read, or no search
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class TreeWalkUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// The walk stops at the directory, naming it and the system's reason; the entries before it
// (its own included) stay. Run as an ordinary user: root may list anything.
TEST_P(TreeWalkUnreadable, RaisesNamingTheDirectory)
{
    const UnreadableCase& c = GetParam();
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    makeChain(tree, 40);
    const QString locked = tree + QLatin1Char('/') + QStringLiteral("d/").repeated(c.level).chopped(1);
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), c.mode), 0);
    const fssupport::ChildOutcome outcome = fssupport::inChild([&tree] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return QStringLiteral("could not become an ordinary user");
        const testsupport::EntryThreads one(1); // no threads in a forked child (TSan)
        JOVZipFile z = createZipFileSPtr(QString());
        try {
            z.addFiles(tree, QString(), true, QString(), 0);
        } catch (const JOVException& e) {
            return QStringLiteral("%1|%2|%3|%4").arg(e.kind).arg(e.reason, e.message).arg(z.count());
        }
        return QStringLiteral("nothing raised");
    });
    ::chmod(QFile::encodeName(locked).constData(), 0755); // so the folder can go
    const QStringList got = outcome.note.split(QLatin1Char('|'));
    ASSERT_EQ(got.size(), 4) << outcome.note.toStdString();
    EXPECT_EQ(got[0].toInt(), JOVZIP_ERROR_DIRECTORY_UNREADABLE);
    EXPECT_EQ(got[1], jovzip::errnoReason(EACCES));
    EXPECT_TRUE(got[2].contains(QDir::toNativeSeparators(locked))) << got[2].toStdString();
    EXPECT_EQ(got[3].toInt(), c.level);
}

INSTANTIATE_TEST_SUITE_P(Modes, TreeWalkUnreadable,
                         ::testing::Values(UnreadableCase{"NoReadNearTheTop", 1, 0333},
                                           UnreadableCase{"NoSearchDeepDown", 36, 0666}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// --- links back up the tree, deep down ---------------------------------------------------------------

// tree: the chain of LoopDepth levels, "link" at LinkLevel (after that level's "d" and "f.txt",
// so the walk comes back to its directory from below first), and side/ {s.txt, sub/t.txt}.
constexpr int LoopDepth = 40;  // deeper than the levels the walk holds on to
constexpr int LinkLevel = 38;

struct LoopCase {
    const char* name;
    const char* target;        // the link's text; %T: the tree's path, %U: LinkLevel times "../", %D: the
                               // link's directory from the tree
    const char* back;          // where side/back points to (the same way), or null for no such link
    QStringList belowLink;     // the entries below the link's own
    QStringList inSide;        // the entries below side/
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class TreeWalkLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(TreeWalkLoops, LinkIsAnEntryAndLoopsAreNotWalked)
{
    const LoopCase& c = GetParam();
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    makeChain(tree, LoopDepth);
    QDir().mkpath(tree + QStringLiteral("/side/sub"));
    testsupport::writeFile(tree + QStringLiteral("/side/s.txt"), "s");
    testsupport::writeFile(tree + QStringLiteral("/side/sub/t.txt"), "t");
    const QString linkLevel = QStringLiteral("d/").repeated(LinkLevel);
    const auto text = [&](const char* t) {
        return QString::fromUtf8(t)
            .replace(QStringLiteral("%T"), tree)
            .replace(QStringLiteral("%U"), QStringLiteral("../").repeated(LinkLevel))
            .replace(QStringLiteral("%D"), linkLevel.chopped(1));
    };
    ASSERT_EQ(::symlink(QFile::encodeName(text(c.target)).constData(),
                        QFile::encodeName(tree + QLatin1Char('/') + linkLevel + QStringLiteral("link")).constData()), 0);
    if (c.back)
        ASSERT_EQ(::symlink(QFile::encodeName(text(c.back)).constData(),
                            QFile::encodeName(tree + QStringLiteral("/side/back")).constData()), 0);

    QStringList expected = chainNames(LoopDepth);
    int at = expected.indexOf(linkLevel + QStringLiteral("f.txt")) + 1;
    expected.insert(at++, linkLevel + QStringLiteral("link/"));
    for (const QString& below : c.belowLink)
        expected.insert(at++, linkLevel + QStringLiteral("link/") + below);
    expected << QStringLiteral("side/");
    for (const QString& below : c.inSide)
        expected << QStringLiteral("side/") + below;

    JOVZipFile z = createZipFileSPtr(QString());
    EXPECT_EQ(z.addFiles(tree, QString(), true, QString(), 0), expected.size());
    EXPECT_EQ(entryNames(z), expected);
}

const QStringList SideEntries = {"s.txt", "sub/", "sub/t.txt"};

INSTANTIATE_TEST_SUITE_P(
    Layouts, TreeWalkLoops,
    ::testing::Values(
        LoopCase{"ToTheTop", "%T", nullptr, {}, SideEntries},
        LoopCase{"ToAnAncestorDeepDown", "../../..", nullptr, {}, SideEntries},
        LoopCase{"ToItsOwnDirectory", ".", nullptr, {}, SideEntries},
        // Not a loop: the side branch is walked again below the link.
        LoopCase{"ToASideBranch", "%Uside", nullptr, SideEntries, SideEntries},
        // side/back leads to the link's directory: below the link it is a loop (that directory
        // is being walked), below side it is not, and the link then leads back to side.
        LoopCase{"ThroughEachOther",
                 "%Uside",
                 "../%D",
                 {"back/", "s.txt", "sub/", "sub/t.txt"},
                 {"back/", "back/d/", "back/d/d/", "back/d/d/bottom.txt", "back/d/f.txt", "back/f.txt", "back/link/",
                  "s.txt", "sub/", "sub/t.txt"}}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

#endif

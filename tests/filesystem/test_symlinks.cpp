// Symbolic links in and around the target directory, for every way of extracting a tree: the
// links that were there before, and those the archive itself makes. Nothing is ever created or
// written through one; a link where a file goes is replaced; the target the caller names may be
// a link.
#include "fssupport.h"
#include <QtCore/QTemporaryDir>

using namespace fssupport;

#ifdef Q_OS_UNIX

namespace {

// A layout: what the target holds before, the archive's entries, the entry that must be refused
// (last in the archive, so that stopping there and going on end alike) and what the target
// holds after. outside/ holds victim.txt and a folder keep/; it must never change. Layouts with
// two entries of one name are extracted letting the later replace the earlier (the library's
// ways, setOverwritesDuplicates, and the tool's --overwrite, which sets it) and without
// (extractZipFiles, which cannot ask): then the later one is refused as a duplicate and the
// earlier one's file or link stays.
struct LayoutCase {
    // Becomes the first part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Runs once outside/ is filled but before its snapshot is taken, so whatever a layout did to
    // outside/ here would count as its starting state.
    std::function<void(const QString& target, const QString& outside)> before;
    // Gets the path of outside/ because an absolute link's text is only known once the temporary
    // directory exists.
    std::function<void(JOVZipFile& z, const QString& outside)> entries;
    const char* refused; // nullptr: every entry extracts
    // Runs for refused layouts as well: what was written before the refusal is checked, not only
    // the refusal.
    std::function<void(const QString& target, const QString& outside)> after;
    const char* duplicate = nullptr; // the later entry of one name, refused without overwriting
    // Must be set wherever duplicate is: the test calls it unchecked, and calling an empty
    // std::function throws std::bad_function_call.
    std::function<void(const QString& target, const QString& outside)> afterKeeping = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase; without it a failing parameter is printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// The text is stored as given and resolved from the folder holding the link, not from the working
// directory. A failed ASSERT_EQ returns from this helper only, so the calling layout carries on
// with the failure recorded.
void link(const QString& text, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

void expectFile(const QString& path, const QByteArray& content)
{
    // QFileInfo::isFile follows links, and so does reading the content: a link to a file with the
    // right bytes would pass both checks. Only isSymLink tells the two apart.
    const QFileInfo info(path);
    EXPECT_TRUE(info.isFile() && !info.isSymLink()) << path.toStdString() << " is not a regular file";
    EXPECT_EQ(testsupport::readFile(path), content) << path.toStdString();
}

// Compares the link's own text, not what it leads to, so it works for dangling links and notices a
// link rewritten to another path with the same destination.
void expectLink(const QString& path, const QByteArray& text)
{
    EXPECT_TRUE(QFileInfo(path).isSymLink()) << path.toStdString() << " is not a link";
    EXPECT_EQ(linkText(path), text) << path.toStdString();
}

const QByteArray Fresh("fresh content\n");

// Each layout refuses at most one entry, which the test relies on when it looks at the first
// failure alone. A new layout that refuses more would fail the check on the number of failures in
// the continuing way.
const LayoutCase Layouts[] = {
    {"DirectoryLinkThenFileBelowIt",
     [](const QString& t, const QString&) { link(QStringLiteral("../outside"), t + "/link"); },
     [](JOVZipFile& z, const QString&) {
         // Comes before the refused entry, so it must be on disk afterwards even in the ways that
         // stop at the first failure.
         addFile(z, QStringLiteral("ok.txt"), Fresh);
         addFile(z, QStringLiteral("link/evil.txt"), "evil");
     },
     "link/evil.txt",
     [](const QString& t, const QString&) {
         expectFile(t + "/ok.txt", Fresh);
         expectLink(t + "/link", "../outside");
     }},
    {"DeepDirectoryLink",
     [](const QString& t, const QString&) {
         QDir().mkpath(t + "/a");
         // The link sits one folder down, so it takes two steps up: target/a/../../outside is
         // outside/. As the link is the second part of a/b/c/evil.txt, a check of the first part
         // alone would miss it, and making the folder c would already change outside/.
         link(QStringLiteral("../../outside"), t + "/a/b");
     },
     [](JOVZipFile& z, const QString&) { addFile(z, QStringLiteral("a/b/c/evil.txt"), "evil"); },
     "a/b/c/evil.txt", [](const QString& t, const QString&) { expectLink(t + "/a/b", "../../outside"); }},
    {"DirectoryEntryThroughLink",
     [](const QString& t, const QString&) { link(QStringLiteral("../outside"), t + "/link"); },
     [](JOVZipFile& z, const QString&) { z.add(QStringLiteral("link/made/")); }, "link/made/",
     [](const QString&, const QString&) {}},
    {"LinkToInsideIsNotFollowedEither",
     [](const QString& t, const QString&) {
         QDir().mkpath(t + "/real");
         // This link never leaves the target, yet the entry below it is refused all the same: the
         // rule is about passing a link, not about where it leads.
         link(QStringLiteral("real"), t + "/alias");
     },
     [](JOVZipFile& z, const QString&) { addFile(z, QStringLiteral("alias/x.txt"), "x"); }, "alias/x.txt",
     [](const QString& t, const QString&) { EXPECT_FALSE(QFileInfo::exists(t + "/real/x.txt")); }},
    {"FileLinkIsReplaced",
     [](const QString& t, const QString&) { link(QStringLiteral("../outside/victim.txt"), t + "/f.txt"); },
     [](JOVZipFile& z, const QString&) { addFile(z, QStringLiteral("f.txt"), Fresh); }, nullptr,
     [](const QString& t, const QString&) { expectFile(t + "/f.txt", Fresh); }},
    {"DanglingLinkIsReplaced",
     [](const QString& t, const QString&) { link(QStringLiteral("../outside/created.txt"), t + "/f.txt"); },
     [](JOVZipFile& z, const QString&) { addFile(z, QStringLiteral("f.txt"), Fresh); }, nullptr,
     [](const QString& t, const QString&) { expectFile(t + "/f.txt", Fresh); }},
    {"DirectoryLinkAtAFileNameIsReplaced",
     [](const QString& t, const QString&) { link(QStringLiteral("../outside/keep"), t + "/d"); },
     [](JOVZipFile& z, const QString&) { addFile(z, QStringLiteral("d"), Fresh); }, nullptr,
     [](const QString& t, const QString&) { expectFile(t + "/d", Fresh); }},
    {"ArchiveLinkThenFileBelowIt", [](const QString&, const QString&) {},
     [](JOVZipFile& z, const QString&) {
         // The link has to come first: when extraction starts the target is empty, so a check made
         // once up front would find nothing to refuse.
         addLink(z, QStringLiteral("link"), "../outside");
         addFile(z, QStringLiteral("link/evil.txt"), "evil");
     },
     "link/evil.txt", [](const QString& t, const QString&) { expectLink(t + "/link", "../outside"); }},
    {"ArchiveAbsoluteLinkThenDirectoryBelowIt", [](const QString&, const QString&) {},
     [](JOVZipFile& z, const QString& outside) {
         addLink(z, QStringLiteral("abs"), QFile::encodeName(outside));
         // The folder keep/ already exists in outside/, so following the link would need no new
         // folder before the write landed there.
         addFile(z, QStringLiteral("abs/keep/evil.txt"), "evil");
     },
     "abs/keep/evil.txt",
     [](const QString& t, const QString& outside) { expectLink(t + "/abs", QFile::encodeName(outside)); }},
    {"ArchiveLinkThenFileOfTheSameName", [](const QString&, const QString&) {},
     [](JOVZipFile& z, const QString&) {
         addLink(z, QStringLiteral("x"), "../outside/victim.txt");
         // With overwriting, this regular file takes the link's place and victim.txt stays
         // untouched. Without it, this entry is the duplicate and the link remains.
         addFile(z, QStringLiteral("x"), Fresh);
     },
     nullptr, [](const QString& t, const QString&) { expectFile(t + "/x", Fresh); }, "x",
     [](const QString& t, const QString&) { expectLink(t + "/x", "../outside/victim.txt"); }},
    // A large file still being written while the link is made, and then a file of the link's own
    // name before it: one thread's order on disk whatever the thread count.
    {"LargeFileThenArchiveLinkThenFileBelowIt", [](const QString&, const QString&) {},
     [](JOVZipFile& z, const QString&) {
         // 3 << 20 is 3145728 bytes. The check afterwards makes the bytes again with the same
         // arguments, so it relies on makeBytes giving equal results for equal calls.
         addFile(z, QStringLiteral("big.bin"), testsupport::makeBytes(3 << 20, "random"));
         addLink(z, QStringLiteral("link"), "../outside");
         addFile(z, QStringLiteral("link/evil.txt"), "evil");
     },
     "link/evil.txt",
     [](const QString& t, const QString&) {
         expectFile(t + "/big.bin", testsupport::makeBytes(3 << 20, "random"));
         expectLink(t + "/link", "../outside");
     }},
    {"LargeFileThenLinkOfItsNameThenFileBelowIt", [](const QString&, const QString&) {},
     [](JOVZipFile& z, const QString&) {
         addFile(z, QStringLiteral("x"), testsupport::makeBytes(3 << 20, "random"));
         // This link is both a duplicate and the parent of the next entry. With overwriting it
         // replaces the large file and x/evil.txt is refused for passing it; without, the link
         // itself is refused and that is the failure reported.
         addLink(z, QStringLiteral("x"), "../outside");
         addFile(z, QStringLiteral("x/evil.txt"), "evil");
     },
     "x/evil.txt", [](const QString& t, const QString&) { expectLink(t + "/x", "../outside"); }, "x",
     [](const QString& t, const QString&) {
         // A link to ../outside would fail isFile, being a folder once followed; the size, 3145728
         // bytes, shows that the first x was written to its end.
         const QFileInfo x(t + "/x");
         EXPECT_TRUE(x.isFile() && !x.isSymLink() && x.size() == (3 << 20)) << "the first x is not kept";
     }},
    {"ArchiveLinkReplacesAFile",
     [](const QString& t, const QString&) { testsupport::writeFile(t + "/x", "old"); },
     [](JOVZipFile& z, const QString&) { addLink(z, QStringLiteral("x"), "../outside/victim.txt"); }, nullptr,
     [](const QString& t, const QString&) { expectLink(t + "/x", "../outside/victim.txt"); }},
};

// ExtractZipFiles is the one way here that runs without overwriting, so it alone takes the
// duplicate and afterKeeping branches of the test.
enum class Way { ExtractFiles, ExtractZipFiles, ExtractFilesContinuing, Tool };

const char* wayName(Way w)
{
    switch (w) {
    case Way::ExtractFiles:
        return "extractFiles";
    case Way::ExtractZipFiles:
        return "extractZipFiles";
    case Way::ExtractFilesContinuing:
        return "extractFilesContinuing";
    case Way::Tool:
        return "tool";
    }
    return "?";
}

// With several threads the folders and links are still made in archive order, by one thread.
class SymlinkLayouts : public ::testing::TestWithParam<std::tuple<LayoutCase, Way, int>> {};

// Every way of extracting is boiled down to two values, the failure's message and its kind, so
// that one set of checks serves them all. The checks then compare outside/ with its snapshot and
// the target with what the layout expects.
TEST_P(SymlinkLayouts, NothingPassesALink)
{
    const LayoutCase& c = std::get<0>(GetParam());
    const Way way = std::get<1>(GetParam());
    const int threads = std::get<2>(GetParam());
    // A named local, so that it lives until the test ends; an unnamed temporary would be destroyed
    // at the end of this statement, before anything is extracted.
    const testsupport::EntryThreads entryThreads(threads);
    QTemporaryDir dir;
    const QString target = dir.path() + "/target";
    // A sibling of the target, which is what makes the text ../outside in a link at the top of the
    // target lead here.
    const QString outside = dir.path() + "/outside";
    QDir().mkpath(target);
    QDir().mkpath(outside + "/keep");
    testsupport::writeFile(outside + "/victim.txt", "precious\n");
    c.before(target, outside);
    // Taken after the layout's preparation and before any extraction, so that a later difference
    // can only come from extracting.
    const QStringList outsideBefore = snapshot(outside);

    JOVZipFile z = createZipFileSPtr(QString());
    c.entries(z, outside);
    const QString archive = dir.path() + "/a.zip";
    z.saveToFile(archive);

    QString failure; // the message naming the refused entry, or empty
    int kind = testsupport::NothingRaised;
    const bool overwrites = way != Way::ExtractZipFiles;
    switch (way) {
    case Way::ExtractFiles: {
        JOVZipFile loaded = loadZipFileSPtr(archive, QString());
        loaded.setOverwritesDuplicates(true);
        try {
            loaded.extractFiles(target, QString());
        } catch (const JOVException& e) {
            failure = e.message;
            kind = e.kind;
        }
        break;
    }
    case Way::ExtractZipFiles: {
        JOVException error;
        const int n = extractZipFiles(archive, target, QString(), &error);
        // Zero stands for failure even when earlier entries were written, as ok.txt is in the
        // first layout. Every layout has at least one entry, so a success cannot be taken for a
        // failure.
        if (n == 0) {
            failure = error.message;
            kind = error.kind;
        }
        break;
    }
    case Way::ExtractFilesContinuing: {
        JOVZipFile loaded = loadZipFileSPtr(archive, QString());
        loaded.setOverwritesDuplicates(true);
        QList<JOVException> failures;
        loaded.extractFilesContinuing(target, QString(), &failures);
        // One refusal must not set off others, and with at most one failure the first is the whole
        // story.
        EXPECT_LE(failures.size(), 1);
        if (!failures.isEmpty()) {
            failure = failures.first().message;
            kind = failures.first().kind;
        }
        break;
    }
    case Way::Tool: {
        // The tool is a process of its own, so the thread count is handed to it as an option.
        const testsupport::ToolResult r =
            testsupport::runTool(QStringLiteral(JOVZIP_TOOL_PATH), {QStringLiteral("extract"), archive, target,
                                                                    QStringLiteral("--overwrite"), QStringLiteral("--threads"),
                                                                    QString::number(threads)});
        if (r.exitCode != 0) {
            failure = QString::fromLocal8Bit(r.err);
            // Set to the expected kind on any non-zero exit, so for the tool the comparison of
            // kinds below shows only that it failed; the message check has to show why.
            kind = JOVZIP_ERROR_SYMLINK_IN_PATH; // the tool prints the message, not the kind
        }
        break;
    }
    }

    // Asked before c.refused because a layout can have both: in
    // LargeFileThenLinkOfItsNameThenFileBelowIt the duplicate x comes earlier in the archive than
    // x/evil.txt, so extractZipFiles reports x.
    if (c.duplicate && !overwrites) {
        if (way != Way::Tool)
            EXPECT_EQ(kind, JOVZIP_ERROR_DUPLICATE_TARGET) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("The entry %1 would replace").arg(QLatin1String(c.duplicate))))
            << failure.toStdString();
    } else if (c.refused) {
        EXPECT_EQ(kind, JOVZIP_ERROR_SYMLINK_IN_PATH) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QLatin1String(c.refused))) << failure.toStdString();
    } else {
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    EXPECT_EQ(snapshot(outside), outsideBefore);
    if (c.duplicate && !overwrites)
        c.afterKeeping(target, outside);
    else
        c.after(target, outside);
    // Refused layouts get here too, so a failed extraction has to clear up its temporary names
    // just as a finished one does.
    for (const QString& line : snapshot(target))
        EXPECT_FALSE(line.contains(QLatin1String(".jovzip-"))) << "left behind: " << line.toStdString();
}

// 13 layouts by 4 ways by 2 thread counts make 104 tests, each with a temporary directory of its
// own.
INSTANTIATE_TEST_SUITE_P(Layouts, SymlinkLayouts,
                         ::testing::Combine(::testing::ValuesIn(Layouts),
                                            ::testing::Values(Way::ExtractFiles, Way::ExtractZipFiles,
                                                              Way::ExtractFilesContinuing, Way::Tool),
                                            ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<LayoutCase, Way, int>>& info) {
                             // Gives names such as FileLinkIsReplaced_tool_4threads.
                             return std::string(std::get<0>(info.param).name) + "_" + wayName(std::get<1>(info.param)) +
                                    "_" + std::to_string(std::get<2>(info.param)) + "threads";
                         });

// The caller's own choice of target is followed, once, at the top.
TEST(SymlinkTarget, TargetThatIsALinkIsFollowed)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/real");
    link(QStringLiteral("real"), dir.path() + "/target");
    JOVZipFile z = createZipFileSPtr(QString());
    addFile(z, QStringLiteral("a.txt"), "a");
    // Needs a new folder, so following the target must work for making directories as well as for
    // files directly in it.
    addFile(z, QStringLiteral("sub/b.txt"), "b");
    z.extractFiles(dir.path() + "/target", QString());
    expectFile(dir.path() + "/real/a.txt", "a");
    expectFile(dir.path() + "/real/sub/b.txt", "b");
    expectLink(dir.path() + "/target", "real");
}

// Going on after a refused entry: the later entries are all written.
TEST(SymlinkTarget, ContinuingExtractionWritesTheEntriesAfterARefusedOne)
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/t";
    JOVZipFile z = createZipFileSPtr(QString());
    // Followed, this link would turn l/etc/evil into /etc/evil on the machine running the test.
    addLink(z, QStringLiteral("l"), "/");
    addFile(z, QStringLiteral("l/etc/evil"), "evil");
    addFile(z, QStringLiteral("after.txt"), "after");
    QList<JOVException> failures;
    // The two are the link l and after.txt: a link counts as an extracted entry, the refused one
    // does not. The target folder does not exist beforehand, so extraction has to make it.
    EXPECT_EQ(z.extractFilesContinuing(target, QString(), &failures), 2);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].kind, JOVZIP_ERROR_SYMLINK_IN_PATH);
    expectFile(target + "/after.txt", "after");
    expectLink(target + "/l", "/");
}

// Archives of Info-ZIP's zip -y with a link entry and then an entry below it
// (tests/data/filesystem/make_link_fixtures.sh): the link is made, the entry refused.
TEST(SymlinkFixtures, ZipLinkThenEntryBelowIt)
{
    // Fixed rather than temporary, because the second fixture has this very path stored as its
    // link's text.
    const QString outsideAbsolute = QStringLiteral("/tmp/jovzip-link-fixture-outside");
    QDir().mkpath(outsideAbsolute);
    const struct {
        const char* fixture;
        const char* link;
        QByteArray text;
        // Empty means the folder next to the target in the row's own temporary directory, where
        // ../outside leads.
        QString outside;
    } rows[] = {
        {"filesystem/zip_link_then_entry_below.zip", "link", "../outside", QString()},
        {"filesystem/zip_absolute_link_then_entry_below.zip", "abs", QFile::encodeName(outsideAbsolute), outsideAbsolute},
    };
    for (const auto& row : rows) {
        QTemporaryDir dir;
        const QString outside = row.outside.isEmpty() ? dir.path() + "/outside" : row.outside;
        QDir().mkpath(outside);
        const QStringList before = snapshot(outside);
        JOVException error;
        // The count is 0 although the link was made, since extraction ended in a failure.
        EXPECT_EQ(extractZipFiles(testsupport::dataPath(QString::fromLatin1(row.fixture)), dir.path() + "/target",
                                  QString(), &error),
                  0);
        EXPECT_EQ(error.kind, JOVZIP_ERROR_SYMLINK_IN_PATH) << error.message.toStdString();
        EXPECT_TRUE(error.message.contains(QLatin1String(row.link) + QLatin1String("/evil.txt")))
            << error.message.toStdString();
        expectLink(dir.path() + "/target/" + row.link, row.text);
        EXPECT_EQ(snapshot(outside), before) << row.fixture;
    }
    // No QTemporaryDir owns this folder, so it is removed by hand.
    QDir(outsideAbsolute).removeRecursively();
}

} // namespace

#else
// Reports a skip on other platforms, where the tests above are not compiled, instead of leaving
// the suite out unnoticed.
TEST(SymlinkLayouts, NeedUnix) { GTEST_SKIP() << "symbolic links are tested on Unix"; }
#endif

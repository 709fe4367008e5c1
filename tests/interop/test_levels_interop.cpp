// What the caller chooses, read by the other tools: every method JOVZip writes at each level and
// for each kind of content (unzip reads stored and deflate, 7-Zip, Python and bsdtar LZMA as
// well), links stored as links extracted as links, and an EPUB's stored mimetype first.
#include "interop_support.h"
#include <QtCore/QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace interop;

namespace {

// The tools of these tests: the three of interop_support and bsdtar.
enum class Reader { Unzip, Python, SevenZip, Bsdtar };

const char* readerName(Reader r)
{
    switch (r) {
    case Reader::Unzip: return "unzip";
    case Reader::Python: return "python";
    case Reader::SevenZip: return "sevenzip";
    case Reader::Bsdtar: return "bsdtar";
    }
    return "?";
}

QString readerPath(Reader r)
{
    switch (r) {
    case Reader::Unzip: return toolPath(Tool::Unzip);
    case Reader::Python: return toolPath(Tool::Python);
    case Reader::SevenZip: return toolPath(Tool::SevenZip);
    case Reader::Bsdtar: return testsupport::findTool(QStringLiteral("bsdtar"));
    }
    return QString();
}

ToolResult extractWith(Reader r, const QString& zip, const QString& dir)
{
    switch (r) {
    case Reader::Unzip: return extractArchive(Tool::Unzip, zip, QString(), dir);
    case Reader::Python: return extractArchive(Tool::Python, zip, QString(), dir);
    case Reader::SevenZip: return extractArchive(Tool::SevenZip, zip, QString(), dir);
    case Reader::Bsdtar:
        QDir().mkpath(dir);
        return runTool(readerPath(r), {QStringLiteral("-xf"), zip, QStringLiteral("-C"), dir});
    }
    return {};
}

// The kinds of content of the table in test_levels.cpp, at each level of the method.
Tree contentTree(int method)
{
    const struct {
        const char* name;
        const char* kind;
        qint64 size;
    } kinds[] = {{"text", "text", 100000},
                 {"random", "random", 100000},
                 {"empty", "text", 0},
                 {"one_byte", "text", 1},
                 {"text_2MiB_less_1KiB", "text", (2 << 20) - 1024},
                 {"text_2MiB_and_1KiB", "text", (2 << 20) + 1024}};
    Tree t;
    const QList<int> levels = method == 0 ? QList<int>{6} : QList<int>{1, 6, 9};
    for (const int level : levels)
        for (const auto& k : kinds)
            t.files.insert(QStringLiteral("level%1/%2.bin").arg(level).arg(QLatin1String(k.name)),
                           testsupport::makeBytes(k.size, k.kind, quint32(k.size + level)));
    return t;
}

// Made once per method for all the readers (LZMA takes its time).
QByteArray archiveOf(int method, const Tree& t)
{
    static QMap<int, QByteArray> made;
    if (made.contains(method))
        return made.value(method);
    JOVZipFile zip = createZipFileSPtr(QString());
    zip.setCompressionMethod(method);
    for (auto it = t.files.constBegin(); it != t.files.constEnd(); ++it) {
        JOVZipFileEntry e = zip.add(it.key());
        e.setCompression(-1, it.key().mid(5, 1).toInt()); // "levelN/"
        QByteArray copy = it.value();
        e.setData(copy);
    }
    made.insert(method, testsupport::savedBytes(zip));
    return made.value(method);
}

class MethodsReadByTools : public ::testing::TestWithParam<std::tuple<int, Reader>> {};

TEST_P(MethodsReadByTools, ExtractTheSameContent)
{
    const int method = std::get<0>(GetParam());
    const Reader reader = std::get<1>(GetParam());
    if (readerPath(reader).isEmpty())
        GTEST_SKIP() << readerName(reader) << " not installed";
    if (reader == Reader::Unzip && method == 14)
        GTEST_SKIP() << "Info-ZIP unzip reads no LZMA";
    QTemporaryDir dir;
    const Tree t = contentTree(method);
    const QString zip = dir.filePath(QStringLiteral("m.zip"));
    testsupport::writeFile(zip, archiveOf(method, t));
    const QString out = dir.filePath(QStringLiteral("out"));
    const ToolResult r = extractWith(reader, zip, out);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(sameTree(t, readTree(out)));
}

INSTANTIATE_TEST_SUITE_P(Methods, MethodsReadByTools,
                         ::testing::Combine(::testing::Values(0, 8, 14),
                                            ::testing::Values(Reader::Unzip, Reader::Python, Reader::SevenZip,
                                                              Reader::Bsdtar)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Reader>>& info) {
                             return "m" + std::to_string(std::get<0>(info.param)) + "_" +
                                    readerName(std::get<1>(info.param));
                         });

QByteArray linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, int(n));
}

class LinksExtractedByTools : public ::testing::TestWithParam<Reader> {};

// A tree's links stored as links (as zip -y stores them) come out of the other tools as links
// with their text, dangling or not. 7-Zip, as with zip -y's archives, makes a link whose text
// leads up (sub/up -> ../f.txt) only with -snld: without it, an empty file and exit 2.
TEST_P(LinksExtractedByTools, AsLinks)
{
    const Reader reader = GetParam();
    if (readerPath(reader).isEmpty())
        GTEST_SKIP() << readerName(reader) << " not installed";
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/sub"));
    testsupport::writeFile(tree + QStringLiteral("/f.txt"), "the file\n");
    testsupport::writeFile(tree + QStringLiteral("/sub/g.txt"), "below\n");
    const struct {
        const char* name;
        const char* text;
    } links[] = {{"to-file", "f.txt"}, {"sub/up", "../f.txt"}, {"to-dir", "sub"}, {"dangling", "nowhere"}};
    for (const auto& link : links)
        ASSERT_EQ(::symlink(link.text, QFile::encodeName(tree + QLatin1Char('/') + QLatin1String(link.name)).constData()), 0);
    JOVZipFile zip = createZipFileSPtr(QString());
    QStringList skipped;
    zip.addFilesWithOptions(tree, QString(), true, QString(), jaoStoreLinks, &skipped);
    EXPECT_TRUE(skipped.isEmpty());
    const QString archive = dir.filePath(QStringLiteral("links.zip"));
    zip.saveToFile(archive);

    const QString out = dir.filePath(QStringLiteral("out"));
    const ToolResult r = reader == Reader::SevenZip
                             ? runTool(readerPath(reader), {QStringLiteral("x"), QStringLiteral("-snld"), QStringLiteral("-y"),
                                                            QStringLiteral("-o") + out, archive})
                             : extractWith(reader, archive, out);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    for (const auto& link : links) {
        const QString path = out + QLatin1Char('/') + QLatin1String(link.name);
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << link.name << " is no link";
        EXPECT_EQ(linkText(path), QByteArray(link.text)) << link.name;
    }
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/sub/g.txt")), QByteArray("below\n"));
}

INSTANTIATE_TEST_SUITE_P(Tools, LinksExtractedByTools,
                         ::testing::Values(Reader::Unzip, Reader::SevenZip, Reader::Bsdtar),
                         [](const ::testing::TestParamInfo<Reader>& info) { return std::string(readerName(info.param)); });

// The first entry of an EPUB as Python's zipfile (what EPUB checkers are built on) sees it:
// mimetype, stored, no extra field; unzip tests the whole.
TEST(Epub, MimetypeFirstStoredWithoutExtraField)
{
    if (pythonPath().isEmpty())
        GTEST_SKIP() << "python3 not installed";
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry mimetype = zip.add(QStringLiteral("mimetype"));
    mimetype.setCompression(0);
    QByteArray type("application/epub+zip");
    mimetype.setData(type);
    QByteArray chapter = testsupport::makeBytes(20000, "text", 3);
    zip.add(QStringLiteral("OEBPS/chapter1.xhtml")).setData(chapter);
    QTemporaryDir dir;
    const QString epub = dir.filePath(QStringLiteral("book.epub"));
    zip.saveToFile(epub);
    const ToolResult r = python(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
first = z.infolist()[0]
assert first.filename == "mimetype" and first.compress_type == zipfile.ZIP_STORED, first
assert first.extra == b"" and first.header_offset == 0, first.extra
assert z.read("mimetype") == b"application/epub+zip"
print("ok")
)PY",
                                {epub});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    const QString unzip = toolPath(Tool::Unzip);
    if (!unzip.isEmpty()) {
        const ToolResult t = testArchive(Tool::Unzip, epub, QString());
        EXPECT_EQ(t.exitCode, 0) << describe(t);
    }
}

} // namespace

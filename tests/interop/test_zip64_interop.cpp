// ZIP64 across tools, in the default run (nothing here needs gigabytes): the ZIP64 archives the
// peers wrote (tests/data/peers: zip from a pipe and -fz, Python's force_zip64 to a file and to
// a pipe, bsdtar's zip64 option) load and extract exactly, by the index and by the forward
// walk, and are saved again valid for every tool; an archive of 70,000 entries that JOVZip
// writes is read by every tool with the same count and sizes, and by JOVZip again.
#include "interop_support.h"
#include "zip64support.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

using namespace interop;

namespace {

// Looks a fixture up by file name among the manifest's "archives". An unknown name gives an empty
// object, which the caller has to reject, since looping over its missing entries would check
// nothing.
QJsonObject peerManifest(const QString& fixture)
{
    // Parsed on the first call and then kept, so the parameterized tests that run in one process
    // share a single read of the manifest.
    static const QJsonObject archives =
        QJsonDocument::fromJson(testsupport::readFile(testsupport::dataPath(QStringLiteral("peers/MANIFEST.json"))))
            .object()
            .value(QStringLiteral("archives"))
            .toObject();
    return archives.value(fixture).toObject();
}

QString sha256(const QByteArray& bytes)
{
    // toHex writes lower-case digits and the result is compared as a string, so the manifest's
    // digests must be lower case too.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The names bsdtar lists, or an empty list with the reason in *failure.
QStringList bsdtarNames(const QString& zip, std::string* failure)
{
    // The callers look the tool up themselves and come here when it is found; this function has no
    // skip of its own.
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    const ToolResult r = runTool(bsdtar, {QStringLiteral("-tf"), zip});
    // *failure is written on this path alone and without a null check, so the caller must pass a
    // real string; on success it stays as it was.
    if (r.exitCode != 0) {
        *failure = describe(r);
        return {};
    }
    // The listing ends in a newline; without SkipEmptyParts the split would add an empty last name
    // and the count would be one too high.
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether any central record of an archive without ZIP64 end records, or the local header it
// points to, has a ZIP64 field (0x0001).
bool hasZip64Field(const QByteArray& b)
{
    using zip64support::leAt;
    // Extra data is a chain of fields, each a 2-byte id, a 2-byte length and then that many bytes.
    // A field with 5 bytes of data therefore moves i by 9. The loop condition keeps the 4-byte
    // field header inside the area.
    const auto walk = [&b](qint64 at, qint64 length) {
        for (qint64 i = at; i + 4 <= at + length; i += 4 + qint64(leAt(b, i + 2, 2)))
            if (leAt(b, i, 2) == 1)
                return true;
        return false;
    };
    // The end record is taken to be the last 22 bytes, which holds for an archive without a
    // comment. Its offset 16 gives the start of the central directory and its offset 10 the entry
    // count.
    const qint64 end = b.size() - 22;
    qint64 p = qint64(leAt(b, end + 16, 4));
    for (quint64 n = leAt(b, end + 10, 2); n > 0; --n) {
        // A central record is 46 fixed bytes followed by name, extra data and comment, with their
        // lengths at 28, 30 and 32; the local header's position is at 42.
        const qint64 name = qint64(leAt(b, p + 28, 2));
        const qint64 extra = qint64(leAt(b, p + 30, 2));
        const qint64 local = qint64(leAt(b, p + 42, 4));
        // The local header has its own name and extra lengths, at 26 and 28 after its start, and
        // they can differ from the central record's, so they are read again here.
        if (walk(p + 46 + name, extra) || walk(local + 30 + qint64(leAt(b, local + 26, 2)), qint64(leAt(b, local + 28, 2))))
            return true;
        // The comment length belongs in the step as well: a 5-byte name with no extra data and no
        // comment moves p by 51.
        p += 46 + name + extra + qint64(leAt(b, p + 32, 2));
    }
    return false;
}

// Every tool's own check of an archive.
void expectToolsAccept(const QString& zip, int entries)
{
    for (Tool t : {Tool::Unzip, Tool::Python, Tool::SevenZip}) {
        // A tool without a path is passed over, so the test still runs where some of them are not
        // installed.
        if (toolPath(t).isEmpty())
            continue;
        const ToolResult r = testArchive(t, zip, QString());
        EXPECT_EQ(r.exitCode, 0) << toolName(t) << "\n" << describe(r);
    }
    if (!testsupport::findTool(QStringLiteral("bsdtar")).isEmpty()) {
        std::string failure;
        // When bsdtar fails the list is empty, so the count differs from the expected one and the
        // message shows the tool's output.
        EXPECT_EQ(bsdtarNames(zip, &failure).size(), entries) << failure;
    }
}

class Zip64Peers : public ::testing::TestWithParam<const char*> {};

TEST_P(Zip64Peers, LoadExactlyAndSaveBackValid)
{
    const QString fixture = QString::fromLatin1(GetParam());
    const QJsonObject manifest = peerManifest(fixture);
    ASSERT_FALSE(manifest.isEmpty()) << "no manifest entry for " << GetParam();
    const QString path = testsupport::dataPath(QStringLiteral("peers/") + fixture);
    // Numbers in a ZIP are little-endian, so the field id 0x0001 appears as the bytes 01 00.
    ASSERT_TRUE(testsupport::readFile(path).contains(QByteArray::fromHex("0100")))
        << "the fixture holds no ZIP64 field";
    const QJsonArray entries = manifest.value(QStringLiteral("entries")).toArray();

    QTemporaryDir dir;
    const QString resaved = dir.filePath(QStringLiteral("resaved.zip"));
    INTEROP_NO_THROW({
        JOVZipFile zip = loadZipFileSPtr(path, QString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        JOVZipFile walked = createZipFileSPtr(QString());
        EXPECT_EQ(walked.salvageFromStream(&file), entries.size()) << "the forward walk finds every entry";
        ASSERT_EQ(zip.count(), entries.size());
        for (int i = 0; i < entries.size(); ++i) {
            const QJsonObject want = entries.at(i).toObject();
            const QString name = want.value(QStringLiteral("name")).toString();
            JOVZipFileEntry entry = zip.items(i);
            EXPECT_EQ(entry.name(), name);
            // Entries of another kind are compared by name and position alone; the sizes, method
            // and digest below are for files.
            if (want.value(QStringLiteral("kind")).toString() != QLatin1String("file"))
                continue;
            // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53,
            // whereas toInt would stop at 32 bits.
            EXPECT_EQ(entry.uncompressedSize64(), qint64(want.value(QStringLiteral("size")).toDouble())) << name.toStdString();
            EXPECT_EQ(entry.compressedSize64(), qint64(want.value(QStringLiteral("compressed_size")).toDouble()));
            EXPECT_EQ(entry.compressionMethod(), want.value(QStringLiteral("method")).toInt());
            QByteArray content;
            zip.extractToString(name, &content);
            EXPECT_EQ(sha256(content), want.value(QStringLiteral("sha256")).toString()) << name.toStdString();
            QByteArray walkedContent;
            walked.extractToString(name, &walkedContent);
            // The indexed content has just been matched to the digest, so equality with it proves
            // the walked copy as well.
            EXPECT_EQ(walkedContent, content) << name.toStdString();
        }
        zip.saveToFile(resaved);
        JOVZipFile again = loadZipFileSPtr(resaved, QString());
        EXPECT_EQ(again.count(), entries.size());
    });
    // Everything fits 32 bits: the archive goes back without ZIP64 records.
    const QByteArray saved = testsupport::readFile(resaved);
    // PK 06 06 opens the ZIP64 end record and PK 06 07 its locator. hasZip64Field relies on both
    // being absent, because it takes the count and offset from the ordinary end record.
    EXPECT_FALSE(saved.contains(QByteArray("PK\x06\x06", 4)));
    EXPECT_FALSE(saved.contains(QByteArray("PK\x06\x07", 4)));
    EXPECT_FALSE(hasZip64Field(saved)) << "a loaded ZIP64 field is dropped where nothing needs it";
    expectToolsAccept(resaved, entries.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Zip64Peers,
                         ::testing::Values("zip_stdin_to_file.zip", "zip_stdin_to_pipe.zip", "zip_force_zip64.zip",
                                           "python_force_zip64.zip", "python_unseekable_force_zip64.zip",
                                           "bsdtar_zip64.zip"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows letters, digits and underscores in a parameter
                             // name, so the 4 characters of ".zip" are cut: "bsdtar_zip64.zip"
                             // becomes "bsdtar_zip64".
                             std::string n = info.param;
                             return n.substr(0, n.size() - 4);
                         });

// More entries than the end record's 16-bit counts hold: without the ZIP64 end record 7-Zip
// warns of an overflow and zipinfo counts 4,464 of 70,000.
TEST(Zip64Interop, SeventyThousandEntriesCountedAlikeByEveryTool)
{
    // A 16-bit count ends at 65,535; 70,000 - 65,536 leaves the 4,464 mentioned above.
    constexpr int Entries = 70000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.zip"));
    qint64 total = 0;
    INTEROP_NO_THROW({
        JOVZipFile zip = createZipFileSPtr(QString());
        for (int i = 0; i < Entries; ++i) {
            // The content is the number and a newline, so its length follows the digits: 2 bytes
            // for entry 7, 6 for entry 12345. Over all entries total comes to 408,890.
            const QByteArray content = QByteArray::number(i) + '\n';
            // Entry 12345 is named d12/12345.txt. The folders exist in the names alone; no entries
            // are added for them, which keeps the count at 70,000.
            zip.addFromBuffer(QStringLiteral("d%1/%2.txt").arg(i / 1000).arg(i), const_cast<char*>(content.constData()),
                              content.size());
            total += content.size();
        }
        zip.saveToFile(path);
    });
    const QByteArray bytes = testsupport::readFile(path);
    ASSERT_TRUE(bytes.contains(QByteArray("PK\x06\x06", 4))) << "no ZIP64 end record";

    if (!testsupport::findTool(QStringLiteral("unzip")).isEmpty()) {
        const ToolResult t = testArchive(Tool::Unzip, path, QString());
        EXPECT_EQ(t.exitCode, 0) << describe(t);
        const ToolResult l = runTool(testsupport::findTool(QStringLiteral("unzip")), {QStringLiteral("-l"), path});
        ASSERT_EQ(l.exitCode, 0) << describe(l);
        // The totals are on the last line of the listing; trimming first keeps the final newline
        // from making that line empty.
        const QStringList lines = QString::fromUtf8(l.out).trimmed().split(QLatin1Char('\n'));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\s*(\\d+)\\s+(\\d+) files$")).match(lines.last());
        ASSERT_TRUE(m.hasMatch()) << lines.last().toStdString();
        EXPECT_EQ(m.captured(1).toLongLong(), total);
        EXPECT_EQ(m.captured(2).toInt(), Entries);
    }
    if (!pythonPath().isEmpty()) {
        const ToolResult t = python(R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
print(len(z.infolist()), sum(i.file_size for i in z.infolist()), bad)
)PY",
                                    {path});
        ASSERT_EQ(t.exitCode, 0) << describe(t);
        // testzip returns the name of the first damaged entry, or None when all of them read back
        // correctly.
        EXPECT_EQ(t.out.trimmed(), QByteArray::number(Entries) + ' ' + QByteArray::number(total) + " None");
    }
    if (!testsupport::findTool(QStringLiteral("7zz")).isEmpty()) {
        const ToolResult t = testArchive(Tool::SevenZip, path, QString());
        EXPECT_EQ(t.exitCode, 0) << describe(t);
        EXPECT_FALSE(t.out.contains("Warning")) << describe(t);
        EXPECT_TRUE(t.out.contains("Files: " + QByteArray::number(Entries))) << describe(t);
        // The run of spaces is 7-Zip's own column alignment and is matched literally.
        EXPECT_TRUE(t.out.contains("Size:       " + QByteArray::number(total))) << describe(t);
    }
    if (!testsupport::findTool(QStringLiteral("bsdtar")).isEmpty()) {
        std::string failure;
        EXPECT_EQ(bsdtarNames(path, &failure).size(), Entries) << failure;
    }

    INTEROP_NO_THROW({
        JOVZipFile again = loadZipFileSPtr(path, QString());
        ASSERT_EQ(again.count(), Entries);
        qint64 read = 0;
        for (int i = 0; i < Entries; i += 997) {
            // Steps of 997 extract 71 entries, from 0 to 69,790, across the folders; the loop
            // after this one still adds up the sizes of all 70,000.
            QByteArray content;
            again.extractToString(QStringLiteral("d%1/%2.txt").arg(i / 1000).arg(i), &content);
            EXPECT_EQ(content, QByteArray::number(i) + '\n');
        }
        for (int i = 0; i < Entries; ++i)
            read += again.items(i).uncompressedSize64();
        EXPECT_EQ(read, total);
    });
}

} // namespace

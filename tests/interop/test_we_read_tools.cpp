// Archives written by the partner tools (Info-ZIP zip, python's zipfile, bsdtar, 7-Zip), read by
// JOVZip: every entry extracts to the source bytes, and saved again the archive stays valid for
// the tools with each entry's stored bytes unchanged.
#include "interop_support.h"
#include <QtCore/QBuffer>
#include <map>
#include <vector>

using namespace interop;
using testsupport::makeBytes;

namespace {

// The tree every tool archives, as "t/..." from the working directory.
Tree sourceTree()
{
    Tree t;
    t.files.insert(QStringLiteral("t/a.txt"), makeBytes(3000, "text", 21));
    t.files.insert(QStringLiteral("t/empty.bin"), QByteArray());
    t.files.insert(QStringLiteral("t/sub/deeper/mixed.dat"), makeBytes(300000, "mixed", 22));
    t.files.insert(QStringLiteral("t/sub/random.bin"), makeBytes(70000, "random", 23));
    t.files.insert(QStringLiteral("t/ünï ファイル.txt"), makeBytes(500, "text", 24));
    t.dirs.insert(QStringLiteral("t/emptydir"));
    return t;
}


struct ToolRow {
    const char* name;
    const char* tool;     // the partner that writes the archive
    const char* password;
    const char* command;  // run by /bin/sh in the working directory; %OUT% is the archive path
    bool python;          // command is PyWriteTree's arguments instead
    bool streamed;        // bit 3, and zero CRC-32 or sizes in the local header (known only after the data)
};

const ToolRow kToolRows[] = {
    {"zip_stored", "zip", "", "zip -q -r -0 %OUT% t", false, false},
    {"zip_deflate6", "zip", "", "zip -q -r -6 %OUT% t", false, false},
    {"zip_deflate9", "zip", "", "zip -q -r -9 %OUT% t", false, false},
    {"zip_encrypted", "zip", "pw", "zip -q -r -P pw %OUT% t", false, false},
    {"zip_encrypted_stored", "zip", "pw", "zip -q -r -0 -P pw %OUT% t", false, false},
    {"zip_to_pipe", "zip", "", "zip -q -r - t | cat > %OUT%", false, true},
    {"zip_to_pipe_encrypted", "zip", "pw", "zip -q -r -P pw - t | cat > %OUT%", false, true},
    {"zip_stdout_redirected", "zip", "", "zip -q -r - t > %OUT%", false, false},
    {"python_stored_file", "python3", "", "%OUT% stored file", true, false},
    {"python_deflated_file", "python3", "", "%OUT% deflated file", true, false},
    {"python_stored_unseekable", "python3", "", "%OUT% stored unseekable", true, true},
    {"python_deflated_unseekable", "python3", "", "%OUT% deflated unseekable", true, true},
    {"python_stdout_pipe", "python3", "", "- deflated stdout | cat > %OUT%", true, true},
    {"bsdtar_file", "bsdtar", "", "bsdtar -a -cf %OUT% --format zip t", false, true},
    {"bsdtar_pipe", "bsdtar", "", "bsdtar -cf - --format zip t | cat > %OUT%", false, true},
    {"bsdtar_stored", "bsdtar", "", "bsdtar -cf %OUT% --format zip --options zip:compression=store t", false, true},
    {"sevenzip_deflate", "7zz", "", "7zz a -tzip -bso0 -bsp0 %OUT% t", false, false},
    {"sevenzip_stored", "7zz", "", "7zz a -tzip -mx0 -bso0 -bsp0 %OUT% t", false, false},
    {"sevenzip_zipcrypto", "7zz", "pw", "7zz a -tzip -ppw -mem=ZipCrypto -bso0 -bsp0 %OUT% t", false, false},
    // ZIP64 records over small data: the fields where the tools put them, saved back without.
    // (zip -fz to a pipe is left out: it marks the directory offset without writing a ZIP64 end
    // record, and every tool refuses the archive.)
    {"zip_force_zip64", "zip", "", "zip -q -r -fz %OUT% t", false, false},
    {"python_force_zip64_file", "python3", "", "%OUT% deflated file zip64", true, false},
    {"python_force_zip64_unseekable", "python3", "", "%OUT% deflated unseekable zip64", true, true},
    {"bsdtar_zip64_option", "bsdtar", "", "bsdtar -cf %OUT% --format zip --options zip:zip64 t", false, true},
};

QString toolFor(const char* tool)
{
    return QLatin1String(tool) == QLatin1String("python3") ? pythonPath()
                                                           : testsupport::findTool(QLatin1String(tool));
}

// Makes the row's archive from the source tree in work; "" after a reported failure.
QString makeToolArchive(const ToolRow& row, const QString& work)
{
    writeTree(work, sourceTree());
    const QString out = work + QStringLiteral("/tool.zip");
    QString command = QString::fromUtf8(row.command);
    if (row.python)
        command = quoted(pythonPath()) + QStringLiteral(" -c ") + quoted(QString::fromUtf8(PyWriteTree)) +
                  QLatin1Char(' ') + command;
    command.replace(QStringLiteral("%OUT%"), quoted(out));
    const ToolResult r = shell(command, work);
    EXPECT_EQ(r.exitCode, 0) << command.toStdString() << "\n" << describe(r);
    EXPECT_TRUE(QFileInfo(out).size() > 0) << "no archive written";
    return r.exitCode == 0 ? out : QString();
}

// Counts the entries with data whose local header leaves CRC-32 or sizes to the descriptor.
constexpr const char* PyStreamedCount = R"PY(
import sys, zipfile, struct
p = sys.argv[1]
f = open(p, "rb")
n = 0
for i in zipfile.ZipFile(p).infolist():
    f.seek(i.header_offset)
    h = f.read(30)
    flags, crc, csize = struct.unpack("<H", h[6:8])[0], struct.unpack("<I", h[14:18])[0], struct.unpack("<I", h[18:22])[0]
    if flags & 8 and (crc == 0 or csize == 0) and i.compress_size > 0:
        n += 1
print(n)
)PY";

void PrintTo(const ToolRow& row, std::ostream* os) { *os << row.name; }

class WeReadTools : public ::testing::TestWithParam<ToolRow> {};

TEST_P(WeReadTools, ExtractsExactBytesAndSavesBackValid)
{
    const ToolRow& row = GetParam();
    if (toolFor(row.tool).isEmpty())
        GTEST_SKIP() << "tool not installed: " << row.tool;
    QTemporaryDir dir;
    const QString zipPath = makeToolArchive(row, dir.path());
    ASSERT_FALSE(zipPath.isEmpty());
    const Tree source = sourceTree();
    const QString password = QString::fromUtf8(row.password);
    const QString resaved = dir.path() + QStringLiteral("/resaved.zip");
    if (row.streamed && !pythonPath().isEmpty()) {
        // Without this the row could pass on an archive the tool happened to write with sizes up front.
        const ToolResult r = python(PyStreamedCount, {zipPath});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_GT(r.out.trimmed().toInt(), 0) << "no streamed entry with data";
    }

    INTEROP_NO_THROW({
        JOVZipFile zip = loadZipFileSPtr(zipPath, password);
        EXPECT_TRUE(zip.customFileHeader().isEmpty());
        Tree got;
        QStringList dirEntries;
        for (int i = 0; i < zip.count(); ++i) {
            const QString name = zip.items(i).name();
            if (name.endsWith(QLatin1Char('/'))) {
                dirEntries << name;
                continue;
            }
            QByteArray content("left over");
            zip.extractToString(name, &content);
            got.files.insert(name, content);
        }
        EXPECT_EQ(got.files.keys(), source.files.keys());
        for (auto it = source.files.constBegin(); it != source.files.constEnd(); ++it)
            EXPECT_TRUE(got.files.value(it.key()) == it.value())
                << it.key().toStdString() << ": " << got.files.value(it.key()).size() << " bytes, expected "
                << it.value().size();
        EXPECT_TRUE(dirEntries.contains(QStringLiteral("t/emptydir/"))) << dirEntries.join(QLatin1Char(' ')).toStdString();

        QFile file(resaved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        zip.saveToStream(&file);
        file.close();
    });

    // Saved again: valid for the tools, and each entry's stored bytes are the tool's own.
    if (!testsupport::findTool(QStringLiteral("unzip")).isEmpty()) {
        const ToolResult t = testArchive(Tool::Unzip, resaved, password);
        EXPECT_EQ(t.exitCode, 0) << "unzip -t of the saved archive\n" << describe(t);
    }
    if (!pythonPath().isEmpty()) {
        const ToolResult t = testArchive(Tool::Python, resaved, password);
        EXPECT_EQ(t.exitCode, 0) << "testzip of the saved archive\n" << describe(t);
        const ToolResult before = python(PyRawEntries, {zipPath});
        const ToolResult after = python(PyRawEntries, {resaved});
        ASSERT_EQ(before.exitCode, 0) << describe(before);
        ASSERT_EQ(after.exitCode, 0) << describe(after);
        EXPECT_EQ(after.out.toStdString(), before.out.toStdString());
    }
    if (!testsupport::findTool(QStringLiteral("7zz")).isEmpty()) {
        const ToolResult t = testArchive(Tool::SevenZip, resaved, password);
        EXPECT_EQ(t.exitCode, 0) << "7zz t of the saved archive\n" << describe(t);
    }
}

std::string toolRowName(const ::testing::TestParamInfo<ToolRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, WeReadTools, ::testing::ValuesIn(kToolRows), toolRowName);

// A self-extractor style archive: bytes in front of a zip made by `zip`, with its offsets
// adjusted (`zip -A`) or not.
struct StubRow {
    const char* name;
    bool adjust;
};

void PrintTo(const StubRow& row, std::ostream* os) { *os << row.name; }

class WeReadStubbed : public ::testing::TestWithParam<StubRow> {};

TEST_P(WeReadStubbed, KeepsStubAsCustomHeaderAndSavesItBack)
{
    REQUIRE_TOOL(zipTool, "zip");
    REQUIRE_TOOL(unzip, "unzip");
    QTemporaryDir dir;
    const Tree source = sourceTree();
    writeTree(dir.path(), source);
    const QString plain = dir.path() + QStringLiteral("/plain.zip");
    const ToolResult made = runTool(zipTool, {QStringLiteral("-q"), QStringLiteral("-r"), plain, QStringLiteral("t")}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << describe(made);

    QByteArray stub = "MZ\x90";
    stub += makeBytes(997, "random", 31);
    stub.replace("PK", "pk");
    const QString sfx = dir.path() + QStringLiteral("/sfx.zip");
    testsupport::writeFile(sfx, stub + testsupport::readFile(plain));
    if (GetParam().adjust) {
        const ToolResult a = runTool(zipTool, {QStringLiteral("-q"), QStringLiteral("-A"), sfx});
        ASSERT_EQ(a.exitCode, 0) << describe(a);
        const ToolResult t = runTool(unzip, {QStringLiteral("-t"), sfx});
        ASSERT_EQ(t.exitCode, 0) << "zip -A should leave an archive unzip takes without warning\n" << describe(t);
    }

    const QString resaved = dir.path() + QStringLiteral("/resaved.zip");
    INTEROP_NO_THROW({
        JOVZipFile zip = loadZipFileSPtr(sfx, QString());
        EXPECT_EQ(zip.customFileHeader(), stub);
        for (auto it = source.files.constBegin(); it != source.files.constEnd(); ++it) {
            QByteArray content;
            zip.extractToString(it.key(), &content);
            EXPECT_TRUE(content == it.value()) << it.key().toStdString();
        }
        zip.saveToFile(resaved);
        JOVZipFile again = loadZipFileSPtr(resaved, QString());
        EXPECT_EQ(again.customFileHeader(), stub);
        EXPECT_EQ(again.count(), zip.count());
    });

    const ToolResult t = runTool(unzip, {QStringLiteral("-t"), resaved});
    EXPECT_EQ(t.exitCode, 0) << describe(t);
    const QString out = dir.path() + QStringLiteral("/x");
    const ToolResult x = extractArchive(Tool::Unzip, resaved, QString(), out);
    EXPECT_EQ(x.exitCode, 0) << describe(x);
    EXPECT_TRUE(sameTree(source, readTree(out)));
}

const StubRow kStubRows[] = {{"zip_A_adjusted", true}, {"offsets_not_adjusted", false}};
INSTANTIATE_TEST_SUITE_P(Rows, WeReadStubbed, ::testing::ValuesIn(kStubRows),
                         [](const ::testing::TestParamInfo<StubRow>& info) { return std::string(info.param.name); });

// zip with its data from a pipe writes ZIP64 records it cannot know it will not need: a ZIP64
// field in the local header (sizes 0xFFFFFFFF there, zeros in it when the output is a pipe too),
// a ZIP64 end record when the output seeks and a 64-bit data descriptor when it does not.
struct StdinRow {
    const char* name;
    const char* command; // %OUT% is the archive path
};

const StdinRow kStdinRows[] = {
    {"zip_stdin_to_file", "zip -q - - < t/a.txt > %OUT%"},
    {"zip_stdin_to_pipe", "zip -q - - < t/a.txt | cat > %OUT%"},
};

void PrintTo(const StdinRow& row, std::ostream* os) { *os << row.name; }

class WeReadZipFromStdin : public ::testing::TestWithParam<StdinRow> {};

TEST_P(WeReadZipFromStdin, ExtractsExactBytesAndSavesBackValid)
{
    REQUIRE_TOOL(zipTool, "zip");
    const StdinRow& row = GetParam();
    QTemporaryDir dir;
    const Tree source = sourceTree();
    writeTree(dir.path(), source);
    const QString out = dir.path() + QStringLiteral("/z64.zip");
    QString command = QString::fromUtf8(row.command);
    command.replace(QStringLiteral("%OUT%"), quoted(out));
    const ToolResult made = shell(command, dir.path());
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    ASSERT_TRUE(testsupport::readFile(out).contains(QByteArray::fromHex("01001000")))
        << "zip wrote no ZIP64 extra field; the row no longer tests what it says";

    const QString resaved = dir.path() + QStringLiteral("/resaved.zip");
    INTEROP_NO_THROW({
        JOVZipFile zip = loadZipFileSPtr(out, QString());
        ASSERT_EQ(zip.count(), 1);
        EXPECT_EQ(zip.items(0).name(), QStringLiteral("-"));
        EXPECT_EQ(zip.items(0).uncompressedSize64(), source.files.value(QStringLiteral("t/a.txt")).size());
        QByteArray content;
        zip.extractToString(QStringLiteral("-"), &content);
        EXPECT_TRUE(content == source.files.value(QStringLiteral("t/a.txt")));
        zip.saveToFile(resaved);

        // The forward walk takes the 64-bit descriptor after the data as the reader does.
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        JOVZipFile salvaged = createZipFileSPtr(QString());
        EXPECT_EQ(salvaged.salvageFromStream(&file), 1);
        QByteArray again;
        salvaged.extractToString(QStringLiteral("-"), &again);
        EXPECT_TRUE(again == content);
    });
    EXPECT_FALSE(testsupport::readFile(resaved).contains(QByteArray::fromHex("01001000")))
        << "the sizes fit: saved back without ZIP64";
    for (Tool t : {Tool::Unzip, Tool::Python, Tool::SevenZip}) {
        if (toolPath(t).isEmpty())
            continue;
        const ToolResult r = testArchive(t, resaved, QString());
        EXPECT_EQ(r.exitCode, 0) << toolName(t) << "\n" << describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WeReadZipFromStdin, ::testing::ValuesIn(kStdinRows),
                         [](const ::testing::TestParamInfo<StdinRow>& info) { return std::string(info.param.name); });

// Loading from a stream that does not start at 0 and saving to a memory buffer work the same
// for a tool's archive (the device position, not the file, is the reference).
TEST(WeReadToolsStreams, LoadsFromBufferAfterOtherBytes)
{
    REQUIRE_TOOL(zipTool, "zip");
    QTemporaryDir dir;
    writeTree(dir.path(), sourceTree());
    const QString plain = dir.path() + QStringLiteral("/plain.zip");
    const ToolResult made = runTool(zipTool, {QStringLiteral("-q"), QStringLiteral("-r"), plain, QStringLiteral("t")}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    const QByteArray prefix("ignored prefix bytes");
    QByteArray bytes = prefix + testsupport::readFile(plain);
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buffer.seek(prefix.size()));
    INTEROP_NO_THROW({
        JOVZipFile zip = loadZipFileSPtr(&buffer, QString());
        EXPECT_TRUE(zip.customFileHeader().isEmpty());
        QByteArray content;
        zip.extractToString(QStringLiteral("t/sub/deeper/mixed.dat"), &content);
        EXPECT_TRUE(content == sourceTree().files[QStringLiteral("t/sub/deeper/mixed.dat")]);
    });
}

} // namespace

// AES archives between JOVZip and the tools that read and write them, both ways: ours (AES-128
// and AES-256, stored and deflate, empty, 19-, 20-byte and 3 MiB entries) pass 7-Zip's test
// and extract in bsdtar to the same bytes; 7-Zip's and bsdtar's extract exactly in JOVZip; a
// wrong password fails clearly on each side.
#include "interop_support.h"
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include <vector>

using namespace interop;
using testsupport::makeBytes;

namespace {

const QString Password = QStringLiteral("aes interop secret");
// Differs from the right password only in the case of one letter, so a comparison that ignored
// case would be noticed.
const QString WrongPassword = QStringLiteral("aes interop Secret");

// Built anew on each call. The tests write one copy and compare with another, so the bytes have to
// be the same from call to call. The file under dir/ also brings a subdirectory into the names,
// and sameTree then expects "dir" among the extracted directories.
Tree aesTree()
{
    Tree t;
    t.files.insert(QStringLiteral("empty.txt"), QByteArray());
    t.files.insert(QStringLiteral("nineteen.bin"), makeBytes(19, "random", 51));
    t.files.insert(QStringLiteral("twenty.bin"), makeBytes(20, "random", 52));
    t.files.insert(QStringLiteral("dir/large.txt"), makeBytes(3 << 20, "mixed", 53));
    return t;
}

struct OursCase {
    JOVZipEncryption encryption;
    int method;
};

// Supplies the last part of the test name, for example "Aes128_stored" for zeAes128 with method 0.
// GoogleTest requires these names to be unique and free of spaces and punctuation. A method other
// than 0 is named deflate, so a third method would need its own name here.
std::string oursName(const testing::TestParamInfo<OursCase>& info)
{
    return std::string(info.param.encryption == zeAes128 ? "Aes128" : "Aes256") +
           (info.param.method == 0 ? "_stored" : "_deflate");
}

class ToolsReadOurAes : public testing::TestWithParam<OursCase> {
protected:
    QTemporaryDir dir;

    QString writeOurs()
    {
        const Tree tree = aesTree();
        JOVZipFile zip = createZipFileSPtr(Password);
        zip.setEncryption(GetParam().encryption);
        for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it) {
            JOVZipFileEntry entry = zip.add(it.key());
            // The method is set through the implementation class, on the entry just added, which
            // sits at index count - 1. This happens before setData hands over the content.
            CJOVZipFile::fromInterface(zip)->entryAt(zip.count() - 1)->setMethod(GetParam().method);
            QByteArray content = it.value();
            entry.setData(content);
        }
        const QString path = dir.filePath(QStringLiteral("ours.zip"));
        zip.saveToFile(path);
        return path;
    }
};

TEST_P(ToolsReadOurAes, SevenZipTestsAndBsdtarExtractsTheBytes)
{
    const QString zip = writeOurs();
    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    // Skips only when both tools are missing. With one of them installed, its half of the checks
    // still runs. The archive was written before this point, so a failure in our writer shows up
    // without any tool.
    if (sevenZip.isEmpty() && bsdtar.isEmpty())
        GTEST_SKIP() << "tools not installed: 7zz, bsdtar";
    if (!sevenZip.isEmpty()) {
        const ToolResult t = testArchive(Tool::SevenZip, zip, Password);
        EXPECT_EQ(t.exitCode, 0) << describe(t);
        const ToolResult wrong = testArchive(Tool::SevenZip, zip, WrongPassword);
        EXPECT_NE(wrong.exitCode, 0) << describe(wrong);
        // The message is searched in both streams together, so the check does not depend on which
        // one 7-Zip writes it to.
        EXPECT_TRUE((wrong.out + wrong.err).contains("Wrong password")) << describe(wrong);
    }
    if (!bsdtar.isEmpty()) {
        const ToolResult listed = runTool(bsdtar, {QStringLiteral("-tf"), zip, QStringLiteral("--passphrase"), Password});
        EXPECT_EQ(listed.exitCode, 0) << describe(listed);
        // keys() returns a list of its own, which the loop keeps alive after the temporary tree is
        // gone.
        for (const QString& name : aesTree().files.keys())
            EXPECT_TRUE(listed.out.contains(name.toUtf8())) << name.toStdString();
        const QString out = dir.filePath(QStringLiteral("bsdtar"));
        // bsdtar changes into the -C directory before it extracts, so the directory has to exist
        // already.
        QDir().mkpath(out);
        const ToolResult x = runTool(bsdtar, {QStringLiteral("-xf"), zip, QStringLiteral("--passphrase"), Password,
                                              QStringLiteral("-C"), out});
        EXPECT_EQ(x.exitCode, 0) << describe(x);
        EXPECT_TRUE(sameTree(aesTree(), readTree(out)));
        // The wrong password gets its own directory, so its output cannot mix with the files
        // extracted correctly above.
        const QString wrongOut = dir.filePath(QStringLiteral("bsdtar-wrong"));
        QDir().mkpath(wrongOut);
        const ToolResult wrong = runTool(bsdtar, {QStringLiteral("-xf"), zip, QStringLiteral("--passphrase"),
                                                  WrongPassword, QStringLiteral("-C"), wrongOut});
        EXPECT_NE(wrong.exitCode, 0) << describe(wrong);
        EXPECT_TRUE(wrong.err.contains("Incorrect passphrase")) << describe(wrong);
    }
}

INSTANTIATE_TEST_SUITE_P(StrengthAndMethod, ToolsReadOurAes,
                         testing::Values(OursCase{zeAes128, 0}, OursCase{zeAes128, 8}, OursCase{zeAes256, 0},
                                         OursCase{zeAes256, 8}),
                         oursName);

// ---------------------------------------------------------------------------------------------
// The tools' AES archives in JOVZip.

enum class Writer { SevenZipStored, SevenZipDeflate, Bsdtar128, Bsdtar256 };

// Serves both as the test name suffix and as the printed parameter, so the texts keep to letters,
// digits and underscores.
const char* writerName(Writer w)
{
    switch (w) {
    case Writer::SevenZipStored: return "SevenZip_Aes256_stored";
    case Writer::SevenZipDeflate: return "SevenZip_Aes256_deflate";
    case Writer::Bsdtar128: return "Bsdtar_Aes128";
    case Writer::Bsdtar256: return "Bsdtar_Aes256";
    }
    return "?";
}

// GoogleTest finds this overload through the argument's type and prints the writer's name in
// failure reports in place of a bare number.
void PrintTo(Writer w, std::ostream* os) { *os << writerName(w); }

class WeReadToolsAes : public testing::TestWithParam<Writer> {};

TEST_P(WeReadToolsAes, ExtractExactlyAndRefuseAWrongPassword)
{
    const Writer w = GetParam();
    const bool sevenZip = w == Writer::SevenZipStored || w == Writer::SevenZipDeflate;
    const QString exe = testsupport::findTool(sevenZip ? QStringLiteral("7zz") : QStringLiteral("bsdtar"));
    if (exe.isEmpty())
        GTEST_SKIP() << "tool not installed: " << (sevenZip ? "7zz" : "bsdtar");
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source"));
    const Tree tree = aesTree();
    writeTree(source, tree);
    const QString zip = dir.filePath(QStringLiteral("theirs.zip"));
    // Relative names, used with source as the tool's working directory. The entries are then
    // stored as "dir/large.txt" and not under the temporary folder's path, which the tree
    // comparison needs.
    const QStringList files = tree.files.keys();
    ToolResult made;
    // For 7-Zip, -mx=0 stores and -mx=5 compresses, while -bso0 and -bsp0 silence its messages and
    // progress. bsdtar takes the key strength from its zip:encryption option.
    if (sevenZip)
        made = runTool(exe,
                       QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                                   w == Writer::SevenZipStored ? QStringLiteral("-mx=0") : QStringLiteral("-mx=5"),
                                   QStringLiteral("-p") + Password, QStringLiteral("-bso0"), QStringLiteral("-bsp0"), zip} +
                           files,
                       source);
    else
        made = runTool(exe,
                       QStringList{QStringLiteral("-cf"), zip, QStringLiteral("--format"), QStringLiteral("zip"),
                                   QStringLiteral("--options"),
                                   w == Writer::Bsdtar128 ? QStringLiteral("zip:encryption=aes128")
                                                          : QStringLiteral("zip:encryption=aes256"),
                                   QStringLiteral("--passphrase"), Password} +
                           files,
                       source);
    ASSERT_EQ(made.exitCode, 0) << describe(made);

    JOVZipFile archive = loadZipFileSPtr(zip, Password);
    CJOVZipFile* file = CJOVZipFile::fromInterface(archive);
    // ZIP marks an AES entry with method 99, and each comparison adds 1 or 0. The tree has four
    // files but three are enough, because a tool may leave the empty one unencrypted. The count is
    // used again below as the expected number of failures.
    int aes = 0;
    for (int i = 0; i < archive.count(); ++i)
        aes += file->entryAt(i)->method() == 99;
    EXPECT_GE(aes, 3) << "the tool wrote fewer AES entries than expected";
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    archive.extractFiles(out, QString());
    EXPECT_TRUE(sameTree(tree, readTree(out)));

    // Every AES entry refuses the wrong password, and no file of it is made.
    JOVZipFile wrong = loadZipFileSPtr(zip, WrongPassword);
    QList<JOVException> failures;
    const QString wrongOut = dir.filePath(QStringLiteral("wrong"));
    QDir().mkpath(wrongOut);
    // Goes on after a failing entry and collects the exceptions, so one run shows how all entries
    // behave. If empty.txt was left unencrypted, aes is 3 and three failures are expected, since
    // that entry needs no password.
    wrong.extractFilesContinuing(wrongOut, QString(), &failures);
    EXPECT_EQ(failures.size(), aes);
    // Two kinds are accepted because the AES format stores only a two-byte password check. About
    // one wrong password in 65536 passes it, and the entry is then refused by its authentication
    // code.
    for (const JOVException& e : failures)
        EXPECT_TRUE(e.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD || e.kind == JOVZIP_ERROR_AUTHENTICATION_FAILED)
            << e.message.toStdString();
    const Tree written = readTree(wrongOut);
    // An empty file is tolerated, since an unencrypted empty.txt is extracted whatever the
    // password. A file with content would mean that data came out under the wrong one.
    for (auto it = written.files.constBegin(); it != written.files.constEnd(); ++it)
        EXPECT_TRUE(it.value().isEmpty()) << it.key().toStdString() << " was extracted under the wrong password";
}

INSTANTIATE_TEST_SUITE_P(Tools, WeReadToolsAes,
                         testing::Values(Writer::SevenZipStored, Writer::SevenZipDeflate, Writer::Bsdtar128,
                                         Writer::Bsdtar256),
                         [](const testing::TestParamInfo<Writer>& i) { return std::string(writerName(i.param)); });

} // namespace

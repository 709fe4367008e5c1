// Protected archives between JOVZip and the tools, both ways, for an ASCII password and for
// passwords outside ASCII: the tools key the traditional cipher with the password's UTF-8 bytes,
// JOVZip writes those too and reads them as well as the low-byte keys of its earlier versions.
#include "interop_support.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <vector>

using namespace interop;
using testsupport::makeBytes;

namespace {

// A table of password, partner tool and direction drives one round-trip test: either JOVZip writes
// a protected archive that the tool extracts, or the tool writes one that JOVZip loads, and the
// contents are compared. Two more tests open stored archives, checked against the hashes in a
// manifest, and an archive keyed with single-byte characters. These three constants are UTF-8 in
// the source and become QString through fromUtf8 before use. The cases keep the pointers
// themselves, which caseName relies on.
const char* const Ascii = "secret";
// For example, ä is the bytes C3 A4 in UTF-8 but the single byte E4 in the old key.
const char* const Latin = "pässwörd";  // each character also fits one byte: the old keys differ
// For example, п (U+043F) is D0 BF in UTF-8, while its low byte alone is 3F.
const char* const Cyrillic = "пароль"; // the old keys keep only the low byte of each character

Tree protectedTree()
{
    Tree t;
    t.files.insert(QStringLiteral("a.txt"), makeBytes(20000, "text", 41));
    t.files.insert(QStringLiteral("random.bin"), makeBytes(70000, "random", 42));
    // A zero-length entry has to come back as an empty file, neither missing nor an error.
    t.files.insert(QStringLiteral("empty.txt"), QByteArray());
    return t;
}

enum class Partner { Zip, SevenZip, Bsdtar, Python };
enum class Direction { ToolReadsOurs, WeReadTools };

struct PasswordCase {
    const char* password;
    Partner partner;
    Direction direction;
};

// For 7-Zip and bsdtar the result is also the program name that partnerPath searches for, so
// changing those strings changes which tool is run.
const char* partnerName(Partner p)
{
    switch (p) {
    case Partner::Zip: return "zip";
    case Partner::SevenZip: return "7zz";
    case Partner::Bsdtar: return "bsdtar";
    case Partner::Python: return "python3";
    }
    return "?";
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// PasswordCase.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << partnerName(c.partner) << " " << c.password; }

// Partner::Zip stands for two programs: unzip when the tool reads, zip when it writes. The test
// takes an empty result as "not installed" and skips.
QString partnerPath(Partner p, Direction d)
{
    if (p == Partner::Python)
        return pythonPath();
    if (p == Partner::Zip)
        return testsupport::findTool(d == Direction::ToolReadsOurs ? QStringLiteral("unzip") : QStringLiteral("zip"));
    return testsupport::findTool(QLatin1String(partnerName(p)));
}

// The partner extracts the archive into dir.
ToolResult partnerExtracts(Partner p, const QString& zip, const QString& password, const QString& dir)
{
    // bsdtar's -C needs a directory that already exists.
    QDir().mkpath(dir);
    const QString exe = partnerPath(p, Direction::ToolReadsOurs);
    switch (p) {
    case Partner::Zip:
        return runTool(exe, {QStringLiteral("-o"), QStringLiteral("-q"), QStringLiteral("-P"), password, zip,
                             QStringLiteral("-d"), dir});
    case Partner::SevenZip:
        // 7-Zip takes the directory and the password joined to their switches, without a space.
        return runTool(exe, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + dir,
                             QStringLiteral("-p") + password, zip});
    case Partner::Bsdtar:
        return runTool(exe, {QStringLiteral("-xf"), zip, QStringLiteral("--passphrase"), password,
                             QStringLiteral("-C"), dir});
    case Partner::Python:
        return python(PyExtractAll, {zip, password, dir});
    }
    return {};
}

// The partner archives the files of dir (by their relative names) into zip.
ToolResult partnerWrites(Partner p, const QString& dir, const QStringList& files, const QString& password,
                         const QString& zip)
{
    const QString exe = partnerPath(p, Direction::WeReadTools);
    switch (p) {
    case Partner::Zip:
        // Zip runs inside dir and gets relative names, so the entries are stored under the same
        // keys the Tree uses.
        return runTool(exe, QStringList{QStringLiteral("-q"), QStringLiteral("-P"), password, zip} + files, dir);
    case Partner::SevenZip:
        // -mem=ZipCrypto asks for the traditional cipher by name; -bso0 and -bsp0 turn off normal
        // output and progress.
        return runTool(exe,
                       QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=ZipCrypto"),
                                   QStringLiteral("-p") + password, QStringLiteral("-bso0"), QStringLiteral("-bsp0"), zip} +
                           files,
                       dir);
    case Partner::Bsdtar:
        // bsdtar encrypts a zip only when the encryption option is given, and zipcrypt is its name
        // for the traditional cipher.
        return runTool(exe, QStringList{QStringLiteral("-cf"), zip, QStringLiteral("--format"), QStringLiteral("zip"),
                                        QStringLiteral("--options"), QStringLiteral("zip:encryption=zipcrypt"),
                                        QStringLiteral("--passphrase"), password} + files,
                       dir);
    case Partner::Python:
        break; // its zipfile cannot encrypt
    }
    return {};
}

// Three passwords with four readers and two writers each make 18 cases, and the single 7-Zip
// writing case brings the total to 19.
std::vector<PasswordCase> passwordCases()
{
    std::vector<PasswordCase> cases;
    for (const char* password : {Ascii, Latin, Cyrillic}) {
        for (Partner p : {Partner::Zip, Partner::SevenZip, Partner::Bsdtar, Partner::Python})
            cases.push_back({password, p, Direction::ToolReadsOurs});
        // Python is left out because partnerWrites has no command for it and would return an empty
        // result.
        for (Partner p : {Partner::Zip, Partner::Bsdtar})
            cases.push_back({password, p, Direction::WeReadTools});
    }
    // 7-Zip writes zip encryption with ASCII passwords only (E_INVALIDARG otherwise).
    cases.push_back({Ascii, Partner::SevenZip, Direction::WeReadTools});
    return cases;
}

std::string caseName(const testing::TestParamInfo<PasswordCase>& info)
{
    const PasswordCase& c = info.param;
    // These comparisons are between pointers, not text. They hold because passwordCases stores the
    // constants themselves; a case built from another literal could be labelled "cyrillic"
    // whatever it contains.
    const char* password = c.password == Ascii ? "ascii" : c.password == Latin ? "latin" : "cyrillic";
    std::string partner = c.partner == Partner::SevenZip ? "sevenzip" : partnerName(c.partner);
    if (c.partner == Partner::Python)
        partner = "python";
    // Names the program that really runs, giving for example ToolReadsOurs_unzip_latin. Case names
    // must be unique and use only letters, digits and underscores, which is also why 7zz and
    // python3 get other labels.
    if (c.partner == Partner::Zip && c.direction == Direction::ToolReadsOurs)
        partner = "unzip";
    return (c.direction == Direction::ToolReadsOurs ? "ToolReadsOurs_" : "WeReadTool_") + partner + "_" + password;
}

class Passwords : public testing::TestWithParam<PasswordCase> {};

TEST_P(Passwords, RoundTripGivesTheFilesBack)
{
    const PasswordCase& c = GetParam();
    if (partnerPath(c.partner, c.direction).isEmpty())
        GTEST_SKIP() << "tool not installed: " << partnerName(c.partner);
    const QString password = QString::fromUtf8(c.password);
    const Tree tree = protectedTree();
    QTemporaryDir dir;
    const QString zip = dir.path() + QStringLiteral("/protected.zip");

    if (c.direction == Direction::ToolReadsOurs) {
        INTEROP_NO_THROW({
            JOVZipFile ours = createZipFileSPtr(password);
            for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it) {
                // The tree is const and addFromBuffer takes a writable pointer, so it is given a
                // copy of the bytes.
                QByteArray bytes = it.value();
                ours.addFromBuffer(it.key(), bytes.data(), bytes.size());
            }
            ours.saveToFile(zip);
        });
        const QString out = dir.path() + QStringLiteral("/out");
        const ToolResult r = partnerExtracts(c.partner, zip, password, out);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_TRUE(sameTree(tree, readTree(out)));
        // The rest of the body is the opposite direction, where the tool writes and JOVZip reads.
        return;
    }

    const QString src = dir.path() + QStringLiteral("/src");
    writeTree(src, tree);
    // The map's keys serve as the relative file names, matching what writeTree put below src.
    const ToolResult made = partnerWrites(c.partner, src, tree.files.keys(), password, zip);
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    INTEROP_NO_THROW({
        JOVZipFile theirs = loadZipFileSPtr(zip, password);
        EXPECT_EQ(theirs.count(), tree.files.size());
        for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it) {
            // The buffer starts out filled so that empty.txt proves something: extraction has to
            // replace the old bytes even when there are none to write.
            QByteArray content("left over");
            theirs.extractToString(it.key(), &content);
            EXPECT_TRUE(content == it.value()) << it.key().toStdString();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Tools, Passwords, testing::ValuesIn(passwordCases()), caseName);

// The checked-in archives of zip and bsdtar with "pässwörd", keyed from its UTF-8 bytes.
TEST(PasswordFixtures, NonAsciiPasswordArchivesOfTheToolsOpen)
{
    const QJsonObject archives =
        QJsonDocument::fromJson(testsupport::readFile(testsupport::dataPath(QStringLiteral("peers/MANIFEST.json"))))
            .object()
            .value(QStringLiteral("archives"))
            .toObject();
    for (const char* archive : {"zip_zipcrypto_non_ascii_password.zip", "bsdtar_zipcrypto_non_ascii_password.zip"}) {
        SCOPED_TRACE(archive);
        const QJsonArray entries =
            archives.value(QLatin1String(archive)).toObject().value(QStringLiteral("entries")).toArray();
        // Qt's JSON classes return empty values for a missing file, archive or key, and the loop
        // below would then pass without checking anything.
        ASSERT_FALSE(entries.isEmpty());
        INTEROP_NO_THROW({
            JOVZipFile zip = loadZipFileSPtr(testsupport::dataPath(QStringLiteral("peers/") + QLatin1String(archive)),
                                             QString::fromUtf8(Latin));
            for (const QJsonValue& v : entries) {
                const QString name = v.toObject().value(QStringLiteral("name")).toString();
                QByteArray content;
                zip.extractToString(name, &content);
                // toHex gives lower-case digits, so the manifest's hashes must be lower case as
                // well.
                EXPECT_EQ(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(),
                          v.toObject().value(QStringLiteral("sha256")).toString().toLatin1())
                    << name.toStdString();
            }
        });
    }
}

// Archives keyed as earlier versions of JOVZip keyed them, from the low byte of each UTF-16
// unit ("pässwörd" as its Latin-1 bytes; zip takes its argument's bytes as they are), still open.
TEST(PasswordFixtures, LowByteKeysOfEarlierVersionsStillOpen)
{
    REQUIRE_TOOL(zipTool, "zip");
    QTemporaryDir dir;
    const Tree tree = protectedTree();
    writeTree(dir.path() + QStringLiteral("/src"), tree);
    const QString zip = dir.path() + QStringLiteral("/latin1.zip");
    // The shell's printf turns the octal escapes 344 and 366 into the single bytes E4 and F6, the
    // Latin-1 ä and ö. The password is built there so that zip gets these bytes and not their
    // UTF-8 form.
    const ToolResult made = shell(quoted(zipTool) + QStringLiteral(" -q -P \"$(printf 'p\\344ssw\\366rd')\" ") +
                                      quoted(zip) + QStringLiteral(" a.txt random.bin empty.txt"),
                                  dir.path() + QStringLiteral("/src"));
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    // The password given here is the ordinary text. Its UTF-8 bytes do not match this archive's
    // key, so the contents come back only if the low-byte form is tried as well.
    INTEROP_NO_THROW({
        JOVZipFile theirs = loadZipFileSPtr(zip, QString::fromUtf8(Latin));
        for (auto it = tree.files.constBegin(); it != tree.files.constEnd(); ++it) {
            QByteArray content;
            theirs.extractToString(it.key(), &content);
            EXPECT_TRUE(content == it.value()) << it.key().toStdString();
        }
    });
}

} // namespace

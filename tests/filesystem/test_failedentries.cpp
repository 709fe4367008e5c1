// An entry that fails to extract (its CRC-32, damaged data, a wrong password, a method JOVZip
// cannot read) leaves nothing behind: no file where there was none, and an existing file of
// its name as it was. (The full disk is test_fulldisk's.)
#include "fssupport.h"
#include <QtCore/QTemporaryDir>

using namespace fssupport;

namespace {

// DamagedData spoils bytes 2000 to 2099 of the entry's data, so this content has to stay longer
// than that once compressed. It must also be defined above Causes, whose initialisers already save
// archives of it.
const QByteArray Content = testsupport::makeBytes(200000, "text", 5);
const QByteArray Old("the file that was there before\n");

// The bytes of a one-entry archive named e.txt, then changed by damage.
QByteArray archiveBytes(const QString& password, const std::function<void(QByteArray&)>& damage)
{
    JOVZipFile z = createZipFileSPtr(password);
    addFile(z, QStringLiteral("e.txt"), Content);
    QByteArray bytes = testsupport::savedBytes(z);
    damage(bytes);
    return bytes;
}

// Low byte first, as ZIP headers store their numbers: 98 becomes 62 00 in hex.
void put16(QByteArray& b, int at, quint16 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// Offset of the first central directory header, or -1 if there is none. The explicit length keeps
// the signature to its four bytes.
int centralAt(const QByteArray& b) { return b.indexOf(QByteArray("PK\x01\x02", 4)); }

struct Cause {
    const char* name;
    QString loadPassword;
    QByteArray bytes;
};

const Cause Causes[] = {
    {"Crc", QString(), archiveBytes(QString(), [](QByteArray& b) {
         // Both copies get the same flip, so the reader meets a wrong CRC-32 whichever header it
         // takes it from, while the data itself stays intact.
         b[14] = char(b[14] ^ 0x55); // local CRC-32
         b[centralAt(b) + 16] = char(b[centralAt(b) + 16] ^ 0x55);
     })},
    {"DamagedData", QString(), archiveBytes(QString(), [](QByteArray& b) {
         const int data = 30 + 5; // after the local header and the name "e.txt"
         // Flips bytes 2035 to 2134 of the archive. XOR with a nonzero value changes each of them,
         // and both headers stay as saved.
         for (int i = data + 2000; i < data + 2100; ++i)
             b[i] = char(b[i] ^ 0xA5);
     })},
    {"WrongPassword", QStringLiteral("wrong"), archiveBytes(QStringLiteral("right"), [](QByteArray&) {})},
    {"UnknownMethod", QString(), archiveBytes(QString(), [](QByteArray& b) {
         // The method is at offset 8 of the local header but at 10 of the central one, which has
         // an extra version field before it.
         put16(b, 8, 98);
         put16(b, centralAt(b) + 10, 98);
     })},
};

// The values index WayNames, so both lists must keep the same order.
enum class Way { ExtractFiles, ExtractFilesContinuing, ExtractZipFiles, EntrySaveToFile, EntryDecompressToFile };
const char* const WayNames[] = {"extractFiles", "extractFilesContinuing", "extractZipFiles", "saveToFile",
                                "decompressToFile"};

class FailedEntry : public ::testing::TestWithParam<std::tuple<Cause, Way, bool>> {};

TEST_P(FailedEntry, LeavesNothingBehind)
{
    const Cause& cause = std::get<0>(GetParam());
    const Way way = std::get<1>(GetParam());
    const bool existing = std::get<2>(GetParam());
    QTemporaryDir root;
    const QString dir = root.path() + "/out";
    const QString archive = root.path() + "/a.zip";
    testsupport::writeFile(archive, cause.bytes);
    QDir().mkpath(dir);
    if (existing)
        testsupport::writeFile(dir + "/e.txt", Old);

    bool failed = false;
    QString message;
    // Loading is inside the try as well, so an archive refused at that point counts as a failure
    // too.
    try {
        JOVZipFile z = createZipFileSPtr(cause.loadPassword);
        z.loadFromFile(archive);
        switch (way) {
        case Way::ExtractFiles:
            z.extractFiles(dir, QString());
            break;
        case Way::ExtractFilesContinuing: {
            QList<JOVException> failures;
            // Failures come back in the list instead of as an exception, so the flag is set here,
            // and only for exactly one failure.
            EXPECT_EQ(z.extractFilesContinuing(dir, QString(), &failures), 0);
            failed = failures.size() == 1;
            if (failed)
                message = failures.first().message;
            break;
        }
        case Way::ExtractZipFiles: {
            JOVException error;
            // This call opens the archive by its path, so neither z nor loadPassword reaches it; 0
            // means failure.
            failed = extractZipFiles(archive, dir, QString(), &error) == 0;
            message = error.message;
            break;
        }
        case Way::EntrySaveToFile:
            z.items(0).saveToFile(dir + "/e.txt");
            break;
        case Way::EntryDecompressToFile:
            z.items(0).decompressToFile(dir + "/e.txt");
            break;
        }
    } catch (const JOVException& e) {
        failed = true;
        message = e.message;
    }
    EXPECT_TRUE(failed) << "the extraction succeeded";
    if (way == Way::ExtractFilesContinuing) // each failure of the list names its entry
        EXPECT_TRUE(message.contains(QLatin1String("e.txt"))) << message.toStdString();
    // The whole folder is compared, so a leftover under another name fails the test too. The old
    // file must match in content, written as hex.
    const QStringList expected = existing ? QStringList{QStringLiteral("f e.txt: ") + QString::fromLatin1(Old.toHex())}
                                          : QStringList();
    EXPECT_EQ(snapshot(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedEntry,
    ::testing::Combine(::testing::ValuesIn(Causes),
                       ::testing::Values(Way::ExtractFiles, Way::ExtractFilesContinuing, Way::ExtractZipFiles,
                                         Way::EntrySaveToFile, Way::EntryDecompressToFile),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Cause, Way, bool>>& i) {
        // Gives names such as Crc_extractFiles_OverAFile; test names must be unique and hold only
        // letters, digits and underscores.
        return std::string(std::get<0>(i.param).name) + "_" + WayNames[int(std::get<1>(i.param))] +
               (std::get<2>(i.param) ? "_OverAFile" : "_NoFile");
    });

} // namespace

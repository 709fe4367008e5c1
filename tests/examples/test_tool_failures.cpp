// The jovzip tool where things go wrong around it: password files that never end, output that
// cannot be written, archives that are pipes or devices, damaged entries among good ones,
// archives cut short.
#include "lebytes.h"
#include "testsupport.h"
#include "toolprocess.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// Long enough for a regression to be a failure, not a stuck suite.
constexpr int GuardMs = 30000;

struct Content {
    const char* name;
    QByteArray bytes;
};

// Up to five entries a.txt, b.txt, ... of incompressible content.
QList<Content> sampleEntries(int count)
{
    static const char* const names[] = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
    QList<Content> entries;
    // Sizes grow by 100 per entry, so no two entries are alike: a count of 3 gives 3000, 3100 and
    // 3200 bytes. A count above 5 is cut to 5.
    for (int i = 0; i < count && i < 5; ++i)
        entries.append({names[i], testsupport::makeBytes(3000 + 100 * i, "random", static_cast<quint32>(i + 1))});
    return entries;
}

// An archive written by the library, entries in the order given.
void writeArchive(const QString& path, const QList<Content>& entries, const QString& password = QString())
{
    JOVZipFile archive = createZipFileSPtr(password);
    for (const Content& e : entries) {
        QByteArray bytes = e.bytes;
        archive.addFromBuffer(QLatin1String(e.name), bytes.data(), bytes.size());
    }
    archive.saveToFile(path);
}

// Offsets of the local headers, in order.
QList<int> localHeaders(const QByteArray& zip)
{
    QList<int> offsets;
    // Goes by the four signature bytes alone, so it is right only while no entry's content holds
    // them. The next search starts just after the match, at + 4. Input without a header gives an
    // empty list.
    for (int at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4))
        offsets.append(at);
    return offsets;
}

// Flips one byte in the middle of the stored data of the entry with that index.
void damageEntry(QByteArray* zip, int index)
{
    const int header = localHeaders(*zip).at(index);
    const int data = header + 30 + lebytes::u16(*zip, header + 26) + lebytes::u16(*zip, header + 28);
    (*zip)[data + 100] = static_cast<char>((*zip)[data + 100] ^ 0x55);
}

class ToolFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool = QStringLiteral(JOVZIP_TOOL_PATH);
        if (!QFileInfo(tool).isExecutable())
            GTEST_SKIP() << "the jovzip tool is not built";
    }

    ProcessResult run(const QStringList& args, const QString& stdoutFile = QString())
    {
        // An empty stdoutFile leaves the output in the result, a name sends it to that file. A run
        // that exceeds GuardMs comes back with timedOut set, which tests that risk a hang check
        // before the exit code.
        ProcessOptions options;
        options.standardOutputFile = stdoutFile;
        options.timeoutMs = GuardMs;
        return testsupport::runProcess(tool, args, options);
    }

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    QTemporaryDir dir;
    QString tool;
};

TEST_F(ToolFailures, PasswordFileIsReadBoundedToItsFirstLine)
{
    const QString archive = path("secret.zip");
    writeArchive(archive, sampleEntries(2), QStringLiteral("secret"));
    struct Row {
        const char* name;
        QByteArray content;    // written to a file of the row's own
        const char* givenPath; // or this path as it is
        int exitCode;
        const char* error;
    };
    // An empty error matches any message, so the rows that succeed test the exit code only. In the
    // row with the empty first line, the second line holds the right password: a reader that
    // skipped blank lines would open the archive and fail the row.
    const Row rows[] = {
        {"first line without a newline", "secret", nullptr, 0, ""},
        {"CRLF line end, later lines ignored", "secret\r\nother\n", nullptr, 0, ""},
        {"/dev/zero: a first line that never ends", "", "/dev/zero", 1, "longer than 4096 bytes"},
        {"a first line of 1 MiB", QByteArray(1 << 20, 'a') + "\n", nullptr, 1, "longer than 4096 bytes"},
        {"empty first line", "\nsecret\n", nullptr, 1, "is empty"},
        {"missing file", "", "missing-password-file", 1, "cannot read the password file"},
    };
    // Shared by password files and output directories, so no name comes twice: the first row uses
    // pw-1 and out-2, the second pw-3 and out-4.
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Three cases: a row's own content goes to a new numbered file, an absolute path is used
        // as it is, and a relative one is placed in the temporary directory, where nothing creates
        // it.
        QString file = r.givenPath ? QString::fromLatin1(r.givenPath) : dir.filePath(QStringLiteral("pw-%1").arg(++n));
        if (!r.givenPath)
            testsupport::writeFile(file, r.content);
        else if (!file.startsWith(QLatin1Char('/')))
            file = dir.filePath(file);
        for (const QString& command : {QStringLiteral("test"), QStringLiteral("extract")}) {
            SCOPED_TRACE(command.toStdString());
            QStringList args{command, archive};
            if (command == QLatin1String("extract"))
                args << dir.filePath(QStringLiteral("out-%1").arg(++n));
            const ProcessResult result = run(args << QStringLiteral("--password-file") << file);
            ASSERT_FALSE(result.timedOut);
            EXPECT_EQ(result.exitCode, r.exitCode) << result.err.toStdString();
            EXPECT_TRUE(result.err.contains(r.error)) << result.err.toStdString();
        }
    }

    // create reads it before writing anything.
    const QString created = path("created.zip");
    const ProcessResult result = run({"create", created, dir.path(), "--password-file", "/dev/zero"});
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(created));
}

TEST_F(ToolFailures, OutputThatCannotBeWrittenIsAFailure)
{
    // Every write to /dev/full fails with ENOSPC, the "No space left on device" expected below.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString small = path("small.zip");
    writeArchive(small, sampleEntries(3));
    // A listing far beyond one stdio buffer: the writes fail while it is still being made.
    const QString large = path("large.zip");
    {
        JOVZipFile archive = createZipFileSPtr(QString());
        // The 400 names alone come to 15,890 characters: 10 of 38, 90 of 39 and 300 of 40.
        for (int i = 0; i < 400; ++i) {
            QByteArray bytes = QByteArray::number(i);
            archive.addFromBuffer(QStringLiteral("directory/with/a/long/name/entry-%1.txt").arg(i), bytes.data(), bytes.size());
        }
        archive.saveToFile(large);
    }
    struct Row {
        const char* name;
        QStringList args;
    };
    // The order counts: create reads the out directory that the extract row has filled. Each row
    // runs twice, so extract and create also meet their own earlier results on the second run.
    const Row rows[] = {
        {"list", {"list", small}},
        {"list, long", {"list", large}},
        {"test", {"test", small}},
        {"extract", {"extract", small, path("out")}},
        {"create", {"create", path("new.zip"), path("out")}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString plain = path("stdout.txt");
        ProcessResult result = run(r.args, plain);
        EXPECT_EQ(result.exitCode, 0) << "to a file: " << result.err.toStdString();
        // A command that prints nothing would have nothing to lose on /dev/full, so the run to a
        // plain file first proves that it prints.
        EXPECT_GT(QFileInfo(plain).size(), 0);
        result = run(r.args, QStringLiteral("/dev/full"));
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains("cannot write to standard output: No space left on device")) << result.err.toStdString();
    }
}

TEST_F(ToolFailures, ArchiveThatIsNotARegularFileIsRefused)
{
    const QString archive = path("real.zip");
    writeArchive(archive, sampleEntries(2));
    const QString fifo = path("fifo.zip");
    // A blocking open of a FIFO for reading waits until a writer comes, and none does here; a tool
    // that opened it that way would hang until GuardMs.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = path("link.zip");
    ASSERT_TRUE(QFile::link(archive, link));
    struct Row {
        const char* name;
        QString archive;
        int exitCode;
        const char* error;
    };
    const Row rows[] = {
        {"named pipe with no writer", fifo, 1, "is a named pipe (FIFO), not an archive file"},
        {"directory", dir.path(), 1, "is a directory, not an archive file"},
        {"character device", QStringLiteral("/dev/null"), 1, "is a device, not an archive file"},
        {"missing", path("missing.zip"), 1, "No such file or directory"},
        {"symbolic link to an archive", link, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QStringList commands[] = {{"list", r.archive}, {"test", r.archive}, {"extract", r.archive, path("out")}};
        for (const QStringList& args : commands) {
            SCOPED_TRACE(args.first().toStdString());
            const ProcessResult result = run(args);
            // ASSERT ends the test at the first hang; otherwise three commands could each wait the
            // full 30 seconds.
            ASSERT_FALSE(result.timedOut) << "waited on the archive";
            EXPECT_EQ(result.exitCode, r.exitCode) << result.err.toStdString();
            EXPECT_TRUE(result.err.contains(r.error)) << result.err.toStdString();
            if (r.exitCode)
                EXPECT_TRUE(result.err.contains(r.archive.toUtf8())) << result.err.toStdString();
        }
    }
}

// Entries b.txt and d.txt damaged, a, c and e intact: every entry is tried, both failures are
// named, the exit status is 1.
TEST_F(ToolFailures, DamagedEntriesDoNotStopTheOthers)
{
    const QList<Content> entries = sampleEntries(5);
    const QString archive = path("damaged.zip");
    writeArchive(archive, entries);
    QByteArray zip = testsupport::readFile(archive);
    damageEntry(&zip, 1);
    damageEntry(&zip, 3);
    testsupport::writeFile(archive, zip);

    ProcessResult result = run({"test", archive});
    EXPECT_EQ(result.exitCode, 1);
    for (const char* name : {"b.txt", "d.txt"})
        EXPECT_TRUE(result.err.contains(name)) << result.err.toStdString();
    for (const char* name : {"a.txt", "c.txt", "e.txt"})
        EXPECT_FALSE(result.err.contains(name)) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("2 of 5 entries failed")) << result.err.toStdString();

    const QString out = path("out");
    result = run({"extract", archive, out});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("b.txt")) << result.err.toStdString();
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/a.txt")), entries[0].bytes);
    // c.txt and e.txt come after a damaged entry, so they are there only if extract went on past
    // each failure.
    for (int i : {0, 2, 4})
        EXPECT_EQ(testsupport::readFile(out + QLatin1Char('/') + QLatin1String(entries[i].name)), entries[i].bytes);
    for (int i : {1, 3}) // a failed entry leaves nothing behind
        EXPECT_FALSE(QFileInfo::exists(out + QLatin1Char('/') + QLatin1String(entries[i].name))) << entries[i].name;
    EXPECT_TRUE(result.err.contains("d.txt")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("2 entries failed, 3 extracted")) << result.err.toStdString();
}

// Cut where the third entry's local header began, as a download that stopped there.
TEST_F(ToolFailures, SalvageRecoversAnArchiveCutAtAnEntryBoundary)
{
    const QList<Content> entries = sampleEntries(3);
    const QString whole = path("whole.zip");
    writeArchive(whole, entries);
    const QByteArray zip = testsupport::readFile(whole);
    const QString cut = path("cut.zip");
    // at(2) is the offset of the third header and left() keeps the bytes before it: a.txt and
    // b.txt stay whole, while c.txt and the central directory, which a ZIP keeps at its end, are
    // gone.
    testsupport::writeFile(cut, zip.left(localHeaders(zip).at(2)));

    // The recovery notice goes to standard error, the listing itself to standard output, and a
    // successful salvage counts as exit code 0.
    ProcessResult result = run({"list", cut, "--salvage"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("recovered 2 entries")) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("a.txt") && result.out.contains("b.txt")) << result.out.toStdString();
    EXPECT_FALSE(result.out.contains("c.txt")) << result.out.toStdString();

    result = run({"test", cut, "--salvage"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("recovered 2 entries")) << result.err.toStdString();

    const QString out = path("out");
    result = run({"extract", cut, out, "--salvage"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("recovered 2 entries")) << result.err.toStdString();
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/a.txt")), entries[0].bytes);
    EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/b.txt")), entries[1].bytes);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/c.txt")));

    // out exists and is a valid source, so code 2 is due to --salvage, which create does not take.
    EXPECT_EQ(run({"create", path("x.zip"), out, "--salvage"}).exitCode, 2);

    // Without --salvage the cut archive is an error that points to it.
    result = run({"list", cut});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains("--salvage")) << result.err.toStdString();
    // Without the switch test and extract must fail too, not quietly process the two whole
    // entries.
    for (const QStringList& args : {QStringList{"test", cut}, QStringList{"extract", cut, path("out2")}})
        EXPECT_EQ(run(args).exitCode, 1) << args.first().toStdString();
}

} // namespace

namespace {

// A record field of the one entry of zip, in its local header and its central record alike, so
// that the two agree and the content is what disagrees.
void patchRecords(QByteArray* zip, int localAt, int centralAt, quint32 value)
{
    const int central = zip->indexOf("PK\x01\x02");
    ASSERT_GT(central, 0);
    zip->replace(localAt, 4, lebytes::le(value, 4));
    zip->replace(central + centralAt, 4, lebytes::le(value, 4));
}

} // namespace

// Content that fails its check is said by its cause, and under the traditional cipher with the
// word that a wrong password may be behind it (its header checks one byte: one wrong password
// in 256 gets past it).
TEST_F(ToolFailures, DamageSaidByItsCause)
{
    const QByteArray content = testsupport::makeBytes(4000, "text");
    enum class Damage { Crc, Size, Deflate, WrongPasswordPassingTheCheck };
    struct Row {
        const char* name;
        Damage damage;
        bool zipCrypto;
        const char* says;
    };
    const Row rows[] = {
        {"CRC-32", Damage::Crc, false, "a.txt is damaged: its content does not match its CRC-32"},
        {"CRC-32, zipcrypto", Damage::Crc, true,
         "a.txt is damaged: its content does not match its CRC-32 (or a wrong password: one in 256 passes the traditional "
         "cipher's check)"},
        {"size", Damage::Size, false, "a.txt is damaged: its content is 4000 bytes, its records give 4010"},
        {"deflate data", Damage::Deflate, false, "a.txt is damaged: its stored data cannot be decoded: "},
        {"a wrong password past the check", Damage::WrongPasswordPassingTheCheck, true,
         "(or a wrong password: one in 256 passes the traditional cipher's check)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString archive = path("damage.zip");
        {
            JOVZipFile zip = createZipFileSPtr(r.zipCrypto ? QStringLiteral("right") : QString());
            zip.setEncryption(zeTraditional);
            QByteArray bytes = content;
            zip.addFromBuffer(QStringLiteral("a.txt"), bytes.data(), bytes.size());
            zip.saveToFile(archive);
        }
        QByteArray zip = testsupport::readFile(archive);
        QString password = QStringLiteral("right");
        switch (r.damage) {
        case Damage::Crc: // the low byte: the traditional header checks the high one
            patchRecords(&zip, 14, 16, lebytes::u32(zip, 14) ^ 0x01);
            break;
        case Damage::Size:
            patchRecords(&zip, 22, 24, lebytes::u32(zip, 22) + 10);
            break;
        case Damage::Deflate: // a block of the reserved type 3 first
            zip[30 + lebytes::u16(zip, 26) + lebytes::u16(zip, 28)] = static_cast<char>(0x07);
            break;
        case Damage::WrongPasswordPassingTheCheck: {
            JOVZipFile loaded = loadZipFileSPtr(archive, QString());
            for (int i = 0; i < 10000 && password == QLatin1String("right"); ++i) {
                const QString candidate = QStringLiteral("wrong%1").arg(i);
                loaded.setPassword(candidate);
                QByteArray out;
                try {
                    loaded.extractToString(QStringLiteral("a.txt"), &out);
                } catch (const JOVException& e) {
                    if (e.kind != JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD)
                        password = candidate;
                }
            }
            ASSERT_NE(password, QStringLiteral("right")) << "no wrong password got past the check";
            break;
        }
        }
        testsupport::writeFile(archive, zip);
        const QString passwordFile = path("pw");
        testsupport::writeFile(passwordFile, password.toUtf8());
        const QStringList commands[] = {{"test", archive}, {"extract", archive, path("out")}, {"extract", "-p", archive}};
        for (QStringList args : commands) {
            SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
            if (r.zipCrypto)
                args << QStringLiteral("--password-file") << passwordFile;
            const ProcessResult result = run(args, path("stdout"));
            EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
            EXPECT_TRUE(result.err.contains(r.says)) << result.err.toStdString();
            if (!r.zipCrypto)
                EXPECT_FALSE(result.err.contains("password")) << result.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path("out/a.txt")));
        }
    }
}

// An xz entry whose dictionary is larger than the library lets a decoder have: refused before
// anything is decoded, and said with the memory it asks for.
TEST_F(ToolFailures, MemoryAnEntryAsksForIsSaid)
{
    const QString py = testsupport::python();
    if (py.isEmpty())
        GTEST_SKIP() << "python3 not installed (it writes the xz stream)";
    const QString archive = path("xz.zip");
    const auto made = testsupport::runTool(py, {QStringLiteral("-c"), QStringLiteral(R"PY(
import lzma, struct, sys, zipfile, zlib
content = b"hello xz " * 1000
data = lzma.compress(content, format=lzma.FORMAT_XZ, filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1536 << 20}])
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED)
z.writestr("big-window.txt", data)
z.close()
b = bytearray(open(sys.argv[1], "rb").read())
c = b.find(b"PK\x01\x02")
for method, crc, size in ((8, 14, 22), (c + 10, c + 16, c + 24)):  # method 95, the content's CRC-32 and size
    struct.pack_into("<H", b, method, 95)
    struct.pack_into("<I", b, crc, zlib.crc32(content))
    struct.pack_into("<I", b, size, len(content))
open(sys.argv[1], "wb").write(b)
)PY"), archive});
    ASSERT_EQ(made.exitCode, 0) << testsupport::describe(made);
    for (const QStringList& args : {QStringList{"test", archive}, QStringList{"extract", archive, path("out")}}) {
        SCOPED_TRACE(args.first().toStdString());
        const ProcessResult result = run(args);
        EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("not enough memory for big-window.txt: it needs 1.50 GiB")) << result.err.toStdString();
    }
}

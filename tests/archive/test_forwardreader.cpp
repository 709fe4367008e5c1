// The forward reader: archives of Info-ZIP (to a file and to a pipe), 7-Zip, Python, bsdtar,
// Java's ZipOutputStream and JOVZip (to a file and a pipe, each cipher) read from a device that
// cannot seek, and compared with what the indexed reader gives; central records that disagree
// with what was read, and the entries that cannot be read forward.
#include "api/JOVZipInternal.h"
#include "peerreaders.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstring>

using namespace peerreaders;

namespace {

// Bytes handed out one read at a time, never sought: a pipe as the reader sees it.
class SequentialSource : public QIODevice {
public:
    // piece caps what one call to readData hands over, so records and content are split at places
    // that have nothing to do with the ZIP layout. The extraction pass gives 65536 instead of the
    // default, so the same archive is also met in larger pieces.
    explicit SequentialSource(const QByteArray& bytes, qint64 piece = 7777) : m_bytes(bytes), m_piece(piece)
    {
        // Opened here because QIODevice refuses to read from a closed device, and the tests hand
        // the source straight to the reader.
        open(QIODevice::ReadOnly);
    }
    // Being sequential makes QIODevice refuse seek() and keep pos() at 0, which is why the read
    // position is kept in m_at.
    bool isSequential() const override { return true; }
    // The base class adds the bytes it has already taken into its own buffer but not yet given to
    // the caller. Without them, atEnd() and the count would leave out data that is still to be
    // read.
    qint64 bytesAvailable() const override { return m_bytes.size() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // The smallest of the request, the piece and what is left. With 10000 bytes, a piece of
        // 7777 and requests of 16384, the calls give 7777, then 2223, then 0 once m_at has reached
        // the end.
        const qint64 n = qMin(qMin(max, m_piece), qint64(m_bytes.size() - m_at));
        memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += int(n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_piece;
    int m_at = 0;
};

// A sink that cannot seek (the writer's pipe).
class SequentialSink : public QIODevice {
public:
    SequentialSink() { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    // Public so that makeArchive can take the finished archive out once the writer is done.
    QByteArray bytes;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length)
    {
        // Takes the whole block and reports its full length, so the writer under test meets no
        // short write.
        bytes.append(data, int(length));
        return length;
    }
};

// The JOVZipPipe makers share one branch in makeArchive: the first has no password, the ZipCrypto
// one sets a password and leaves the cipher at the writer's default, and the Aes one also calls
// setEncryption.
enum class Maker { InfoZip, InfoZipPipe, SevenZip, Python, Bsdtar, Java, JOVZipFile, JOVZipPipe, JOVZipPipeZipCrypto, JOVZipPipeAes };
struct ForwardRow {
    const char* name;
    Maker maker;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const ForwardRow& row, std::ostream* os) { *os << row.name; }

const QString Password = QStringLiteral("secret");

// Makes dir itself as well as its sub folder. The sizes matter beyond this function: 70000 and 3
// << 20 = 3145728 are spelled out in the list that EachEntryInTurnToTheCaller expects, so change
// them together.
void makeFiles(const QString& dir)
{
    QDir().mkpath(dir + QStringLiteral("/sub"));
    testsupport::writeFile(dir + QStringLiteral("/a.txt"), testsupport::makeBytes(70000, "text", 1));
    testsupport::writeFile(dir + QStringLiteral("/sub/b.bin"), testsupport::makeBytes(3 << 20, "mixed", 2));
    testsupport::writeFile(dir + QStringLiteral("/sub/empty"), QByteArray());
}

// The archive of the row's maker over dir's files, or empty when the tool is missing.
QByteArray makeArchive(Maker maker, const QString& dir)
{
    // Placed beside dir, not in it, so the archive is not among the files being packed. The path
    // goes through dir, which must therefore exist already; makeFiles sees to that.
    const QString out = dir + QStringLiteral("/../made.zip");
    // Relative names, resolved because each tool runs with dir as its working folder; they become
    // the entry names. The JOVZip writer adds them in this order, and the entry-by-entry test
    // expects the same order.
    const QStringList files{QStringLiteral("a.txt"), QStringLiteral("sub/b.bin"), QStringLiteral("sub/empty")};
    testsupport::ToolResult r;
    switch (maker) {
    case Maker::InfoZip:
    case Maker::InfoZipPipe: {
        const QString zip = testsupport::findTool(QStringLiteral("zip"));
        if (zip.isEmpty())
            return {};
        if (maker == Maker::InfoZipPipe) {
            // With "-" as the archive name, zip writes the archive to standard output, which is a
            // pipe here, so it cannot go back to fill in a local header.
            r = testsupport::runTool(zip, QStringList{QStringLiteral("-q"), QStringLiteral("-")} + files, dir);
            return r.exitCode == 0 ? r.out : QByteArray();
        }
        // zip updates an archive that already exists, so a leftover file would add its own entries
        // to the result.
        QFile::remove(out);
        r = testsupport::runTool(zip, QStringList{QStringLiteral("-q"), out} + files, dir);
        return r.exitCode == 0 ? testsupport::readFile(out) : QByteArray();
    }
    case Maker::SevenZip: {
        const QString seven = testsupport::findTool(QStringLiteral("7zz"));
        if (seven.isEmpty())
            return {};
        // As with zip, the "a" command adds to an existing archive, so the old one has to go
        // first.
        QFile::remove(out);
        r = testsupport::runTool(seven, QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), out} + files, dir);
        return r.exitCode == 0 ? testsupport::readFile(out) : QByteArray();
    }
    case Maker::Python: {
        const QString py = testsupport::python();
        if (py.isEmpty())
            return {};
        // Written to an unseekable stream: data descriptors, as Python streams them.
        r = testsupport::runTool(
            py, {QStringLiteral("-c"),
                 QStringLiteral("import zipfile,sys\nclass W:\n def __init__(s,f): s.f=f\n def write(s,b): return s.f.write(b)\n"
                                " def flush(s): s.f.flush()\nwith zipfile.ZipFile(W(sys.stdout.buffer),'w',zipfile.ZIP_DEFLATED) as z:\n"
                                " [z.write(n) for n in sys.argv[1:]]"),
                 files[0], files[1], files[2]},
            dir);
        return r.exitCode == 0 ? r.out : QByteArray();
    }
    case Maker::Bsdtar: {
        const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
        if (bsdtar.isEmpty())
            return {};
        // "-cf -" creates the archive on standard output, and the format is named outright because
        // there is no file name to tell it from.
        r = testsupport::runTool(bsdtar, QStringList{QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"),
                                                     QStringLiteral("-")} + files, dir);
        return r.exitCode == 0 ? r.out : QByteArray();
    }
    case Maker::Java: {
        const QString javac = testsupport::findTool(QStringLiteral("javac"));
        const QString java = testsupport::findTool(QStringLiteral("java"));
        if (javac.isEmpty() || java.isEmpty())
            return {};
        testsupport::writeFile(dir + QStringLiteral("/../ZipMake.java"),
                               "import java.util.zip.*; import java.io.*; import java.nio.file.*;\n"
                               "public class ZipMake { public static void main(String[] a) throws Exception {\n"
                               "  ZipOutputStream z = new ZipOutputStream(new BufferedOutputStream(System.out));\n"
                               "  for (String n : a) { z.putNextEntry(new ZipEntry(n)); z.write(Files.readAllBytes(Paths.get(n))); z.closeEntry(); }\n"
                               "  z.close(); } }\n");
        // Compiled with the parent folder as working folder, so ZipMake.class lands where the -cp
        // argument of the next call looks for it. That call runs in dir instead, so the program
        // can open the relative names.
        if (testsupport::runTool(javac, {QStringLiteral("ZipMake.java")}, dir + QStringLiteral("/..")).exitCode != 0)
            return {};
        r = testsupport::runTool(java, QStringList{QStringLiteral("-cp"), dir + QStringLiteral("/.."), QStringLiteral("ZipMake")} + files, dir);
        return r.exitCode == 0 ? r.out : QByteArray();
    }
    case Maker::JOVZipFile: {
        QFile::remove(out);
        JOVZipArchiveWriter writer(out);
        for (const QString& f : files)
            writer.addFromFile(f, dir + QLatin1Char('/') + f);
        // The file is read back while the writer is still in scope, so the archive must be
        // complete after finish() and cannot wait for the destructor.
        writer.finish();
        return testsupport::readFile(out);
    }
    case Maker::JOVZipPipe:
    case Maker::JOVZipPipeZipCrypto:
    case Maker::JOVZipPipeAes: {
        SequentialSink pipe;
        // A null password leaves the archive unencrypted; the other two makers share the one that
        // the test later gives to both readers.
        JOVZipArchiveWriter writer(&pipe, maker == Maker::JOVZipPipe ? QString() : Password);
        // Chosen before the first entry is added, so that it holds for all four entries of this
        // archive.
        if (maker == Maker::JOVZipPipeAes)
            writer.setEncryption(zeAes256);
        for (const QString& f : files)
            writer.addFromFile(f, dir + QLatin1Char('/') + f);
        // Content of unknown length too: streamed with a descriptor.
        std::unique_ptr<JOVZipArchiveEntryStream> s(writer.openEntry(QStringLiteral("streamed.txt")));
        s->write(testsupport::makeBytes(3 << 20, "text", 3));
        // The entry is closed before finish(), because its data and descriptor have to precede the
        // central directory. This extra entry gives the JOVZipPipe archives four entries where the
        // other makers have three.
        s->close();
        writer.finish();
        return pipe.bytes;
    }
    }
    return {};
}

class ForwardTable : public ::testing::TestWithParam<ForwardRow> {};

TEST_P(ForwardTable, ReadForwardAsTheIndexedReaderReadsIt)
{
    QTemporaryDir dir;
    // One level below the temporary folder, so that what makeArchive writes to "/.." still lands
    // inside it and is removed with it.
    const QString files = dir.filePath(QStringLiteral("files"));
    makeFiles(files);
    const QByteArray archive = makeArchive(GetParam().maker, files);
    if (archive.isEmpty())
        GTEST_SKIP() << "the tool that makes this archive is missing";
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    // The indexed reader needs a file it can seek in, so the same bytes are saved for it while the
    // forward reader gets them from memory.
    testsupport::writeFile(path, archive);
    const bool aes = GetParam().maker == Maker::JOVZipPipeAes;
    const QString password = GetParam().maker == Maker::JOVZipPipeZipCrypto || aes ? Password : QString();

    // The indexed reader's view.
    JOVZipFile indexed = loadZipFileSPtr(path, password);
    QList<JOVException> indexedFailures;
    const int indexedPassed = indexed.testEntries(&indexedFailures);
    // The indexed reader is the yardstick: if it fails on the archive, comparing the forward
    // reader with it proves nothing, so the test stops here.
    ASSERT_TRUE(indexedFailures.isEmpty());

    // Tested forward: the same entries check out, nothing fails, the directory agrees.
    {
        SequentialSource source(archive);
        // Each pass needs a fresh source and reader, since a sequential source cannot be rewound
        // once it has been read.
        JOVZipStreamReader reader(&source, password);
        QList<JOVException> failures;
        EXPECT_EQ(reader.testEntries(&failures), indexedPassed);
        for (const JOVException& e : failures)
            ADD_FAILURE() << e.message.toStdString();
    }
    // Extracted forward: the same files as the indexed reader extracts.
    const QString forward = dir.filePath(QStringLiteral("forward"));
    const QString byIndex = dir.filePath(QStringLiteral("byindex"));
    {
        SequentialSource source(archive, 65536);
        JOVZipStreamReader reader(&source, password);
        QList<JOVException> failures;
        reader.extractFiles(forward, QString(), &failures);
        for (const JOVException& e : failures)
            ADD_FAILURE() << e.message.toStdString();
    }
    indexed.extractFiles(byIndex, QString());
    QStringList a;
    QStringList b;
    for (QDirIterator it(forward, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString p = it.next();
        // One line per file: its relative path, up to 40 base64 characters, which stand for its
        // first 30 bytes, and its size. a.txt gives a line ending in 70000, and the empty file
        // gives "sub/empty 0".
        a << QDir(forward).relativeFilePath(p) + QLatin1Char(' ') + QString::fromLatin1(testsupport::readFile(p).toBase64().left(40)) +
                 QString::number(QFileInfo(p).size());
    }
    for (QDirIterator it(byIndex, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString p = it.next();
        b << QDir(byIndex).relativeFilePath(p) + QLatin1Char(' ') + QString::fromLatin1(testsupport::readFile(p).toBase64().left(40)) +
                 QString::number(QFileInfo(p).size());
    }
    // QDirIterator promises no order, so both lists are sorted before they are compared.
    a.sort();
    b.sort();
    EXPECT_EQ(a, b);
    // Two empty lists would also be equal; this makes sure that the three files of makeFiles, at
    // least, were extracted.
    EXPECT_GE(a.size(), 3);
}

// The row names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forward, ForwardTable,
    ::testing::Values(ForwardRow{"infozip", Maker::InfoZip}, ForwardRow{"infozip_pipe", Maker::InfoZipPipe},
                      ForwardRow{"sevenzip", Maker::SevenZip}, ForwardRow{"python_stream", Maker::Python},
                      ForwardRow{"bsdtar_stream", Maker::Bsdtar}, ForwardRow{"java_zipoutputstream", Maker::Java},
                      ForwardRow{"jovzip_file", Maker::JOVZipFile}, ForwardRow{"jovzip_pipe", Maker::JOVZipPipe},
                      ForwardRow{"jovzip_pipe_zipcrypto", Maker::JOVZipPipeZipCrypto},
                      ForwardRow{"jovzip_pipe_aes", Maker::JOVZipPipeAes}),
    [](const ::testing::TestParamInfo<ForwardRow>& info) { return std::string(info.param.name); });

// Builds a small archive in memory for tests that then alter its bytes. Both entries are short and
// no password is set, so headers can be found by their signatures.
QByteArray twoEntries(bool secondStored)
{
    JOVZipFile z = createZipFileSPtr(QString());
    JOVZipFileEntry a = z.add(QStringLiteral("a.txt"));
    a->setData(QByteArray("first entry's content, first entry's content"));
    JOVZipFileEntry b = z.add(QStringLiteral("b.txt"));
    // Method 0 is stored in the ZIP format. It is set before setData, so it is in place when the
    // content arrives.
    if (secondStored)
        jovzip::setEntryMethod(b, 0);
    b->setData(QByteArray("second entry's content, second entry's content"));
    return testsupport::savedBytes(z);
}

// Keeps order and repeats, so comparing with a one-element list also checks that nothing else was
// reported.
QList<int> kindsOf(const QList<JOVException>& failures)
{
    QList<int> kinds;
    for (const JOVException& e : failures)
        kinds << e.kind;
    return kinds;
}

// Entry by entry: the caller sees each entry's facts and reads its content (or not) as it
// streams by; content not read is passed over, and a handle kept after the call has none.
TEST(ForwardReader, EachEntryInTurnToTheCaller)
{
    QTemporaryDir dir;
    const QString files = dir.filePath(QStringLiteral("files"));
    makeFiles(files);
    const QByteArray archive = makeArchive(Maker::JOVZipPipe, files);
    SequentialSource source(archive);
    JOVZipStreamReader reader(&source);
    QList<JOVException> failures;
    QStringList seen;
    JOVZipFileEntry kept;
    const int counted = reader.forEachEntry(
        [&](JOVZipFileEntry& entry) {
            // The size is read before any content. streamed.txt was written with no length given
            // beforehand, yet its 3145728 bytes must be known by the time the callback runs.
            seen << entry.name() + QLatin1Char(' ') + QString::number(entry.uncompressedSize64());
            if (entry.name() == QLatin1String("a.txt")) {
                // Copies the handle out of the callback, to be tried again after forEachEntry has
                // returned and the stream has moved on.
                kept = entry;
                return false; // its content passed over
            }
            QBuffer content;
            content.open(QIODevice::WriteOnly);
            entry.saveToStream(&content);
            EXPECT_EQ(content.data().size(), entry.uncompressedSize64()) << entry.name().toStdString();
            return true;
        },
        &failures);
    EXPECT_TRUE(failures.isEmpty());
    // Four entries are seen but three are counted: a.txt returned false.
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a.txt 70000"), QStringLiteral("sub/b.bin 3145728"),
                                 QStringLiteral("sub/empty 0"), QStringLiteral("streamed.txt 3145728")}));
    // Any exception kind will do here; what matters is that the late read raises instead of
    // quietly giving empty content.
    EXPECT_NE(testsupport::kindOf([&] {
                  QBuffer late;
                  late.open(QIODevice::WriteOnly);
                  kept.saveToStream(&late);
              }),
              testsupport::NothingRaised);
}

// A central record that does not say what was read is reported, as the indexed reader reports it.
TEST(ForwardReader, ACentralRecordThatDisagreesIsReported)
{
    QByteArray bytes = twoEntries(false);
    // The inner search finds the first central header, the + 4 steps past its signature, and the
    // outer search finds the second, which belongs to b.txt.
    const int second = bytes.indexOf(QByteArray("PK\x01\x02", 4), bytes.indexOf(QByteArray("PK\x01\x02", 4)) + 4);
    ASSERT_GT(second, 0);
    // The CRC-32 starts at offset 16 of a central header. XOR with a nonzero value changes the
    // byte whatever it was, and the local header keeps the right checksum, so both entries still
    // pass and just the records disagree.
    bytes[second + 16] = char(bytes[second + 16] ^ 0x55); // its CRC-32
    SequentialSource source(bytes);
    JOVZipStreamReader reader(&source);
    QList<JOVException> failures;
    EXPECT_EQ(reader.testEntries(&failures), 2);
    EXPECT_EQ(kindsOf(failures), QList<int>{JOVZIP_ERROR_RECORDS_DISAGREE});
    // Stops the test before failures[0] is touched if the list is empty, since the check above
    // lets it go on.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].message.contains(QStringLiteral("b.txt"))) << failures[0].message.toStdString();
}

// Stored data with a descriptor and no sizes says nowhere where it ends: that entry fails, and
// the walk with it; what came before stands.
TEST(ForwardReader, StoredDataWithoutSizesCannotBeReadForward)
{
    QByteArray bytes = twoEntries(true);
    // The first local header is at offset 0, so searching from 4 skips its signature and finds the
    // header of b.txt.
    const int second = bytes.indexOf(QByteArray("PK\x03\x04", 4), 4);
    ASSERT_GT(second, 0);
    // The flags of a local header start at offset 6. Bit 3 says that the CRC-32 and sizes follow
    // the data in a descriptor.
    bytes[second + 6] = char(bytes[second + 6] | 0x08); // flag bit 3
    // Offsets 14 to 25 hold three four-byte fields: CRC-32 at 14, compressed size at 18 and
    // uncompressed size at 22. The loop stops before 26, where the name length starts, so the name
    // can still be read.
    for (int k = 14; k < 26; ++k)
        bytes[second + k] = 0; // no CRC-32, no sizes
    SequentialSource source(bytes);
    JOVZipStreamReader reader(&source);
    QList<JOVException> failures;
    // a.txt, which was read before the altered header, is the one entry that counts.
    EXPECT_EQ(reader.testEntries(&failures), 1);
    EXPECT_EQ(kindsOf(failures), QList<int>{JOVZIP_ERROR_SIZES_NOT_FOUND});
}

// A stream cut before its directory: the entries read stand, and the end is reported.
TEST(ForwardReader, AStreamCutBeforeItsDirectoryIsReportedAfterItsEntries)
{
    QByteArray bytes = twoEntries(false);
    // The first central signature comes right after the data of the last entry, so cutting there
    // keeps both entries whole and removes the directory and the end record.
    bytes.truncate(bytes.indexOf(QByteArray("PK\x01\x02", 4)));
    SequentialSource source(bytes);
    JOVZipStreamReader reader(&source);
    QList<JOVException> failures;
    // Both entries count although the walk ends in an error, because each was checked as it went
    // by, before the end of the stream was met.
    EXPECT_EQ(reader.testEntries(&failures), 2);
    EXPECT_EQ(kindsOf(failures), QList<int>{JOVZIP_ERROR_ARCHIVE_TRUNCATED});
}

} // namespace

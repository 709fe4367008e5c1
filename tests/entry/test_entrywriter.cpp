// An entry written as a stream (openWriteStream): the content it commits reads back for every
// method, cipher and size whatever the write sizes, small content exactly as setData() writes
// it; the other tools read it; a failure leaves the entry without content.
#include "spillsupport.h"
#include "lebytes.h"
#include "testsupport.h"
#include "api/JOVZipInternal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <memory>

using testsupport::kindOf;

namespace {

// The default password of loaded() and the one archiveOf() and the tool tests encrypt with. Plain
// archives are loaded with it too, so those rows also show that a password nobody needs does no
// harm.
const QString Password = QStringLiteral("stream secret");

JOVZipFile loaded(const QByteArray& zip, const QString& password = Password)
{
    return testsupport::loadedFromBytes(zip, password);
}

// Writes content through a writer in pieces of piece bytes.
void writeInPieces(JOVZipEntryWriter* writer, const QByteArray& content, qint64 piece)
{
    // Empty content makes no write call at all, so a size of 0 tests the commit of an untouched
    // writer. The last piece is cut to what is left: 65536 bytes in pieces of 4095 are 16 full
    // writes and one of 16 bytes. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    for (qint64 at = 0; at < content.size(); at += piece)
        ASSERT_EQ(writer->write(content.constData() + at, qMin<qint64>(piece, content.size() - at)),
                  qMin<qint64>(piece, content.size() - at))
            << writer->errorString().toStdString();
}

// An archive of entry "e": written through a stream writer (piece > 0) or by setData (0).
QByteArray archiveOf(const QByteArray& content, int method, int cipher, qint64 piece)
{
    JOVZipFile zip = createZipFileSPtr(cipher < 0 ? QString() : Password);
    // -1 is this test's own mark for no cipher and not a JOVZipEncryption, so it must not reach
    // the cast.
    if (cipher >= 0)
        zip.setEncryption(static_cast<JOVZipEncryption>(cipher));
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    // The method has to be set before the writer is opened, since openWriteStream() is where a
    // method it cannot write is refused.
    jovzip::setEntryMethod(*entry, method);
    if (piece > 0) {
        std::unique_ptr<JOVZipEntryWriter> writer(entry.openWriteStream());
        writeInPieces(writer.get(), content, piece);
        // Commit explicitly: the destructor at the end of this block would commit as well, but
        // could not report a failure. written() counts content bytes, not compressed ones.
        EXPECT_TRUE(writer->commit()) << writer->errorString().toStdString();
        EXPECT_EQ(writer->written(), content.size());
    } else {
        QByteArray copy = content;
        entry.setData(copy);
    }
    return testsupport::savedBytes(zip);
}

// The flags stand at offset 6 of a local header, after the 4-byte signature and the 2-byte version
// needed. This holds only while the archive begins with its first entry, as those of archiveOf()
// do.
quint16 flagsOfFirstEntry(const QByteArray& zip) { return lebytes::u16(zip, 6); }

// ---------------------------------------------------------------------------------------------

struct Row {
    int method;
    int cipher; // -1 none, else a JOVZipEncryption
    int size;
};

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    // Indexed by cipher + 1, so -1 gives Plain and 0 gives ZipCrypto; the names must stay in the
    // order of the enum's values.
    const char* ciphers[] = {"Plain", "ZipCrypto", "Aes128", "Aes192", "Aes256"};
    return std::string(ciphers[info.param.cipher + 1]) + "_m" + std::to_string(info.param.method) + "_" +
           std::to_string(info.param.size);
}

std::vector<Row> rows()
{
    std::vector<Row> out;
    for (int method : {0, 8, 15})
        for (int cipher : {-1, int(zeTraditional), int(zeAes256)})
            for (int size : {0, 1, 65536, 2 << 20, 3 << 20})
                out.push_back({method, cipher, size});
    return out;
}

class EntryWriterRoundTrip : public testing::TestWithParam<Row> {};

TEST_P(EntryWriterRoundTrip, CommittedContentReadsBack)
{
    const Row row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, "mixed", 21);
    // 4095 and 65537 are one off a power of two, so the writes do not line up with buffers of such
    // sizes.
    for (qint64 piece : {qint64(1), qint64(4095), qint64(65537)}) {
        // Writing byte by byte is kept to the small sizes; 3 MiB would take 3145728 calls for each
        // row.
        if (piece == 1 && row.size > 65536)
            continue;
        const QByteArray zip = archiveOf(content, row.method, row.cipher, piece);
        JOVZipFile archive = loaded(zip);
        QByteArray back;
        archive.extractToString(QStringLiteral("e"), &back);
        EXPECT_TRUE(back == content) << "piece " << piece;
        EXPECT_EQ(archive.items(0).uncompressedSize64(), qint64(row.size));
        // Content up to the whole-entry size is written as setData writes it; longer content
        // under the traditional cipher carries a data descriptor.
        const bool streamed = row.size > (2 << 20);
        // Only plain entries up to the limit are compared byte for byte with setData(); the others
        // are judged by their content and the flag below.
        if (row.cipher < 0 && !streamed)
            EXPECT_TRUE(zip == archiveOf(content, row.method, row.cipher, 0)) << "piece " << piece;
        // Bit 3 of the flags announces a data descriptor behind the data. The comparison works
        // both ways: 3 MiB under zeTraditional must set it, while 2 MiB under the same cipher, or
        // 3 MiB plain or with AES, must not.
        const bool descriptor = flagsOfFirstEntry(zip) & 0x08;
        EXPECT_EQ(descriptor, streamed && row.cipher == int(zeTraditional));
    }
}

INSTANTIATE_TEST_SUITE_P(MethodCipherSize, EntryWriterRoundTrip, testing::ValuesIn(rows()), rowName);

// ---------------------------------------------------------------------------------------------
// The other tools read what the writer streams (content beyond the whole-entry size).

struct PeerRow {
    const char* name;
    int cipher;
    // Looked up as the program to run, and also compared by name to choose its command line; a
    // name not known there gets bsdtar's arguments.
    const char* tool;
};

class EntryWriterPeers : public testing::TestWithParam<PeerRow> {};

TEST_P(EntryWriterPeers, ToolsExtractTheStreamedEntry)
{
    const PeerRow row = GetParam();
    // 5 MiB is well past the 2 MiB limit, so the tools read an entry that was really streamed.
    const QByteArray content = testsupport::makeBytes(5 << 20, "mixed", 31);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("w.zip"));
    testsupport::writeFile(file, archiveOf(content, 8, row.cipher, 100000));
    const QString password = row.cipher < 0 ? QString() : Password;
    const QString out = dir.filePath(QStringLiteral("out"));
    testsupport::ToolResult r;
    const QString tool = QString::fromLatin1(row.tool);
    if (tool == QLatin1String("python3")) {
        const QString python = testsupport::python();
        if (python.isEmpty())
            GTEST_SKIP() << "python3 with zipfile not installed";
        // With -c, sys.argv[0] is "-c" itself, so the archive, the output file and the password
        // are arguments 1 to 3. An empty password is false in Python and skips setpassword.
        r = testsupport::runTool(python, {QStringLiteral("-c"),
                                          QStringLiteral("import sys, zipfile\n"
                                                         "z = zipfile.ZipFile(sys.argv[1])\n"
                                                         "if sys.argv[3]: z.setpassword(sys.argv[3].encode())\n"
                                                         "open(sys.argv[2], 'wb').write(z.read('e'))\n"),
                                          file, out, password});
    } else {
        REQUIRE_TOOL(path, row.tool);
        QStringList arguments;
        if (tool == QLatin1String("unzip")) {
            arguments << QStringLiteral("-p");
            if (!password.isEmpty())
                arguments << QStringLiteral("-P") << password;
            arguments << file << QStringLiteral("e");
        } else if (tool == QLatin1String("7zz")) {
            // 7-Zip takes the password joined to the switch, so it is one argument; -so sends the
            // content to standard output.
            arguments << QStringLiteral("e") << QStringLiteral("-so") << (QStringLiteral("-p") + password) << file;
        } else {
            arguments << QStringLiteral("-xOf") << file;
            if (!password.isEmpty())
                arguments << QStringLiteral("--passphrase") << password;
        }
        r = testsupport::runTool(path, arguments);
        // These tools print the content, while the Python script writes the file itself; storing
        // the output here lets one comparison below serve both.
        testsupport::writeFile(out, r.out);
    }
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(testsupport::readFile(out) == content);
}

// AES rows go to 7zz and bsdtar only, because Info-ZIP's unzip and Python's zipfile cannot decrypt
// AES entries. Cipher 0 is the traditional one.
INSTANTIATE_TEST_SUITE_P(Tools, EntryWriterPeers,
                         testing::Values(PeerRow{"UnzipPlain", -1, "unzip"}, PeerRow{"UnzipZipCrypto", 0, "unzip"},
                                         PeerRow{"PythonPlain", -1, "python3"},
                                         PeerRow{"PythonZipCrypto", 0, "python3"},
                                         PeerRow{"SevenZipPlain", -1, "7zz"}, PeerRow{"SevenZipZipCrypto", 0, "7zz"},
                                         PeerRow{"SevenZipAes", int(zeAes256), "7zz"},
                                         PeerRow{"BsdtarPlain", -1, "bsdtar"}, PeerRow{"BsdtarAes", int(zeAes256), "bsdtar"}),
                         [](const testing::TestParamInfo<PeerRow>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Commit, close and lifetime.

TEST(EntryWriterCommit, TheOldContentStaysUntilTheCommit)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    QByteArray old("old content");
    entry.setData(old);
    std::unique_ptr<JOVZipEntryWriter> writer(entry.openWriteStream());
    // More than 2 MiB, so the writer is already past the whole-entry size when the old content is
    // read back below.
    const QByteArray content = testsupport::makeBytes(3 << 20, "text", 4);
    writeInPieces(writer.get(), content, 70000);
    QByteArray now;
    zip.extractToString(QStringLiteral("e"), &now);
    EXPECT_EQ(now, old);
    writer->close();
    EXPECT_FALSE(writer->isOpen());
    // close() is not asked for a result here, so hasFailed() has to tell whether its commit
    // worked.
    EXPECT_FALSE(writer->hasFailed());
    zip.extractToString(QStringLiteral("e"), &now);
    EXPECT_TRUE(now == content);
    EXPECT_EQ(writer->write("x", 1), -1) << "a closed writer takes nothing";
}

TEST(EntryWriterCommit, DeletingTheWriterCommits)
{
    const QByteArray content = testsupport::makeBytes(3 << 20, "mixed", 5);
    JOVZipFile zip = createZipFileSPtr(Password);
    zip.setEncryption(zeAes128);
    std::unique_ptr<JOVZipEntryWriter> writer(zip.add(QStringLiteral("e")).openWriteStream());
    writeInPieces(writer.get(), content, 65536);
    // Destroying the writer is the only commit here and returns nothing, so the content read back
    // from the saved archive is the proof. It must come before savedBytes().
    writer.reset();
    QByteArray back;
    loaded(testsupport::savedBytes(zip)).extractToString(QStringLiteral("e"), &back);
    EXPECT_TRUE(back == content);
}

// The writer holds its entry and archive: the caller's handles may go first.
TEST(EntryWriterCommit, OutlivesTheHandlesOfItsEntryAndArchive)
{
    const QByteArray content = testsupport::makeBytes(3 << 20, "mixed", 6);
    std::unique_ptr<JOVZipEntryWriter> writer;
    {
        JOVZipFile zip = createZipFileSPtr(Password);
        // The entry handle is a temporary that ends with this statement, and the archive handle
        // goes at the closing brace, before the first write.
        writer.reset(zip.add(QStringLiteral("e")).openWriteStream());
    }
    writeInPieces(writer.get(), content, 65536);
    // No handle to the archive is left to read the content back with, so the result of commit() is
    // what can be checked.
    EXPECT_TRUE(writer->commit()) << writer->errorString().toStdString();
    EXPECT_TRUE(writer->commit()) << "committing again changes nothing";
}

TEST(EntryWriterCommit, AMethodItCannotWriteIsRefusedWhenOpening)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.add(QStringLiteral("e"));
    jovzip::setEntryMethod(*entry, 3);
    // setEntryMethod() accepts method 3, so the error must come from openWriteStream(). The delete
    // frees a writer only if one is returned after all.
    EXPECT_EQ(kindOf([&] { delete entry.openWriteStream(); }), JOVZIP_ERROR_UNKNOWN_METHOD);
}

// A full disk while the content streams into its staging file: write (or commit) fails with the
// system's reason, and the entry is left without content while the others survive.
TEST(EntryWriterFailure, AFullDiskLeavesTheEntryWithoutContent)
{
    testsupport::ScopedTmpDir tmp;
    QTemporaryDir out;
    const QString archivePath = out.filePath(QStringLiteral("a.zip"));
    // The child reports by its return value: an empty string for success, otherwise the step that
    // went wrong. The saved archive is what the parent goes on to examine.
    const std::string result = testsupport::runInChild([&]() -> std::string {
        JOVZipFile zip = createZipFileSPtr(QString());
        QByteArray kept("kept");
        zip.add(QStringLiteral("kept")).setData(kept);
        JOVZipFileEntry entry = zip.add(QStringLiteral("big"));
        jovzip::setEntryMethod(*entry, 0);
        std::unique_ptr<JOVZipEntryWriter> writer(entry.openWriteStream());
        if (!testsupport::limitFileSize(4 << 20))
            return "no limit";
        const QByteArray piece = testsupport::makeBytes(1 << 20, "random", 6);
        bool failed = false;
        // 16 pieces of 1 MiB are four times the 4 MiB limit, and method 0 keeps them from
        // shrinking. The loop stops at the first failed write; commit() is tried only if none
        // failed.
        for (int i = 0; i < 16 && !failed; ++i)
            failed = writer->write(piece) < 0;
        if (!failed)
            failed = !writer->commit();
        // The limit has to go before saveToFile(), which must be able to write the archive after
        // the failure.
        testsupport::liftFileSizeLimit();
        if (!failed || !writer->hasFailed())
            return "the writer did not fail";
        if (writer->failure().kind != JOVZIP_ERROR_STAGING_FAILED)
            return "kind " + std::to_string(writer->failure().kind) + ": " + writer->failure().message.toStdString();
        if (writer->failure().reason.isEmpty())
            return "no reason given";
        if (entry.uncompressedSize64() != 0 || entry.compressedSize64() != 0)
            return "the entry kept content";
        zip.saveToFile(archivePath);
        return std::string();
    });
    // An ASSERT, because the archive loaded next exists only if the child got as far as saving it.
    ASSERT_EQ(result, "");
    JOVZipFile back = loadZipFileSPtr(archivePath, QString());
    QByteArray kept;
    back.extractToString(QStringLiteral("kept"), &kept);
    EXPECT_EQ(kept, QByteArray("kept"));
    // Starts non-empty so that an empty result shows that extractToString() cleared it, not that
    // it was left untouched.
    QByteArray big("x");
    back.extractToString(QStringLiteral("big"), &big);
    EXPECT_TRUE(big.isEmpty());
}

} // namespace

// The AE-x layout against real tools, both ways. The archives are taken apart (and, the other
// way, put together) right here, so the crypto layer is checked before any pipeline uses it:
// what 7zz and bsdtar write decrypts to the exact content with a good code and refuses a wrong
// password and tampered bytes; what our encryptor makes, in a minimal one-entry zip, passes
// 7zz t and extracts in 7zz and bsdtar.
#include "lebytes.h"
#include "rawzip.h"
#include "testsupport.h"
#include "format/AesExtraField.h"
#include "crypto/AesZipDecryptor.h"
#include "crypto/AesZipEncryptor.h"
#include "crypto/crc32table.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <clocale>
#include <cstdlib>
#include <vector>
#include <zlib.h>

using namespace jovzip;
using lebytes::u16;
using lebytes::u32;

namespace {

// The tools must take the non-ASCII password in UTF-8, whatever locale ctest was started in.
const bool utf8Locale = [] {
    // Runs during static initialisation, before any test starts a tool, and the tools inherit the
    // changed environment. The setlocale call has to come second, because the empty name makes it
    // read the locale from the environment.
    setenv("LC_ALL", "C.UTF-8", 1);
    setlocale(LC_ALL, "");
    return true;
}();

const QString Password = QStringLiteral("jovzip-aes");

// The 0x9901 field's numbers as the crypto layer's enums, which have the same values.
struct AesField {
    // The casts in findAes and aesRecord rely on these enums having the numbers stored in the
    // field, so an enum value must not be renumbered.
    AesVendorVersion version = AesVendorVersion::AE2;
    AesStrength strength = AesStrength::Aes256;
    quint16 method = 0;
};

AesExtraFieldStatus findAes(const QByteArray& extra, AesField* out)
{
    // The output is filled in whatever the status is, so a caller has to look at the status before
    // using the fields.
    AesExtraField raw;
    const AesExtraFieldStatus status = findAesExtraField(extra, &raw);
    out->version = static_cast<AesVendorVersion>(raw.version);
    out->strength = static_cast<AesStrength>(raw.strength);
    out->method = raw.method;
    return status;
}

QByteArray aesRecord(AesVendorVersion version, AesStrength strength, quint16 method)
{
    return aesExtraFieldRecord({static_cast<quint16>(version), static_cast<quint8>(strength), method});
}

// ---------------------------------------------------------------------------------------------
// Raw inflate and the CRC-32, for the test's own zip reader and writer.

// Empty (and a failure recorded) unless the stream reaches its end.
bool rawInflate(const QByteArray& in, QByteArray* out)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    out->clear();
    char buffer[65536];
    int status = Z_OK;
    // Runs until inflate reports something other than Z_OK. Truncated input ends the loop too:
    // once no progress is possible, inflate returns Z_BUF_ERROR, and the function gives false.
    // What was inflated up to then stays in the output, so the return value has to be checked.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out->append(buffer, static_cast<int>(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

quint32 crcOf(const QByteArray& b) { return crc32Block(0, b.constData(), static_cast<std::size_t>(b.size())); }

// ---------------------------------------------------------------------------------------------
// Reading: the central directory gives the sizes (a writer with data descriptors leaves them
// out of the local header), the local header gives where the stored bytes start.

struct ZipEntry {
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 versionNeeded = 0;
    quint32 crc = 0;
    quint32 storedSize = 0;
    quint32 size = 0;
    QByteArray centralExtra;
    QByteArray localExtra;
    QByteArray stored;
};

std::vector<ZipEntry> readZip(const QByteArray& zip)
{
    std::vector<ZipEntry> entries;
    const int eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    EXPECT_GE(eocd, 0) << "no end record";
    if (eocd < 0)
        return entries;
    const int count = u16(zip, eocd + 10);
    int at = static_cast<int>(u32(zip, eocd + 16));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(u32(zip, at), 0x02014b50u) << "central header " << i;
        ZipEntry e;
        e.versionNeeded = u16(zip, at + 6);
        e.flags = u16(zip, at + 8);
        e.method = u16(zip, at + 10);
        e.crc = u32(zip, at + 16);
        e.storedSize = u32(zip, at + 20);
        e.size = u32(zip, at + 24);
        const int nameLength = u16(zip, at + 28), extraLength = u16(zip, at + 30), commentLength = u16(zip, at + 32);
        const int local = static_cast<int>(u32(zip, at + 42));
        e.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        e.centralExtra = zip.mid(at + 46 + nameLength, extraLength);
        at += 46 + nameLength + extraLength + commentLength;

        EXPECT_EQ(u32(zip, local), 0x04034b50u) << "local header of " << e.name.toStdString();
        const int localName = u16(zip, local + 26), localExtra = u16(zip, local + 28);
        e.localExtra = zip.mid(local + 30 + localName, localExtra);
        e.stored = zip.mid(local + 30 + localName + localExtra, static_cast<int>(e.storedSize));
        entries.push_back(e);
    }
    return entries;
}

struct Decoded {
    // The statuses start out as failures, so a decode that returns early cannot pass for a good
    // one. The inflated flag starts as true because a stored entry never goes through rawInflate.
    AesExtraFieldStatus field = AesExtraFieldStatus::Missing;
    AesField aes;
    AesZipStatus begin = AesZipStatus::CryptoFailure;
    AesZipStatus finish = AesZipStatus::CryptoFailure; // set when begin is Ok
    bool inflated = true;
    QByteArray content;

    bool ok() const { return begin == AesZipStatus::Ok && finish == AesZipStatus::Ok && inflated; }
    // A wrong password fails at the verifier, or (one time in 65,536) at the code.
    bool refusedPassword() const
    {
        return begin == AesZipStatus::WrongPassword
               || (begin == AesZipStatus::Ok && finish == AesZipStatus::AuthenticationFailed);
    }
};

// Takes the stored bytes apart as salt + verifier | data | code and decrypts the data in odd
// pieces, then decodes it by the method of the 0x9901 field.
Decoded decodeAes(const ZipEntry& e, const QString& password, const QByteArray& stored)
{
    Decoded d;
    d.field = findAes(e.localExtra, &d.aes);
    if (d.field != AesExtraFieldStatus::Ok)
        return d;
    const int headerLength = aesHeaderLength(d.aes.strength);
    // Has to come before the slicing below, because a shorter entry would give the data a negative
    // length.
    if (stored.size() < aesOverhead(d.aes.strength)) {
        d.begin = AesZipStatus::InvalidArgument;
        return d;
    }
    AesZipDecryptor dec;
    d.begin = dec.begin(password, d.aes.strength, stored.constData(), headerLength);
    if (d.begin != AesZipStatus::Ok)
        return d;
    // What lies between header and code. For AES-256 the header is a 16-byte salt and a 2-byte
    // verifier and the code has 10 bytes, so an entry of 47 stored bytes gives 47 - 28 = 19 data
    // bytes from offset 18.
    QByteArray data = stored.mid(headerLength, stored.size() - aesOverhead(d.aes.strength));
    // The pieces are 7, 22, 67, 202 and so on, at offsets 0, 7, 29, 96. They do not line up with
    // the 16-byte AES blocks, so the decryptor has to carry a partly used block from one call to
    // the next. The offset moves on by the old piece before the piece grows; swapping the two
    // would skip data.
    for (int at = 0, piece = 7; at < data.size(); at += piece, piece = piece * 3 + 1) {
        piece = qMin(piece, data.size() - at);
        EXPECT_TRUE(dec.decrypt(data.data() + at, piece));
    }
    // The code covers the whole encrypted data, so it can be compared only after the last piece
    // has gone through decrypt.
    d.finish = dec.finish(stored.constData() + stored.size() - AesAuthenticationCodeLength, AesAuthenticationCodeLength);
    // Runs even when the code was refused, so inflating damaged data may fail here. That shows in
    // the inflated flag and leaves the statuses as they are, which is why the tamper tests look at
    // finish.
    if (d.aes.method == 8)
        d.inflated = rawInflate(data, &d.content);
    else
        d.content = data;
    return d;
}

Decoded decodeAes(const ZipEntry& e, const QString& password) { return decodeAes(e, password, e.stored); }

// What every AE-x entry's records say besides the cipher: method 99, bit 0 of the flags, the
// same 0x9901 field in both records, and a CRC that is 0 for AE-2 and the content's for AE-1.
void expectAesRecords(const ZipEntry& e, const Decoded& d)
{
    SCOPED_TRACE(e.name.toStdString());
    EXPECT_EQ(e.method, AesMethod);
    EXPECT_TRUE(e.flags & 1);
    AesField central;
    // An assertion in a helper leaves the helper, not the test that called it; the caller goes on
    // with its next step.
    ASSERT_EQ(findAes(e.centralExtra, &central), AesExtraFieldStatus::Ok);
    EXPECT_EQ(central.version, d.aes.version);
    EXPECT_EQ(central.strength, d.aes.strength);
    EXPECT_EQ(central.method, d.aes.method);
    // The records give the size of the decoded content, not of the deflated or encrypted bytes.
    EXPECT_EQ(e.size, static_cast<quint32>(d.content.size()));
    if (d.aes.version == AesVendorVersion::AE2)
        EXPECT_EQ(e.crc, 0u);
    else
        EXPECT_EQ(e.crc, crcOf(d.content));
}

// Every way the entry must be refused: a wrong password, a flipped data byte, a flipped code byte.
void expectRefusals(const ZipEntry& e, const QString& password)
{
    SCOPED_TRACE(e.name.toStdString());
    EXPECT_TRUE(decodeAes(e, password + QLatin1Char('x')).refusedPassword());
    // The same letters in upper case: passwords must be compared with regard to case.
    EXPECT_TRUE(decodeAes(e, QStringLiteral("JOVZIP-AES")).refusedPassword());
    AesField aes;
    ASSERT_EQ(findAes(e.localExtra, &aes), AesExtraFieldStatus::Ok);
    const int headerLength = aesHeaderLength(aes.strength);
    const int dataLength = e.stored.size() - aesOverhead(aes.strength);
    // An empty entry has no data byte to flip; for it the check of the code at the end of this
    // function is the tamper test.
    if (dataLength > 0) {
        QByteArray tampered = e.stored;
        tampered[headerLength + dataLength / 2] = static_cast<char>(tampered[headerLength + dataLength / 2] ^ 0x20);
        const Decoded d = decodeAes(e, password, tampered);
        // The verifier depends on the password and the salt, both unchanged, so the damage goes
        // unnoticed at begin and has to be caught by the code.
        EXPECT_EQ(d.begin, AesZipStatus::Ok);
        EXPECT_EQ(d.finish, AesZipStatus::AuthenticationFailed) << "tampered data";
    }
    QByteArray tampered = e.stored;
    // The code is the last part of the stored bytes, so this flips one bit of it and leaves the
    // salt, verifier and data intact.
    tampered[tampered.size() - 1] = static_cast<char>(tampered[tampered.size() - 1] ^ 0x01);
    EXPECT_EQ(decodeAes(e, password, tampered).finish, AesZipStatus::AuthenticationFailed) << "tampered code";
}

// ---------------------------------------------------------------------------------------------
// Writing: a minimal archive of one stored or deflated AE-x entry (APPNOTE 4.3.7, 4.3.12,
// 4.3.16), the 0x9901 field in both records.

struct OurEntry {
    QString name;
    QByteArray content;
    AesStrength strength;
    quint16 method; // 0 stored, 8 deflate
    AesVendorVersion version;
};

QByteArray buildAesZip(const OurEntry& entry, const QString& password)
{
    const QByteArray data = entry.method == 8 ? rawzip::rawDeflate(entry.content) : entry.content;
    AesZipEncryptor enc;
    EXPECT_EQ(enc.begin(password, entry.strength), AesZipStatus::Ok);
    QByteArray cipher = data;
    // In pieces, as a pipeline would hand them over.
    for (int at = 0; at < cipher.size(); at += 32768)
        EXPECT_TRUE(enc.encrypt(cipher.data() + at, qMin(32768, cipher.size() - at)));
    QByteArray code(AesAuthenticationCodeLength, '\0');
    EXPECT_EQ(enc.finish(code.data()), AesZipStatus::Ok);
    rawzip::Entry e;
    e.name = entry.name.toUtf8();
    e.stored = enc.header() + cipher + code;
    e.extra = aesRecord(entry.version, entry.strength, entry.method);
    e.crc = entry.version == AesVendorVersion::AE1 ? crcOf(entry.content) : 0;
    e.uncompressedSize = static_cast<quint32>(entry.content.size());
    e.method = AesMethod;
    static_assert(AesVersionNeeded == 51, "rawzip::archive gives method 99 version 51");
    e.flags = 0x0001 | 0x0800; // encrypted, UTF-8 name
    e.dosTime = quint32((40 << 9) | (1 << 5) | 2) << 16 | ((3 << 11) | (4 << 5) | 3);
    e.madeBy = (3 << 8) | AesVersionNeeded; // made by Unix
    e.externalAttributes = 0100644u << 16;  // a regular file, rw-r--r--
    return rawzip::archive({e});
}

// WinZip's rule: AE-2 (no CRC) under 20 bytes, where the CRC would give the content away.
AesVendorVersion winZipVersion(int size) { return size < 20 ? AesVendorVersion::AE2 : AesVendorVersion::AE1; }

// Fixed contents of every size class: empty, under and at the AE-2 limit, odd sizes across blocks.
QByteArray contentOf(int size) { return testsupport::makeBytes(size, "mixed", static_cast<quint32>(size) * 7 + 1); }

// ---------------------------------------------------------------------------------------------
// The checked-in fixtures (made by tests/data/aes/make_aes_fixtures.sh).

QByteArray foxText()
{
    // Has to equal the fixture's fox.txt byte for byte. The repeated line gives deflate something
    // to shrink.
    QByteArray fox;
    for (int i = 0; i < 4; ++i)
        fox += "The quick brown fox jumps over the lazy dog.\n";
    return fox;
}

struct FixtureRow {
    const char* file;
    AesStrength strength;
    quint16 method;
};

class AesFixture : public ::testing::TestWithParam<FixtureRow> {};

TEST_P(AesFixture, DecryptsToTheKnownContent)
{
    const FixtureRow& row = GetParam();
    const std::vector<ZipEntry> entries = readZip(testsupport::readFile(testsupport::dataPath(QStringLiteral("aes/") + row.file)));
    ASSERT_EQ(entries.size(), 2u);
    const QMap<QString, QByteArray> expected{{QStringLiteral("hello.txt"), "Hello, AES world!\n"},
                                             {QStringLiteral("fox.txt"), foxText()}};
    for (const ZipEntry& e : entries) {
        SCOPED_TRACE(e.name.toStdString());
        // Has to come before the lookup below: for an unknown name, the constant map would give an
        // empty array instead of an error.
        ASSERT_TRUE(expected.contains(e.name));
        const Decoded d = decodeAes(e, Password);
        ASSERT_EQ(d.field, AesExtraFieldStatus::Ok);
        EXPECT_EQ(d.aes.strength, row.strength);
        EXPECT_EQ(d.aes.method, row.method);
        ASSERT_TRUE(d.ok()) << int(d.begin) << " " << int(d.finish);
        EXPECT_EQ(d.content, expected[e.name]);
        expectAesRecords(e, d);
        expectRefusals(e, Password);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, AesFixture,
                         ::testing::Values(FixtureRow{"aes256_stored_7zz.zip", AesStrength::Aes256, 0},
                                           FixtureRow{"aes128_deflate_bsdtar_descriptor.zip", AesStrength::Aes128, 8}),
                         [](const ::testing::TestParamInfo<FixtureRow>& info) {
                             QString n = QString::fromLatin1(info.param.file);
                             // Drops ".zip", because a dot is not allowed in a GoogleTest name;
                             // the other characters of the two file names are letters, digits and
                             // underscores.
                             n.chop(4);
                             return n.toStdString();
                         });

// ---------------------------------------------------------------------------------------------
// Archives the tools make at test time: we read theirs.

const std::vector<int> ToolSizes = {0, 19, 20, 65536 + 3, 1048576 + 5};

// Writes the size-class files into dir and returns name -> content.
QMap<QString, QByteArray> writeSizeFiles(const QString& dir)
{
    QMap<QString, QByteArray> files;
    for (int size : ToolSizes) {
        // The name carries the size, so a failure trace such as size19.bin tells which size class
        // it concerns. The archive's entries are matched with the contents by this name.
        const QString name = QStringLiteral("size%1.bin").arg(size);
        files[name] = contentOf(size);
        testsupport::writeFile(dir + QLatin1Char('/') + name, files[name]);
    }
    return files;
}

void expectReadsToolArchive(const QString& zipPath, const QMap<QString, QByteArray>& files, const QString& password,
                            AesStrength strength, quint16 method)
{
    const std::vector<ZipEntry> entries = readZip(testsupport::readFile(zipPath));
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(files.size()));
    for (const ZipEntry& e : entries) {
        SCOPED_TRACE(e.name.toStdString());
        ASSERT_TRUE(files.contains(e.name));
        // The flag is looked at before any decoding, as an unencrypted entry has no 0x9901 field
        // to find. Such an entry is accepted when it is empty and at no other time.
        if (!(e.flags & 1)) { // bsdtar leaves an empty file unencrypted
            EXPECT_EQ(e.size, 0u);
            EXPECT_TRUE(files[e.name].isEmpty());
            continue;
        }
        const Decoded d = decodeAes(e, password);
        ASSERT_EQ(d.field, AesExtraFieldStatus::Ok);
        EXPECT_EQ(d.aes.strength, strength);
        // A tool may store what would not shrink (7-Zip does for tiny entries); the large ones
        // must carry the method asked for.
        if (files[e.name].size() > 65536)
            EXPECT_EQ(d.aes.method, method);
        else
            EXPECT_TRUE(d.aes.method == method || d.aes.method == 0) << d.aes.method;
        ASSERT_TRUE(d.ok()) << int(d.begin) << " " << int(d.finish);
        // Compared inside EXPECT_TRUE so that a mismatch prints a short message and not a megabyte
        // of bytes.
        EXPECT_TRUE(d.content == files[e.name]) << "content differs";
        expectAesRecords(e, d);
        expectRefusals(e, password);
    }
}

struct SevenZipRow {
    const char* name;
    const char* mem;
    const char* level;
    AesStrength strength;
    quint16 method;
};

class AesSevenZipWrites : public ::testing::TestWithParam<SevenZipRow> {};

TEST_P(AesSevenZipWrites, WeDecryptEveryEntry)
{
    REQUIRE_TOOL(sevenZip, "7zz");
    const SevenZipRow& row = GetParam();
    QTemporaryDir tmp;
    const QMap<QString, QByteArray> files = writeSizeFiles(tmp.path());
    const QString zip = tmp.path() + QStringLiteral("/t.zip");
    QStringList args{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=") + row.mem,
                     QString::fromLatin1(row.level), QStringLiteral("-p") + Password, zip};
    args += files.keys();
    const auto r = testsupport::runTool(sevenZip, args, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    expectReadsToolArchive(zip, files, Password, row.strength, row.method);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AesSevenZipWrites,
    ::testing::Values(SevenZipRow{"AES256_stored", "AES256", "-mx=0", AesStrength::Aes256, 0},
                      SevenZipRow{"AES128_stored", "AES128", "-mx=0", AesStrength::Aes128, 0},
                      SevenZipRow{"AES192_stored", "AES192", "-mx=0", AesStrength::Aes192, 0},
                      SevenZipRow{"AES256_deflate", "AES256", "-mx=5", AesStrength::Aes256, 8}),
    [](const ::testing::TestParamInfo<SevenZipRow>& info) { return std::string(info.param.name); });

struct BsdtarRow {
    const char* name;
    const char* options;
    AesStrength strength;
    quint16 method;
    const char* password; // UTF-8
};

class AesBsdtarWrites : public ::testing::TestWithParam<BsdtarRow> {};

// bsdtar streams: data descriptors, AE-1 with the CRC from 20 bytes on, AE-2 below.
TEST_P(AesBsdtarWrites, WeDecryptEveryEntry)
{
    REQUIRE_TOOL(bsdtar, "bsdtar");
    const BsdtarRow& row = GetParam();
    const QString password = QString::fromUtf8(row.password);
    QTemporaryDir tmp;
    const QMap<QString, QByteArray> files = writeSizeFiles(tmp.path());
    const QString zip = tmp.path() + QStringLiteral("/t.zip");
    QStringList args{QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                     QString::fromLatin1(row.options), QStringLiteral("--passphrase"), password, QStringLiteral("-cf"), zip};
    args += files.keys();
    const auto r = testsupport::runTool(bsdtar, args, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << testsupport::describe(r);
    expectReadsToolArchive(zip, files, password, row.strength, row.method);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AesBsdtarWrites,
    ::testing::Values(BsdtarRow{"AES256_deflate", "zip:encryption=aes256", AesStrength::Aes256, 8, "jovzip-aes"},
                      BsdtarRow{"AES128_stored", "zip:encryption=aes128,zip:compression=store", AesStrength::Aes128, 0,
                                "jovzip-aes"},
                      BsdtarRow{"AES256_non_ascii_password", "zip:encryption=aes256", AesStrength::Aes256, 8,
                                "p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac"}),
    [](const ::testing::TestParamInfo<BsdtarRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Archives we make: the tools read ours.

struct OurRow {
    AesStrength strength;
    quint16 method;
    int size;
};

class AesToolsReadOurs : public ::testing::TestWithParam<OurRow> {};

void expectToolsAccept(const OurEntry& entry, const QString& password)
{
    REQUIRE_TOOL(sevenZip, "7zz");
    REQUIRE_TOOL(bsdtar, "bsdtar");
    QTemporaryDir tmp;
    const QString zip = tmp.path() + QStringLiteral("/ours.zip");
    const QByteArray bytes = buildAesZip(entry, password);
    testsupport::writeFile(zip, bytes);

    // Our own reader agrees first, so that a tool's refusal points at the tool's view.
    const std::vector<ZipEntry> back = readZip(bytes);
    ASSERT_EQ(back.size(), 1u);
    const Decoded d = decodeAes(back[0], password);
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.content, entry.content);
    expectAesRecords(back[0], d);

    auto r = testsupport::runTool(sevenZip, {QStringLiteral("t"), QStringLiteral("-p") + password, zip});
    EXPECT_EQ(r.exitCode, 0) << "7zz t\n" << testsupport::describe(r);
    r = testsupport::runTool(sevenZip, {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-p") + password, zip});
    EXPECT_EQ(r.exitCode, 0) << "7zz x\n" << testsupport::describe(r);
    EXPECT_TRUE(r.out == entry.content) << "7zz x gave " << r.out.size() << " bytes";
    r = testsupport::runTool(bsdtar, {QStringLiteral("-x"), QStringLiteral("-O"), QStringLiteral("--passphrase"),
                                      password, QStringLiteral("-f"), zip});
    EXPECT_EQ(r.exitCode, 0) << "bsdtar -x\n" << testsupport::describe(r);
    EXPECT_TRUE(r.out == entry.content) << "bsdtar gave " << r.out.size() << " bytes";

    r = testsupport::runTool(sevenZip, {QStringLiteral("t"), QStringLiteral("-pnot-it"), zip});
    EXPECT_NE(r.exitCode, 0) << "7zz t accepted a wrong password";
}

TEST_P(AesToolsReadOurs, SevenZipAndBsdtarExtractTheContent)
{
    const OurRow& row = GetParam();
    // The vendor version follows from the size: 0 and 19 bytes give AE-2, and 20 bytes or more
    // give AE-1.
    expectToolsAccept({QStringLiteral("entry.bin"), contentOf(row.size), row.strength, row.method, winZipVersion(row.size)},
                      Password);
}

std::vector<OurRow> ourRows()
{
    std::vector<OurRow> rows;
    // Two strengths, two methods and five sizes make 20 rows. AES-192 is left to a separate test
    // below.
    for (AesStrength s : {AesStrength::Aes128, AesStrength::Aes256})
        for (quint16 m : {quint16(0), quint16(8)})
            for (int size : {0, 19, 20, 65536 + 3, 3 * 1048576 + 1})
                rows.push_back({s, m, size});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(StrengthMethodSize, AesToolsReadOurs, ::testing::ValuesIn(ourRows()),
                         [](const ::testing::TestParamInfo<OurRow>& info) {
                             // Names look like AES128_deflate_19. Anything other than Aes128 is
                             // labelled AES256, so adding Aes192 to ourRows would give two rows
                             // the same name unless this is extended.
                             return std::string(info.param.strength == AesStrength::Aes128 ? "AES128" : "AES256")
                                    + (info.param.method == 8 ? "_deflate_" : "_stored_")
                                    + std::to_string(info.param.size);
                         });

// Both vendor versions are ours to choose: AE-1 on a short entry, AE-2 on a long one, AES-192.
TEST(AesToolsReadOursToo, EitherVendorVersionAndAes192)
{
    expectToolsAccept({QStringLiteral("short.txt"), "tiny", AesStrength::Aes256, 0, AesVendorVersion::AE1}, Password);
    expectToolsAccept({QStringLiteral("long.bin"), contentOf(100000), AesStrength::Aes256, 8, AesVendorVersion::AE2},
                      Password);
    expectToolsAccept({QStringLiteral("mid.bin"), contentOf(5000), AesStrength::Aes192, 8, AesVendorVersion::AE1},
                      Password);
}

TEST(AesToolsReadOursToo, NonAsciiPasswordAsUtf8)
{
    expectToolsAccept({QStringLiteral("n.txt"), contentOf(300), AesStrength::Aes256, 8, AesVendorVersion::AE1},
                      QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac"));
}

// The tools do check the code and the CRC, so their acceptance above means something.
TEST(AesToolsReadOursToo, ToolsRefuseOurArchiveTampered)
{
    REQUIRE_TOOL(sevenZip, "7zz");
    REQUIRE_TOOL(bsdtar, "bsdtar");
    const OurEntry entry{QStringLiteral("entry.bin"), contentOf(5000), AesStrength::Aes256, 0, AesVendorVersion::AE2};
    const QByteArray good = buildAesZip(entry, Password);
    const int dataStart = 30 + entry.name.size() + AesExtraFieldRecordLength + aesHeaderLength(entry.strength);
    struct Tamper {
        const char* what;
        int offset;
    };
    for (const Tamper& t : {Tamper{"data", dataStart + 2500}, Tamper{"code", dataStart + 5000 + 3}}) {
        SCOPED_TRACE(t.what);
        QByteArray bad = good;
        bad[t.offset] = static_cast<char>(bad[t.offset] ^ 0x10);
        QTemporaryDir tmp;
        const QString zip = tmp.path() + QStringLiteral("/bad.zip");
        testsupport::writeFile(zip, bad);
        auto r = testsupport::runTool(sevenZip, {QStringLiteral("t"), QStringLiteral("-p") + Password, zip});
        EXPECT_NE(r.exitCode, 0) << "7zz t\n" << testsupport::describe(r);
        r = testsupport::runTool(bsdtar, {QStringLiteral("-x"), QStringLiteral("-O"), QStringLiteral("--passphrase"),
                                          Password, QStringLiteral("-f"), zip});
        EXPECT_NE(r.exitCode, 0) << "bsdtar -x\n" << testsupport::describe(r);
    }
}

} // namespace

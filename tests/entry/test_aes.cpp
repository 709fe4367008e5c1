// AES entries (WinZip AE-x) through the pipelines: written under the archive's encryption
// setting and read back for every strength, method and size; their records as AE-2 has them;
// a wrong password, tampered ciphertext or a tampered authentication code refused with nothing
// left behind; an AE-1 entry's CRC-32 checked; the 0x9901 field refused by name where it
// cannot be read.
#include "testsupport.h"
#include "archive/CJOVZipFile.h"
#include "crypto/AesZipEncryptor.h"
#include "entry/CJOVZipFileEntry.h"
#include "format/AesExtraField.h"
#include "format/ExtraField.h"
#include "format/ZipEndian.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <vector>

using namespace jovzip;
using testsupport::kindOf;

namespace {

const QString Password = QStringLiteral("jovzip-aes");
const QString Name = QStringLiteral("entry.bin");

// The records of an archive's first entry, read from its bytes.
struct FirstEntry {
    quint16 versionNeeded[2] = {};   // local, central
    quint16 flags[2] = {};
    quint16 method[2] = {};
    quint32 crc[2] = {};
    quint32 compressedSize = 0;
    quint32 uncompressedSize = 0;
    QByteArray extra[2];
    qint64 storedAt = 0; // offset of the stored bytes
};

FirstEntry firstEntry(const QByteArray& zip)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(zip.constData());
    FirstEntry e;
    EXPECT_EQ(get32(p), 0x04034b50u);
    e.versionNeeded[0] = get16(p + 4);
    e.flags[0] = get16(p + 6);
    e.method[0] = get16(p + 8);
    e.crc[0] = get32(p + 14);
    e.extra[0] = zip.mid(30 + get16(p + 26), get16(p + 28));
    e.storedAt = 30 + get16(p + 26) + get16(p + 28);
    const unsigned char* end = p + zip.size() - 22;
    EXPECT_EQ(get32(end), 0x06054b50u);
    const unsigned char* c = p + get32(end + 16);
    EXPECT_EQ(get32(c), 0x02014b50u);
    e.versionNeeded[1] = get16(c + 6);
    e.flags[1] = get16(c + 8);
    e.method[1] = get16(c + 10);
    e.crc[1] = get32(c + 16);
    e.compressedSize = get32(c + 20);
    e.uncompressedSize = get32(c + 24);
    e.extra[1] = zip.mid(int(c - p) + 46 + get16(c + 28), get16(c + 30));
    return e;
}

// An archive of one entry of content, made with the method and the cipher given (content too
// small to shrink keeps the method here).
QByteArray archiveOf(const QByteArray& content, int method, JOVZipEncryption encryption,
                     const QString& password = Password)
{
    JOVZipFile zip = createZipFileSPtr(password);
    zip.setEncryption(encryption);
    zip.setStoresIncompressible(false);
    JOVZipFileEntry entry = zip.add(Name);
    CJOVZipFile::fromInterface(zip)->entryAt(0)->setMethod(method);
    QByteArray copy = content;
    entry.setData(copy);
    return testsupport::savedBytes(zip);
}

// Loading from a device copies the stored bytes out of it.
JOVZipFile loaded(const QByteArray& zip, const QString& password = Password)
{
    return testsupport::loadedFromBytes(zip, password);
}

// ---------------------------------------------------------------------------------------------
// Round trips: strength x method x size.

struct RoundTripRow {
    JOVZipEncryption encryption;
    int method;
    int size;
};

std::string rowName(const testing::TestParamInfo<RoundTripRow>& info)
{
    const char* strength[] = {"", "Aes128", "Aes192", "Aes256"};
    return std::string(strength[info.param.encryption]) + "_m" + std::to_string(info.param.method) + "_" +
           std::to_string(info.param.size);
}

std::vector<RoundTripRow> roundTripRows()
{
    std::vector<RoundTripRow> rows;
    for (JOVZipEncryption e : {zeAes128, zeAes192, zeAes256})
        for (int method : {0, 8, 15})
            for (int size : {0, 19, 20, 3 << 20})
                rows.push_back({e, method, size});
    return rows;
}

class AesRoundTrip : public testing::TestWithParam<RoundTripRow> {};

TEST_P(AesRoundTrip, RecordsSayAe2AndEveryFormOfExtractionGivesTheContent)
{
    const RoundTripRow row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, "mixed", quint32(row.size + row.method));
    const QByteArray zip = archiveOf(content, row.method, row.encryption);

    const FirstEntry e = firstEntry(zip);
    for (int h = 0; h < 2; ++h) {
        SCOPED_TRACE(h == 0 ? "local header" : "central record");
        EXPECT_EQ(e.method[h], 99);
        EXPECT_EQ(e.versionNeeded[h], 51);
        EXPECT_TRUE(e.flags[h] & 1);
        EXPECT_EQ(e.crc[h], 0u) << "AE-2 records no CRC-32";
        AesExtraField field;
        ASSERT_EQ(findAesExtraField(e.extra[h], &field), AesExtraFieldStatus::Ok);
        EXPECT_EQ(field.version, AesVendorAE2);
        EXPECT_EQ(field.strength, quint8(row.encryption));
        EXPECT_EQ(field.method, row.method);
    }
    EXPECT_EQ(e.uncompressedSize, quint32(row.size));
    const quint32 overhead = quint32(4 + 4 * row.encryption + 2 + 10); // salt, verifier, code
    if (row.method == 0)
        EXPECT_EQ(e.compressedSize, quint32(row.size) + overhead);
    else
        EXPECT_GE(e.compressedSize, overhead); // LZMA blocks of nothing are no bytes

    JOVZipFile archive = loaded(zip);
    JOVZipFileEntry entry = archive.items(0);
    EXPECT_TRUE(entry.isEncrypted());
    EXPECT_EQ(entry.uncompressedSize(), static_cast<unsigned long>(row.size));
    QByteArray out;
    archive.extractToString(Name, &out);
    EXPECT_TRUE(out == content);
    QByteArray streamed;
    QBuffer device(&streamed);
    device.open(QIODevice::WriteOnly);
    entry.saveToStream(&device);
    EXPECT_TRUE(streamed == content);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.bin"));
    entry.saveToFile(file);
    EXPECT_TRUE(testsupport::readFile(file) == content);
    std::unique_ptr<QIODevice> data(entry.data());
    EXPECT_TRUE(data->readAll() == content);

    // A wrong password is refused at the verifier (or, one time in 65,536, by the code).
    JOVZipFile wrong = loaded(zip, QStringLiteral("jovzip-AES"));
    QByteArray nothing("left alone");
    const int kind = kindOf([&] { wrong.extractToString(Name, &nothing); });
    EXPECT_TRUE(kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD || kind == JOVZIP_ERROR_AUTHENTICATION_FAILED)
        << kind;
    EXPECT_TRUE(nothing.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(StrengthMethodSize, AesRoundTrip, testing::ValuesIn(roundTripRows()), rowName);

// The stored bytes are salt + verifier, the data, the code: nothing else, and every entry has
// a salt of its own.
TEST(AesLayout, StoredBytesAreHeaderDataAndCodeWithAFreshSalt)
{
    const QByteArray content = testsupport::makeBytes(1000, "random", 3);
    const QByteArray a = archiveOf(content, 0, zeAes256);
    const QByteArray b = archiveOf(content, 0, zeAes256);
    const FirstEntry ea = firstEntry(a);
    EXPECT_EQ(ea.compressedSize, quint32(16 + 2 + 1000 + 10));
    EXPECT_NE(a.mid(int(ea.storedAt), 16), b.mid(int(firstEntry(b).storedAt), 16)) << "a salt used twice";
    EXPECT_EQ(firstEntry(archiveOf(content, 0, zeAes128)).compressedSize, quint32(8 + 2 + 1000 + 10));
}

// ---------------------------------------------------------------------------------------------
// Damage: a flipped ciphertext byte or code byte is an authentication failure, and no target
// receives anything.

struct Tamper {
    const char* name;
    int size;
    bool code; // flip the last byte of the code; else a byte in the middle of the data
};

class AesTampered : public testing::TestWithParam<Tamper> {};

QByteArray tampered(const Tamper& t, QByteArray* content)
{
    *content = testsupport::makeBytes(t.size, "text", 7);
    QByteArray zip = archiveOf(*content, 8, zeAes256);
    const FirstEntry e = firstEntry(zip);
    const qint64 at = t.code ? e.storedAt + e.compressedSize - 1 : e.storedAt + 18 + (e.compressedSize - 28) / 2;
    zip[int(at)] = char(zip[int(at)] ^ 0x04);
    return zip;
}

TEST_P(AesTampered, IsRefusedAndLeavesNothingBehind)
{
    QByteArray content;
    const QByteArray zip = tampered(GetParam(), &content);
    JOVZipFile archive = loaded(zip);
    JOVZipFileEntry entry = archive.items(0);
    QTemporaryDir dir;

    const QString file = dir.filePath(QStringLiteral("new.bin"));
    EXPECT_EQ(kindOf([&] { entry.saveToFile(file); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_FALSE(QFile::exists(file));
    const QString existing = dir.filePath(QStringLiteral("existing.bin"));
    testsupport::writeFile(existing, "older");
    EXPECT_EQ(kindOf([&] { entry.saveToFile(existing); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(testsupport::readFile(existing), QByteArray("older"));

    QByteArray bytes("caller's");
    QBuffer device(&bytes);
    device.open(QIODevice::ReadWrite);
    device.seek(device.size());
    EXPECT_EQ(kindOf([&] { entry.saveToStream(&device); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(bytes, QByteArray("caller's")) << "content reached the caller's device";
    EXPECT_EQ(kindOf([&] { archive.extractToStream(Name, &device); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(bytes, QByteArray("caller's"));

    QByteArray text("stale");
    EXPECT_EQ(kindOf([&] { archive.extractToString(Name, &text); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_TRUE(text.isEmpty());
    std::vector<int> buffer(8, 0x55555555);
    EXPECT_EQ(kindOf([&] { archive.extractToBuffer(Name, buffer.data(), 32); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(buffer, std::vector<int>(8, 0x55555555));
    EXPECT_EQ(kindOf([&] { delete entry.data(); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);

    const QString tree = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree);
    EXPECT_EQ(kindOf([&] { archive.extractFiles(tree, QString()); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_TRUE(QDir(tree).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());

    const QString message = testsupport::messageOf([&] { entry.saveToFile(file); });
    EXPECT_TRUE(message.contains(Name)) << message.toStdString();
}

const Tamper Tampers[] = {
    {"SmallData", 100, false},
    {"SmallCode", 100, true},
    {"LargeData", 3 << 20, false},
    {"LargeCode", 3 << 20, true},
};

INSTANTIATE_TEST_SUITE_P(Bytes, AesTampered, testing::ValuesIn(Tampers),
                         [](const testing::TestParamInfo<Tamper>& i) { return std::string(i.param.name); });

// Content that cannot wait in memory (the staging budget spent) goes to a caller's device as
// it is decoded: the failure is raised after it, and a file is still never committed.
TEST(AesTamperedBeyondTheBudget, RaisesForDevicesAndLeavesNoFile)
{
    QByteArray content;
    const QByteArray zip = tampered({"", 200000, false}, &content);
    JOVZipFile archive = loaded(zip);
    JOVZipFileEntry entry = archive.items(0);
    const qint64 budget = stagingMemoryBudget();
    setStagingMemoryBudget(0);
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    const int streamKind = kindOf([&] { entry.saveToStream(&device); });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("new.bin"));
    const int fileKind = kindOf([&] { entry.saveToFile(file); });
    setStagingMemoryBudget(budget);
    EXPECT_EQ(streamKind, JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(fileKind, JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_FALSE(QFile::exists(file));
}

// ---------------------------------------------------------------------------------------------
// Passwords.

// A 2-byte verifier lets one wrong password in 65,536 through: "wrong-36757" is one for
// "jovzip-aes" under the salt 01..08 at AES-128. The entry's code must refuse it, with the
// authentication failure (not the wrong-password message, which the verifier gives).
TEST(AesPassword, AWrongPasswordPastTheVerifierFailsAuthenticationAndGivesNothing)
{
    const QByteArray content = "content that must not come out under the wrong password";
    JOVZipFile zip = createZipFileSPtr(Password);
    zip.setEncryption(zeAes128);
    JOVZipFileEntry entry = zip.add(Name);
    CJOVZipFileEntry* e = CJOVZipFile::fromInterface(zip)->entryAt(0);
    e->setMethod(0);
    QByteArray copy = content;
    entry.setData(copy);

    // The same layout with the colliding salt.
    const char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    AesZipEncryptor enc;
    ASSERT_EQ(enc.beginWithSalt(Password, AesStrength::Aes128, salt, 8), AesZipStatus::Ok);
    QByteArray cipher = content;
    ASSERT_TRUE(enc.encrypt(cipher.data(), cipher.size()));
    QByteArray code(AesAuthenticationCodeLength, '\0');
    ASSERT_EQ(enc.finish(code.data()), AesZipStatus::Ok);
    const QByteArray stored = enc.header() + cipher + code;
    QIODevice* data = e->storedData();
    ASSERT_EQ(data->size(), stored.size());
    data->seek(0);
    ASSERT_EQ(data->write(stored), stored.size());

    QByteArray out;
    zip.extractToString(Name, &out);
    ASSERT_EQ(out, content);
    zip.setPassword(QStringLiteral("wrong-36757"));
    QByteArray bytes("caller's");
    QBuffer device(&bytes);
    device.open(QIODevice::ReadWrite);
    EXPECT_EQ(kindOf([&] { entry.saveToStream(&device); }), JOVZIP_ERROR_AUTHENTICATION_FAILED);
    EXPECT_EQ(bytes, QByteArray("caller's"));
    zip.setPassword(QStringLiteral("wrong-36758"));
    EXPECT_EQ(kindOf([&] { entry.saveToStream(&device); }), JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    zip.setPassword(QString());
    EXPECT_EQ(kindOf([&] { entry.saveToStream(&device); }), JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    EXPECT_EQ(bytes, QByteArray("caller's"));
}

using testsupport::AnsweringCallback;

// The callback supplies an AES entry's password as a traditional one's; AES keys with the
// password's UTF-8 bytes.
TEST(AesPassword, TheCallbackAnswersAndNonAsciiPasswordsWork)
{
    const QString password = QStringLiteral("пароль-密码");
    const QByteArray content = testsupport::makeBytes(5000, "text", 9);
    const QByteArray zip = archiveOf(content, 8, zeAes256, password);
    JOVZipFile archive = loaded(zip, QString());
    AnsweringCallback callback;
    JOVZipGetPassWordEvent event(&callback);
    archive.setOnGetPassword(event);
    QByteArray out;
    EXPECT_EQ(kindOf([&] { archive.extractToString(Name, &out); }), JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    callback.answer = password;
    archive.extractToString(Name, &out);
    EXPECT_EQ(out, content);
    EXPECT_EQ(callback.calls, 2);
}

// ---------------------------------------------------------------------------------------------
// AE-1 (bsdtar writes it from 20 bytes up): the CRC-32 in the records is checked.

TEST(AesAe1, ACrcThatDisagreesWithTheContentIsCaughtAfterTheCodePasses)
{
    QByteArray zip = testsupport::readFile(testsupport::dataPath(QStringLiteral("aes/aes128_deflate_bsdtar_descriptor.zip")));
    const QString fox = QStringLiteral("fox.txt");
    {
        JOVZipFile archive = loaded(zip);
        CJOVZipFileEntry* e = CJOVZipFile::fromInterface(archive)->entryAt(archive.indexOf(fox));
        AesExtraField field;
        ASSERT_EQ(e->aesField(&field), AesExtraFieldStatus::Ok);
        ASSERT_EQ(field.version, AesVendorAE1);
        ASSERT_NE(e->crc32(), 0ul);
        QByteArray out;
        archive.extractToString(fox, &out);
        EXPECT_EQ(out.size(), 180);
    }
    // The CRC-32 of fox.txt's central record (which a streamed entry's values come from).
    const int central = zip.indexOf(QByteArray("PK\x01\x02", 4), zip.indexOf(QByteArray("PK\x01\x02", 4)) + 1);
    ASSERT_GT(central, 0);
    ASSERT_EQ(zip.mid(central + 46, 7), QByteArray("fox.txt"));
    zip[central + 16] = char(zip[central + 16] ^ 0x01);
    JOVZipFile archive = loaded(zip);
    QByteArray bytes("caller's");
    QBuffer device(&bytes);
    device.open(QIODevice::ReadWrite);
    EXPECT_EQ(kindOf([&] { archive.extractToStream(fox, &device); }), JOVZIP_ERROR_CRC32_CHECK);
    EXPECT_EQ(bytes, QByteArray("caller's"));
    QByteArray out;
    archive.extractToString(QStringLiteral("hello.txt"), &out); // AE-2: no CRC to check
    EXPECT_EQ(out, QByteArray("Hello, AES world!\n"));
}

// ---------------------------------------------------------------------------------------------
// The real method of 7-Zip's AES entries: bzip2 and LZMA (14) decode like the others.

TEST(AesMethods, SevenZipsBzip2AndLzmaEntriesExtract)
{
    QByteArray fox;
    for (int i = 0; i < 4; ++i)
        fox += "The quick brown fox jumps over the lazy dog.\n";
    for (const char* fixture : {"aes/aes256_bzip2_7zz.zip", "aes/aes256_lzma_7zz.zip"}) {
        SCOPED_TRACE(fixture);
        JOVZipFile archive = loadZipFileSPtr(testsupport::dataPath(QLatin1String(fixture)), Password);
        QByteArray out;
        archive.extractToString(QStringLiteral("fox.txt"), &out);
        EXPECT_EQ(out, fox);
        archive.extractToString(QStringLiteral("hello.txt"), &out);
        EXPECT_EQ(out, QByteArray("Hello, AES world!\n"));
    }
}

// ---------------------------------------------------------------------------------------------
// A 0x9901 field that cannot be read is refused by name, before a password is asked for or a
// file made.

struct FieldDamage {
    const char* name;
    int offset; // into the 11-byte record
    char value;
    const char* words;
};

const FieldDamage FieldDamages[] = {
    {"Missing", 0, '\x02', "without its AES extra field (0x9901)"},
    {"OtherVendor", 7, 'X', "with a damaged AES extra field (0x9901)"},
    {"Version3", 4, '\x03', "of a version other than AE-1 and AE-2"},
    {"Strength4", 8, '\x04', "with a key length other than 128, 192 and 256 bits"},
};

class AesFieldDamaged : public testing::TestWithParam<FieldDamage> {};

TEST_P(AesFieldDamaged, IsRefusedByName)
{
    const FieldDamage& d = GetParam();
    QByteArray zip = testsupport::readFile(testsupport::dataPath(QStringLiteral("aes/aes256_stored_7zz.zip")));
    const QByteArray id("\x01\x99\x07\x00", 4);
    int patched = 0;
    for (int at = zip.indexOf(id); at >= 0; at = zip.indexOf(id, at + 1), ++patched)
        zip[at + d.offset] = d.value;
    ASSERT_EQ(patched, 4); // two entries, both records
    JOVZipFile archive = loaded(zip, QString());
    AnsweringCallback callback;
    callback.answer = Password;
    JOVZipGetPassWordEvent event(&callback);
    archive.setOnGetPassword(event);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hello.txt"));
    JOVZipFileEntry entry = archive.items(archive.indexOf(QStringLiteral("hello.txt")));
    try {
        entry.saveToFile(file);
        ADD_FAILURE() << "extracted";
    } catch (const JOVException& e) {
        EXPECT_EQ(e.kind, JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION);
        EXPECT_TRUE(e.message.contains(QLatin1String(d.words))) << e.message.toStdString();
        EXPECT_TRUE(e.message.contains(QLatin1String("hello.txt"))) << e.message.toStdString();
    }
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(callback.calls, 0);
    EXPECT_TRUE(entry.isEncrypted());
}

INSTANTIATE_TEST_SUITE_P(Fields, AesFieldDamaged, testing::ValuesIn(FieldDamages),
                         [](const testing::TestParamInfo<FieldDamage>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The setting, through the handle.

TEST(AesSetting, ChoosesTheCipherOfContentGivenAfterIt)
{
    JOVZipFile zip = createZipFileSPtr(Password);
    EXPECT_EQ(zip.encryption(), zeTraditional);
    QByteArray before = QByteArray("given before the setting; ").repeated(8); // deflates smaller
    zip.add(QStringLiteral("before.txt")).setData(before);
    zip.setEncryption(zeAes192);
    EXPECT_EQ(zip.encryption(), zeAes192);
    QByteArray after("given after the setting");
    zip.add(QStringLiteral("after.txt")).setData(after);
    EXPECT_EQ(kindOf([&] { zip.setEncryption(static_cast<JOVZipEncryption>(4)); }), JOVZIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zip.encryption(), zeAes192);

    // The extension interface gives the same, by QueryInterface.
    void* out = nullptr;
    ASSERT_EQ(zip->QueryInterface(IID_IJOVZipFile2, &out), K_S_OK);
    KComPtr<IJOVZipFile2> extension(static_cast<IJOVZipFile2*>(out), true);
    EXPECT_EQ(extension->encryption(), zeAes192);

    CJOVZipFile* file = CJOVZipFile::fromInterface(zip);
    EXPECT_EQ(file->entryAt(0)->method(), 8);
    EXPECT_TRUE(file->entryAt(0)->isEncrypted());
    EXPECT_EQ(file->entryAt(1)->method(), 99);

    JOVZipFile again = loaded(testsupport::savedBytes(zip));
    EXPECT_EQ(again.encryption(), zeTraditional) << "a loaded archive starts traditional";
    QByteArray text;
    again.extractToString(QStringLiteral("before.txt"), &text);
    EXPECT_EQ(text, before);
    again.extractToString(QStringLiteral("after.txt"), &text);
    EXPECT_EQ(text, after);
}

// New content for a loaded AES entry follows the setting of its archive: traditional here, so
// the entry loses method 99, its 0x9901 field and version 5.1; and the other way round.
TEST(AesSetting, NewContentForAnAesEntryFollowsTheArchive)
{
    JOVZipFile zip = loaded(archiveOf("first content", 0, zeAes256));
    QByteArray replacement("second content");
    zip.items(0).setData(replacement);
    const FirstEntry e = firstEntry(testsupport::savedBytes(zip));
    for (int h = 0; h < 2; ++h) {
        EXPECT_EQ(e.method[h], 0);
        EXPECT_EQ(e.versionNeeded[h], 20);
        EXPECT_TRUE(e.flags[h] & 1);
        EXPECT_FALSE(hasExtraBlock(e.extra[h], AesExtraFieldId));
    }
    QByteArray text;
    loaded(testsupport::savedBytes(zip)).extractToString(Name, &text);
    EXPECT_EQ(text, replacement);

    zip.setEncryption(zeAes128);
    zip.items(0).setData(replacement);
    const FirstEntry a = firstEntry(testsupport::savedBytes(zip));
    EXPECT_EQ(a.method[0], 99);
    AesExtraField field;
    ASSERT_EQ(findAesExtraField(a.extra[0], &field), AesExtraFieldStatus::Ok);
    EXPECT_EQ(field.strength, 1);
    EXPECT_EQ(field.method, 0);
    ASSERT_EQ(findAesExtraField(a.extra[1], &field), AesExtraFieldStatus::Ok);
    EXPECT_FALSE(a.extra[0].mid(AesExtraFieldRecordLength).contains(QByteArray("\x01\x99", 2))) << "two AES fields";
    loaded(testsupport::savedBytes(zip)).extractToString(Name, &text);
    EXPECT_EQ(text, replacement);

    // Without a password nothing is encrypted, whatever the setting.
    zip.setPassword(QString());
    zip.items(0).setData(replacement);
    EXPECT_EQ(firstEntry(testsupport::savedBytes(zip)).method[0], 0);
    EXPECT_FALSE(zip.items(0).isEncrypted());
}

} // namespace

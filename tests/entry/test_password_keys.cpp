// A non-ASCII password has two keyings (the low byte of each UTF-16 unit, as earlier versions of
// JOVZip wrote; the UTF-8 bytes, as the tools and this version write). When both pass the
// one-byte header check, which a wrong key does one time in 256, the CRC-32 decides: the right
// content comes out either way, and the password is asked for once.
#include "testsupport.h"
#include "archive/CJOVZipFile.h"
#include "crypto/JOVZipDecryptEngine_p.h"
#include "crypto/ZipCryptoPassword.h"
#include "entry/CJOVZipFileEntry.h"
#include "format/ZipRecordLayout.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <cstdlib>

using namespace jovzip;

namespace {

const QString Password = QString::fromUtf8("pässwörd");

enum class Keying { LowBytes, Utf8 };

struct KeyCase {
    const char* name;
    Keying written;
    int method;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

QByteArray storedBytes(CJOVZipFileEntry* entry)
{
    QIODevice* d = entry->storedData();
    d->seek(0);
    return d->readAll();
}

bool headerPasses(const QByteArray& stored, const QByteArray& key, quint32 crc)
{
    ZipCryptoDecryptor engine;
    return engine.verifyHeaderWithKey(reinterpret_cast<const unsigned char*>(stored.constData()), key,
                                      static_cast<long>(crc));
}

class KeyTrial : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTrial, BothKeyingsPassingTheHeaderStillGiveTheContent)
{
    const KeyCase& c = GetParam();
    const QByteArray content = testsupport::makeBytes(3000, "text", 9);
    const QByteArray lowBytes = zipCryptoLowByteKey(Password);
    const QByteArray utf8 = zipCryptoWriteKey(Password);
    ASSERT_NE(lowBytes, utf8);

    KComPtr<IJOVZipFile> archive;
    archive.Attach(createZipFile(Password));
    CJOVZipFileEntry* entry =
        CJOVZipFile::fromInterface(archive)->appendNewEntry(QStringLiteral("a.txt"), 0, 0.0, QString());
    entry->setMethod(c.method);
    const QByteArray& other = c.written == Keying::Utf8 ? lowBytes : utf8;
    // New filler bytes for every try, until the other keying passes the header check by chance
    // (one time in 256 on average).
    std::srand(1);
    bool found = false;
    for (int attempt = 0; attempt < 20000 && !found; ++attempt) {
        entry->setData(content);
        QByteArray stored = storedBytes(entry);
        if (c.written == Keying::LowBytes) {
            // Decrypted with the UTF-8 key, encrypted again by the exported engine, whose QString
            // form keys as earlier versions of JOVZip did.
            ZipCryptoDecryptor decryptor;
            ASSERT_TRUE(decryptor.verifyHeaderWithKey(reinterpret_cast<const unsigned char*>(stored.constData()), utf8,
                                                      static_cast<long>(entry->crc32())));
            QByteArray body = stored.mid(12);
            decryptor.decodeBuffer(body.data(), body.size());
            JOVZipEncryptEngine encryptor;
            unsigned char header[12];
            encryptor.createheader(header, Password, static_cast<long>(entry->crc32()));
            encryptor.encodeBuffer(body.data(), body.size());
            stored = QByteArray(reinterpret_cast<const char*>(header), 12) + body;
            QIODevice* d = entry->storedData();
            ASSERT_TRUE(d->seek(0));
            ASSERT_EQ(d->write(stored), stored.size());
        }
        found = headerPasses(stored, other, static_cast<quint32>(entry->crc32()));
    }
    ASSERT_TRUE(found) << "no header that both keyings pass";

    KBlockMemoryStream saved;
    archive->saveToStream(&saved);
    saved.seek(0);
    JOVZipFile loaded = loadZipFileSPtr(&saved, QString());
    testsupport::AnsweringCallback asking;
    asking.answer = Password;
    JOVZipGetPassWordEvent event(&asking);
    loaded.setOnGetPassword(event);
    QByteArray out;
    loaded.extractToString(QStringLiteral("a.txt"), &out);
    EXPECT_TRUE(out == content);
    EXPECT_EQ(asking.calls, 1);
}

const KeyCase kKeyCases[] = {
    {"utf8_written_stored", Keying::Utf8, Method::Stored},
    {"utf8_written_deflate", Keying::Utf8, Method::Deflate},
    {"low_bytes_written_stored", Keying::LowBytes, Method::Stored},
    {"low_bytes_written_deflate", Keying::LowBytes, Method::Deflate},
};

std::string keyCaseName(const testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Keyings, KeyTrial, testing::ValuesIn(kKeyCases), keyCaseName);

// The exported engines keep their low-byte keys; the QString their notes suggest (each UTF-8
// byte as one unit) opens what the library writes.
TEST(ExportedEngines, KeyArchivesOfTheLibraryThroughTheirUtf8BytesAsUnits)
{
    const QByteArray content = testsupport::makeBytes(500, "text", 11);
    KComPtr<IJOVZipFile> archive;
    archive.Attach(createZipFile(Password));
    CJOVZipFileEntry* entry =
        CJOVZipFile::fromInterface(archive)->appendNewEntry(QStringLiteral("a.txt"), 0, 0.0, QString());
    entry->setMethod(Method::Stored);
    std::srand(3);
    for (int attempt = 0; attempt < 100; ++attempt) {
        entry->setData(content);
        const QByteArray stored = storedBytes(entry);
        const auto* header = reinterpret_cast<const unsigned char*>(stored.constData());
        const long check = static_cast<long>(entry->crc32());
        JOVZipDecryptEngine asUnits;
        ASSERT_TRUE(asUnits.verifyHeader(header, QString::fromLatin1(Password.toUtf8()), check));
        QByteArray body = stored.mid(12);
        asUnits.decodeBuffer(body.data(), body.size());
        EXPECT_TRUE(body == content);
        JOVZipDecryptEngine plain;
        if (!plain.verifyHeader(header, Password, check))
            return; // the plain QString keys differently: shown
    }
    FAIL() << "the plain password passed every header";
}

// Neither keying is right: a header that passes by chance still ends in the CRC-32 failure, not
// in other bytes handed out as the content.
TEST(KeyTrialWrong, AWrongPasswordPassingTheHeaderFailsTheCheck)
{
    const QByteArray content = testsupport::makeBytes(3000, "text", 10);
    const QString wrong = QString::fromUtf8("wröng");
    KComPtr<IJOVZipFile> archive;
    archive.Attach(createZipFile(Password));
    CJOVZipFileEntry* entry =
        CJOVZipFile::fromInterface(archive)->appendNewEntry(QStringLiteral("a.txt"), 0, 0.0, QString());
    std::srand(2);
    bool found = false;
    for (int attempt = 0; attempt < 20000 && !found; ++attempt) {
        entry->setData(content);
        const QByteArray stored = storedBytes(entry);
        for (const QByteArray& key : zipCryptoReadKeys(wrong))
            found = found || headerPasses(stored, key, static_cast<quint32>(entry->crc32()));
    }
    ASSERT_TRUE(found);
    KBlockMemoryStream saved;
    archive->saveToStream(&saved);
    saved.seek(0);
    JOVZipFile loaded = loadZipFileSPtr(&saved, wrong);
    QByteArray out;
    // The wrong key's bytes are no deflate data, or decode to content that does not check out.
    const int kind = testsupport::kindOf([&] { loaded.extractToString(QStringLiteral("a.txt"), &out); });
    EXPECT_TRUE(kind == JOVZIP_ERROR_DATA_DAMAGED || kind == JOVZIP_ERROR_CRC32_CHECK ||
                kind == JOVZIP_ERROR_CONTENT_SIZE_MISMATCH)
        << kind;
    EXPECT_TRUE(out.isEmpty());
}

} // namespace

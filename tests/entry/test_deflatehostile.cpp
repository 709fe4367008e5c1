// Deflate data that does not match its records, through each inflate path: small entries
// (libdeflate whole, zlib deciding what libdeflate does not take) and large ones (ISA-L
// streaming, zlib decoding again what ISA-L refuses). Each fails as the records' check says:
// a stream that cannot be decoded is damaged data, one that decodes to another size a failed
// check; nothing beyond the recorded size is ever written, and no file is left behind.
#include "codec/DeflateChoice.h"
#include "crypto/AesZipEncryptor.h"
#include "format/AesExtraField.h"
#include "rawzip.h"
#include "testsupport.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <zlib.h>

using namespace jovzip;

namespace {

enum class Defect {
    None,
    LongerThanRecorded,  // the records say 1,000 bytes fewer than the stream gives
    ShorterThanRecorded, // the records say 1,000 bytes more
    EndsEarly,           // the stream is cut in the middle
    ReservedBlockType,   // the first block is of type 3, which no decoder takes
    DamagedInside,       // one byte in the middle of the stream flipped
};

struct HostileRow {
    const char* name;
    qint64 size; // small: up to the whole-entry limit; large: above
    Defect defect;
    bool aes;
    int kind;         // through extractToString
    int decompressKind; // through decompressToFile (plain entries); 0: nothing raised
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

constexpr qint64 Small = 300000;
constexpr qint64 Large = LibdeflateWholeEntryLimit + 700000;
constexpr int Crc = JOVZIP_ERROR_CRC32_CHECK;
constexpr int Size = JOVZIP_ERROR_CONTENT_SIZE_MISMATCH;
constexpr int Damaged = JOVZIP_ERROR_DATA_DAMAGED;
constexpr int DecompressDamaged = JOVZIP_ERROR_EXTRACT_TO_FILE; // decompressToFile keeps its message

const HostileRow kRows[] = {
    {"small_intact", Small, Defect::None, false, testsupport::NothingRaised, 0},
    {"small_longer_than_recorded", Small, Defect::LongerThanRecorded, false, Size, Size},
    {"small_shorter_than_recorded", Small, Defect::ShorterThanRecorded, false, Size, Size},
    {"small_ends_early", Small, Defect::EndsEarly, false, Damaged, DecompressDamaged},
    {"small_reserved_block_type", Small, Defect::ReservedBlockType, false, Damaged, DecompressDamaged},
    {"small_damaged_inside", Small, Defect::DamagedInside, false, Crc, 0},
    {"large_intact", Large, Defect::None, false, testsupport::NothingRaised, 0},
    {"large_longer_than_recorded", Large, Defect::LongerThanRecorded, false, Size, Size},
    {"large_shorter_than_recorded", Large, Defect::ShorterThanRecorded, false, Size, Size},
    {"large_ends_early", Large, Defect::EndsEarly, false, Damaged, DecompressDamaged},
    {"large_reserved_block_type", Large, Defect::ReservedBlockType, false, Damaged, DecompressDamaged},
    {"large_damaged_inside", Large, Defect::DamagedInside, false, Crc, 0},
    // AES: the code covers the ciphertext, so it checks out and the deflate data decides; zlib's
    // second decoding after ISA-L's refusal must key the decryption anew. (AE-2 records no
    // CRC-32: damage that still decodes to the recorded size is the code's to find.)
    {"aes_small_longer_than_recorded", Small, Defect::LongerThanRecorded, true, Size, 0},
    {"aes_small_ends_early", Small, Defect::EndsEarly, true, Damaged, 0},
    {"aes_large_intact", Large, Defect::None, true, testsupport::NothingRaised, 0},
    {"aes_large_longer_than_recorded", Large, Defect::LongerThanRecorded, true, Size, 0},
    {"aes_large_reserved_block_type", Large, Defect::ReservedBlockType, true, Damaged, 0},
};

rawzip::Entry hostileEntry(const HostileRow& row, const QByteArray& content)
{
    QByteArray stream = rawzip::rawDeflate(content);
    rawzip::Entry e = rawzip::describing("entry", content, QByteArray());
    switch (row.defect) {
    case Defect::None:
        break;
    case Defect::LongerThanRecorded:
        e.uncompressedSize -= 1000;
        break;
    case Defect::ShorterThanRecorded:
        e.uncompressedSize += 1000;
        break;
    case Defect::EndsEarly:
        stream.truncate(stream.size() / 2);
        break;
    case Defect::ReservedBlockType:
        stream[0] = static_cast<char>(stream[0] | 0x06);
        break;
    case Defect::DamagedInside:
        stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x55);
        break;
    }
    if (!row.aes) {
        e.stored = stream;
        return e;
    }
    AesZipEncryptor aes;
    EXPECT_EQ(aes.begin(QStringLiteral("pw"), AesStrength::Aes256), AesZipStatus::Ok);
    EXPECT_TRUE(aes.encrypt(stream.data(), stream.size()));
    char code[AesAuthenticationCodeLength];
    EXPECT_EQ(aes.finish(code), AesZipStatus::Ok);
    e.stored = aes.header() + stream + QByteArray(code, AesAuthenticationCodeLength);
    e.method = 99;
    e.flags = 1;
    e.crc = 0; // AE-2
    e.extra = aesExtraFieldRecord(AesExtraField{AesVendorAE2, 3, 8});
    return e;
}

class DeflateHostile : public testing::TestWithParam<HostileRow> {};

TEST_P(DeflateHostile, FailsAsTheRecordsCheckSays)
{
    const HostileRow row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, "mixed", 41);
    KBlockMemoryStream stream;
    stream.write(rawzip::archive({hostileEntry(row, content)}));
    stream.seek(0);
    const QString password = row.aes ? QStringLiteral("pw") : QString();
    JOVZipFile zip = loadZipFileSPtr(&stream, password);

    QByteArray back;
    EXPECT_EQ(testsupport::kindOf([&] { zip.extractToString(QStringLiteral("entry"), &back); }), row.kind);
    if (row.kind == testsupport::NothingRaised)
        EXPECT_TRUE(back == content);
    else
        EXPECT_LE(back.size(), qint64(zip.items(0).uncompressedSize())) << "more than the records say";

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.bin"));
    EXPECT_EQ(testsupport::kindOf([&] { zip.items(0).saveToFile(file); }), row.kind);
    EXPECT_EQ(QFile::exists(file), row.kind == testsupport::NothingRaised);
    if (!row.aes) {
        QFile::remove(file);
        const int kind = testsupport::kindOf([&] { zip.items(0).decompressToFile(file); });
        EXPECT_EQ(kind, row.decompressKind == 0 ? row.kind : row.decompressKind);
        EXPECT_EQ(QFile::exists(file), kind == testsupport::NothingRaised);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DeflateHostile, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

} // namespace

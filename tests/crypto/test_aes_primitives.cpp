// The AES parts' primitives against published vectors, the AE-x counter layout and the key
// split (the 0x9901 extra field is tested with the other extra fields, tests/format/).
#include "testsupport.h"
#include "crypto/AesCtrCipher.h"
#include "crypto/AesZipKeys.h"
#include "crypto/HmacSha1.h"
#include <QtCore/QByteArray>
#include <vector>

using namespace jovzip;

namespace {

// fromHex skips characters that are not hex digits, so a mistyped vector gives wrong or fewer
// bytes instead of an error.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// The pointer borrows the array's buffer: it holds only while b lives and stays unmodified. A
// temporary lasts just to the end of the full expression.
const unsigned char* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// ---------------------------------------------------------------------------------------------
// PBKDF2-HMAC-SHA1, RFC 6070 section 2 (the 16,777,216-iteration vector left out for time).

struct Pbkdf2Row {
    // Becomes the test's name suffix, so it must be unique within the suite and made of letters,
    // digits and underscores.
    const char* name;
    // Password and salt are byte arrays rather than C strings so that a zero byte inside them
    // still counts.
    QByteArray password;
    QByteArray salt;
    int iterations;
    const char* expected; // hex, its length is dkLen
};

class Pbkdf2Rfc6070 : public ::testing::TestWithParam<Pbkdf2Row> {};

TEST_P(Pbkdf2Rfc6070, MatchesTheVector)
{
    const Pbkdf2Row& row = GetParam();
    const QByteArray expected = hex(row.expected);
    // The buffer's size is the length requested from the derivation: 40 hex digits ask for 20
    // bytes.
    QByteArray out(expected.size(), '\0');
    QString error;
    ASSERT_TRUE(pbkdf2HmacSha1(row.password.constData(), static_cast<std::size_t>(row.password.size()), u8(row.salt),
                               static_cast<std::size_t>(row.salt.size()), row.iterations,
                               reinterpret_cast<unsigned char*>(out.data()), static_cast<std::size_t>(out.size()),
                               &error))
        << error.toStdString();
    // Compared as hex so that a mismatch prints readable digits.
    EXPECT_EQ(out.toHex(), expected.toHex());
}

// "long" wants 25 bytes, more than one 20-byte SHA-1 digest, so a second output block is needed;
// "nul" wants 16, so a digest is cut short. The "nul" inputs pass explicit lengths (4 + 1 + 4 = 9
// and 2 + 1 + 2 = 5) because a plain literal would end at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Pbkdf2Rfc6070,
    ::testing::Values(
        Pbkdf2Row{"c1", "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        Pbkdf2Row{"c2", "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        Pbkdf2Row{"c4096", "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        Pbkdf2Row{"long", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
                  "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        Pbkdf2Row{"nul", QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096,
                  "56fa6aa75548099dcc37d7f03425e0c3"}),
    [](const ::testing::TestParamInfo<Pbkdf2Row>& info) { return std::string(info.param.name); });

// Only the return value is checked; nothing is asserted about out after a refusal.
TEST(Pbkdf2, RefusesZeroIterations)
{
    unsigned char out[20];
    const unsigned char salt[4] = {1, 2, 3, 4};
    EXPECT_FALSE(pbkdf2HmacSha1("x", 1, salt, 4, 0, out, sizeof out));
}

// The AE-x split of the derived bytes: AES key, HMAC key, verifier, in that order; the
// password counts by its UTF-8 bytes.
TEST(AesZipKeys, SplitsTheDerivedBytesInOrder)
{
    struct Row {
        QString password;
        AesStrength strength;
        // As hex, the two keys are equally long, 32 digits for AES-128 and 64 for AES-256; the
        // verifier has 4.
        const char* aesKey;
        const char* hmacKey;
        const char* verifier;
    };
    // The second password has 9 characters but 13 UTF-8 bytes: six ASCII letters, two letters of 2
    // bytes and one sign of 3. A derivation that used one byte per character would miss its
    // expected keys.
    const Row rows[] = {
        {QStringLiteral("jovzip-aes"), AesStrength::Aes128, "68c0b6566722ccebb79712e11744493c",
         "ca0e272d99af7048c0aede60bd5c3d1f", "0dce"},
        {QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd\xe2\x82\xac"), AesStrength::Aes256,
         "b2e4b7392ab02eb03b7bba91d6597c873ce23f343a3db51303b4b149194013a8",
         "d036d61a4b2653b5eece919f026d91ea4d0628b03c2b65cbcfdac52384b11e50", "f597"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password.toStdString());
        // The derivation is given no salt length, so the strength decides how much of this buffer
        // counts: 01 to 08 for AES-128, 01 to 10 (hex) for AES-256. Sizing it for the longest salt
        // serves every row.
        unsigned char salt[AesMaxSaltLength];
        for (int i = 0; i < AesMaxSaltLength; ++i)
            salt[i] = static_cast<unsigned char>(i + 1);
        AesZipKeys keys;
        ASSERT_TRUE(deriveAesZipKeys(aesPasswordBytes(row.password), row.strength, salt, &keys));
        // One length serves both keys, since the HMAC key is as long as the AES key.
        const int n = aesKeyLength(row.strength);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.aesKey), n).toHex(), QByteArray(row.aesKey));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.hmacKey), n).toHex(), QByteArray(row.hmacKey));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(keys.verifier), 2).toHex(), QByteArray(row.verifier));
    }
}

TEST(AesZipFormat, LengthsByStrength)
{
    EXPECT_EQ(aesKeyLength(AesStrength::Aes128), 16);
    EXPECT_EQ(aesKeyLength(AesStrength::Aes192), 24);
    EXPECT_EQ(aesKeyLength(AesStrength::Aes256), 32);
    // The salt is half as long as the key.
    EXPECT_EQ(aesSaltLength(AesStrength::Aes128), 8);
    EXPECT_EQ(aesSaltLength(AesStrength::Aes192), 12);
    EXPECT_EQ(aesSaltLength(AesStrength::Aes256), 16);
    // Salt, verifier and authentication code add 28 bytes to an entry.
    EXPECT_EQ(aesOverhead(AesStrength::Aes256), 16 + 2 + 10);
}

// ---------------------------------------------------------------------------------------------
// HMAC-SHA1, RFC 2202 section 3, fed whole and in odd pieces.

TEST(HmacSha1, Rfc2202Vectors)
{
    struct Row {
        QByteArray key;
        QByteArray data;
        const char* expected;
    };
    // The 80-byte key exceeds SHA-1's 64-byte block, so HMAC must hash it down first; the 20-byte
    // and 4-byte keys are padded instead.
    const Row rows[] = {
        {QByteArray(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Row& row : rows) {
        // 0 stands for a single update with all the data; 1 and 5 are piece lengths.
        for (int split : {0, 1, 5}) {
            SCOPED_TRACE(row.data.toStdString() + " split " + std::to_string(split));
            HmacSha1 mac;
            ASSERT_TRUE(mac.init(u8(row.key), static_cast<std::size_t>(row.key.size())));
            for (int at = 0; at < row.data.size();) {
                // The last piece is cut to what is left: the 8 bytes of "Hi There" at split 5 go
                // in as 5 and 3.
                const int n = split == 0 ? row.data.size() : qMin(split, row.data.size() - at);
                ASSERT_TRUE(mac.update(u8(row.data) + at, static_cast<std::size_t>(n)));
                at += n;
            }
            unsigned char out[HmacSha1::DigestLength];
            ASSERT_TRUE(mac.final(out));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex(), QByteArray(row.expected));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// AES, FIPS-197 appendices B and C: one block under each key size.

struct AesRow {
    const char* name;
    // Its length selects the variant: 32, 48 or 64 digits give a key of 16, 24 or 32 bytes.
    const char* key;
    const char* plain;
    const char* cipher;
};

class AesFips197 : public ::testing::TestWithParam<AesRow> {};

TEST_P(AesFips197, EncryptsTheExampleBlock)
{
    const AesRow& row = GetParam();
    const QByteArray key = hex(row.key);
    const QByteArray plain = hex(row.plain);
    AesCtrCipher aes;
    ASSERT_TRUE(aes.setKey(u8(key), key.size())) << aes.errorString().toStdString();
    unsigned char out[16];
    // This encrypts the given block directly, without the counter, so the output can be held
    // against the standard's example. The last argument counts blocks, not bytes.
    ASSERT_TRUE(aes.encryptBlocks(u8(plain), out, 1));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 16).toHex(), QByteArray(row.cipher));
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, AesFips197,
    ::testing::Values(AesRow{"B_128", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
                             "3925841d02dc09fbdc118597196a0b32"},
                      AesRow{"C1_128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
                             "69c4e0d86a7b0430d8cdb78070b4c55a"},
                      AesRow{"C2_192", "000102030405060708090a0b0c0d0e0f1011121314151617",
                             "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
                      AesRow{"C3_256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                             "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"}),
    [](const ::testing::TestParamInfo<AesRow>& info) { return std::string(info.param.name); });

TEST(AesCtrCipher, RefusesKeysOfOtherLengthsAndUseWithoutAKey)
{
    // As long as the largest length tried below, so no call is handed a length beyond the array.
    const unsigned char key[33] = {};
    unsigned char data[16] = {};
    AesCtrCipher aes;
    // Without a key there is no key stream, so the call must report failure.
    EXPECT_FALSE(aes.apply(data, sizeof data));
    for (int n : {0, 15, 17, 20, 33})
        EXPECT_FALSE(aes.setKey(key, n)) << n;
    EXPECT_FALSE(aes.apply(data, sizeof data)); // a refused key leaves it unkeyed
}

// The key stream is AES of a 16-byte little-endian counter that starts at 1: block i (from 0)
// encrypts the number i + 1. Blocks 255 and 256 show the carry into the second byte, which a
// big-endian counter would get wrong.
TEST(AesCtrCipher, KeyStreamIsTheLittleEndianCounterFromOne)
{
    const QByteArray key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    constexpr std::size_t Blocks = 70000; // past 65,536: the carry into the third byte
    // Applying the stream to zeros leaves the key stream itself, because x XOR 0 is x.
    std::vector<unsigned char> stream(Blocks * 16, 0);
    AesCtrCipher ctr;
    ASSERT_TRUE(ctr.setKey(u8(key), key.size()));
    ASSERT_TRUE(ctr.apply(stream.data(), stream.size()));

    // A separate object encrypts the expected counters one by one, apart from the streaming state
    // of ctr.
    AesCtrCipher ecb;
    ASSERT_TRUE(ecb.setKey(u8(key), key.size()));
    // The indices sit on both sides of each carry. Block 254 encrypts 255 (bytes ff 00 00), block
    // 255 encrypts 256 (00 01 00), block 65535 encrypts 65536 (00 00 01), and the last, 69999,
    // encrypts 70000 (70 11 01).
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(254), std::size_t(255), std::size_t(256),
                          std::size_t(65535), std::size_t(65536), Blocks - 1}) {
        unsigned char counter[16] = {};
        quint64 n = i + 1;
        // Lowest byte first; the upper eight bytes stay zero.
        for (int b = 0; b < 8; ++b, n >>= 8)
            counter[b] = static_cast<unsigned char>(n & 0xFF);
        unsigned char expected[16];
        ASSERT_TRUE(ecb.encryptBlocks(counter, expected, 1));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stream.data() + 16 * i), 16).toHex(),
                  QByteArray(reinterpret_cast<const char*>(expected), 16).toHex())
            << "block " << i;
    }
}

// Calls of any length continue one stream: partial blocks carry over, and a new key restarts
// the counter.
TEST(AesCtrCipher, StreamContinuesAcrossCallsOfAnyLength)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    // 6250 whole blocks and 3 bytes, so the stream also ends inside a block.
    const QByteArray plain = testsupport::makeBytes(100003, "random", 7);
    // apply works in place; writing to this copy detaches it and leaves plain intact for the later
    // passes.
    QByteArray whole = plain;
    AesCtrCipher ctr;
    ASSERT_TRUE(ctr.setKey(u8(key), key.size()));
    ASSERT_TRUE(ctr.apply(reinterpret_cast<unsigned char*>(whole.data()), static_cast<std::size_t>(whole.size())));
    // Guards against an apply that does nothing, which would make every comparison below pass.
    ASSERT_NE(whole, plain);

    // 15 and 1 complete a block between them, then 17 runs one byte into the next. The third
    // pattern puts a long call at an unaligned position and includes an empty call, which must not
    // move the stream. 65539 is 4096 blocks plus 3 bytes.
    for (const std::vector<int>& pattern : {std::vector<int>{1}, std::vector<int>{15, 1, 17},
                                            std::vector<int>{3, 8192, 5, 16, 0}, std::vector<int>{65539}}) {
        QByteArray split = plain;
        // Setting the key again on the same object must restart at counter 1; otherwise this pass
        // would carry on from the previous one and differ from whole.
        ASSERT_TRUE(ctr.setKey(u8(key), key.size()));
        std::size_t at = 0, k = 0;
        while (at < static_cast<std::size_t>(split.size())) {
            // Lengths cycle through the pattern and the last is cut to the remaining bytes. A
            // pattern needs at least one nonzero length, or the loop would never advance.
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(pattern[k++ % pattern.size()]), split.size() - at);
            ASSERT_TRUE(ctr.apply(reinterpret_cast<unsigned char*>(split.data()) + at, n));
            at += n;
        }
        EXPECT_EQ(split, whole) << "pattern starting " << pattern[0];
    }
}

} // namespace

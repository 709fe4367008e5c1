// The AES parts' primitives against published vectors, the AE-x counter layout and the key
// split (the 0x9901 extra field is tested with the other extra fields, tests/format/).
#include "testsupport.h"
#include "crypto/AesCtrCipher.h"
#include "crypto/AesZipKeys.h"
#include "crypto/HmacSha1.h"
#include <QtCore/QByteArray>
#include <openssl/evp.h>
#include <memory>
#include <random>
#include <thread>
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

INSTANTIATE_TEST_SUITE_P(
    Vectors, Pbkdf2Rfc6070,
    ::testing::Values(
        Pbkdf2Row{"c1", "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        Pbkdf2Row{"c2", "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        Pbkdf2Row{"c4096", "password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
        Pbkdf2Row{"long", "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
                  "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        Pbkdf2Row{"nul", QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096,
                  "56fa6aa75548099dcc37d7f03425e0c3"}),
    [](const ::testing::TestParamInfo<Pbkdf2Row>& info) { return std::string(info.param.name); });

TEST(Pbkdf2, RefusesZeroIterations)
{
    unsigned char out[20];
    const unsigned char salt[4] = {1, 2, 3, 4};
    EXPECT_FALSE(pbkdf2HmacSha1("x", 1, salt, 4, 0, out, sizeof out));
    QString error;
    EXPECT_FALSE(pbkdf2HmacSha1(nullptr, 1, salt, 4, 1, out, sizeof out, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(pbkdf2HmacSha1(nullptr, 0, salt, 4, 1, out, sizeof out)) << "no password is an empty one";
}

// Against libcrypto's own PBKDF2 on random passwords (empty, shorter and longer than SHA-1's
// 64-byte block, whose key is hashed first, any byte value) and salts of every AES strength,
// with the key material each strength derives, and output lengths and round counts that end
// off a 20-byte block.
TEST(Pbkdf2, MatchesLibcryptoOnRandomPasswordsAndSalts)
{
    const int seed = ::testing::UnitTest::GetInstance()->random_seed(); // new each run unless given
    std::mt19937 random(static_cast<unsigned>(seed));
    const int passwordLengths[] = {0, 1, 19, 20, 55, 63, 64, 65, 100, 200};
    int cases = 0;
    for (AesStrength strength : {AesStrength::Aes128, AesStrength::Aes192, AesStrength::Aes256}) {
        const int saltLength = aesSaltLength(strength);
        for (int passwordLength : passwordLengths) {
            for (int iterations : {AesPbkdf2Iterations, 1, 2, 37}) {
                for (int outLength : {2 * aesKeyLength(strength) + AesVerifierLength, 1, 21, 40}) {
                    QByteArray password(passwordLength, '\0'), salt(saltLength, '\0');
                    for (char& c : password)
                        c = static_cast<char>(random());
                    for (char& c : salt)
                        c = static_cast<char>(random());
                    QByteArray ours(outLength, '\0'), theirs(outLength, '\0');
                    ASSERT_TRUE(pbkdf2HmacSha1(password.constData(), static_cast<std::size_t>(passwordLength), u8(salt),
                                               static_cast<std::size_t>(saltLength), iterations,
                                               reinterpret_cast<unsigned char*>(ours.data()),
                                               static_cast<std::size_t>(outLength)));
                    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), passwordLength, u8(salt), saltLength, iterations,
                                                EVP_sha1(), outLength, reinterpret_cast<unsigned char*>(theirs.data())),
                              1);
                    ASSERT_EQ(ours.toHex(), theirs.toHex())
                        << "--gtest_random_seed=" << seed << ": password " << password.toHex().constData() << ", salt "
                        << salt.toHex().constData() << ", " << iterations << " rounds";
                    ++cases;
                }
            }
        }
    }
    EXPECT_EQ(cases, 3 * 10 * 4 * 4);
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
    const Row rows[] = {
        {QByteArray(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {QByteArray(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Row& row : rows) {
        for (int split : {0, 1, 5}) {
            SCOPED_TRACE(row.data.toStdString() + " split " + std::to_string(split));
            HmacSha1 mac;
            ASSERT_TRUE(mac.init(u8(row.key), static_cast<std::size_t>(row.key.size())));
            for (int at = 0; at < row.data.size();) {
                const int n = split == 0 ? row.data.size() : qMin(split, row.data.size() - at);
                ASSERT_TRUE(mac.update(u8(row.data) + at, static_cast<std::size_t>(n)));
                at += n;
            }
            unsigned char out[HmacSha1::DigestLength];
            ASSERT_TRUE(mac.final(out));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex(), QByteArray(row.expected));
            // The key's states are kept: a second code under it needs no init().
            EXPECT_FALSE(mac.update(u8(row.data), 1)) << "after final";
            ASSERT_TRUE(mac.reset());
            ASSERT_TRUE(mac.update(u8(row.data), static_cast<std::size_t>(row.data.size())));
            ASSERT_TRUE(mac.final(out));
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex(), QByteArray(row.expected));
        }
    }
    HmacSha1 unkeyed;
    unsigned char out[HmacSha1::DigestLength];
    EXPECT_FALSE(unkeyed.reset());
    EXPECT_FALSE(unkeyed.update(out, 1));
    EXPECT_FALSE(unkeyed.final(out));
    EXPECT_FALSE(unkeyed.errorString().isEmpty());
}

// chain() is PBKDF2's loop: each round the code of the last 20-byte code, XORed into the sum.
TEST(HmacSha1, ChainIsTheCodeOfTheCodeRoundByRound)
{
    const QByteArray key = testsupport::makeBytes(77, "random", 3); // hashed first: longer than a block
    HmacSha1 mac;
    ASSERT_TRUE(mac.init(u8(key), static_cast<std::size_t>(key.size())));
    unsigned char u[HmacSha1::DigestLength], sum[HmacSha1::DigestLength];
    for (int i = 0; i < HmacSha1::DigestLength; ++i) {
        u[i] = static_cast<unsigned char>(i * 13);
        sum[i] = static_cast<unsigned char>(255 - i);
    }
    unsigned char expectedU[HmacSha1::DigestLength], expectedSum[HmacSha1::DigestLength];
    std::copy(u, u + sizeof u, expectedU);
    std::copy(sum, sum + sizeof sum, expectedSum);
    for (int round = 0; round < 5; ++round) {
        HmacSha1 plain;
        ASSERT_TRUE(plain.init(u8(key), static_cast<std::size_t>(key.size())));
        ASSERT_TRUE(plain.update(expectedU, sizeof expectedU));
        ASSERT_TRUE(plain.final(expectedU));
        for (int i = 0; i < HmacSha1::DigestLength; ++i)
            expectedSum[i] ^= expectedU[i];
    }
    mac.chain(u, sum, 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(u), sizeof u).toHex(),
              QByteArray(reinterpret_cast<const char*>(expectedU), sizeof expectedU).toHex());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(sum), sizeof sum).toHex(),
              QByteArray(reinterpret_cast<const char*>(expectedSum), sizeof expectedSum).toHex());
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

const AesRow Fips197Rows[] = {
    {"C1_128", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C2_192", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C3_256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

::testing::AssertionResult encryptsTheExample(AesCtrCipher& aes, const AesRow& row)
{
    const QByteArray key = hex(row.key);
    if (!aes.setKey(u8(key), key.size()))
        return ::testing::AssertionFailure() << row.name << ": " << aes.errorString().toStdString();
    unsigned char out[16];
    if (!aes.encryptBlocks(u8(hex(row.plain)), out, 1))
        return ::testing::AssertionFailure() << row.name << ": " << aes.errorString().toStdString();
    const QByteArray got = QByteArray(reinterpret_cast<const char*>(out), 16).toHex();
    if (got != row.cipher)
        return ::testing::AssertionFailure() << row.name << ": " << got.constData();
    return ::testing::AssertionSuccess();
}

// Each thread keeps libcrypto's contexts of destroyed ciphers for the next ones: a context set
// up for one key length must never serve another as it is, a cipher rekeyed to another length
// must take the new one, and several alive at once each keep their own.
TEST(AesCtrCipher, ReusedContextsServeEveryKeyLengthInTurn)
{
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<AesCtrCipher>> alive;
        for (int k = 0; k < 3 + round; ++k) {
            alive.emplace_back(new AesCtrCipher);
            EXPECT_TRUE(encryptsTheExample(*alive.back(), Fips197Rows[(k + round) % 3])) << "round " << round;
        }
        for (std::size_t k = 0; k < alive.size(); ++k) // still keyed as they were
            EXPECT_TRUE(encryptsTheExample(*alive[k], Fips197Rows[(k + round) % 3]));
        for (const AesRow& row : Fips197Rows) // one cipher through every length
            EXPECT_TRUE(encryptsTheExample(*alive.front(), row));
    }
    for (int k = 0; k < 20; ++k) { // past the spares a thread keeps
        AesCtrCipher aes;
        EXPECT_TRUE(encryptsTheExample(aes, Fips197Rows[k % 3]));
    }
}

// A cipher keyed on one thread may be used and destroyed on another; its context then serves
// that thread's next cipher, and the thread that made it goes on with new ones.
TEST(AesCtrCipher, CiphersMoveBetweenThreads)
{
    std::vector<std::unique_ptr<AesCtrCipher>> made(6);
    std::thread maker([&] {
        for (std::size_t k = 0; k < made.size(); ++k) {
            made[k].reset(new AesCtrCipher);
            EXPECT_TRUE(encryptsTheExample(*made[k], Fips197Rows[k % 3]));
        }
    });
    maker.join();
    std::thread user([&] {
        for (std::size_t k = 0; k < made.size(); ++k) {
            EXPECT_TRUE(encryptsTheExample(*made[k], Fips197Rows[(k + 1) % 3]));
            made[k].reset();
        }
        for (int k = 0; k < 6; ++k) {
            AesCtrCipher aes;
            EXPECT_TRUE(encryptsTheExample(aes, Fips197Rows[k % 3]));
        }
    });
    user.join();
    AesCtrCipher here;
    EXPECT_TRUE(encryptsTheExample(here, Fips197Rows[2]));
}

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
    const QByteArray plain = testsupport::makeBytes(100003, "random", 7);
    QByteArray whole = plain;
    AesCtrCipher ctr;
    ASSERT_TRUE(ctr.setKey(u8(key), key.size()));
    ASSERT_TRUE(ctr.apply(reinterpret_cast<unsigned char*>(whole.data()), static_cast<std::size_t>(whole.size())));
    ASSERT_NE(whole, plain);

    for (const std::vector<int>& pattern : {std::vector<int>{1}, std::vector<int>{15, 1, 17},
                                            std::vector<int>{3, 8192, 5, 16, 0}, std::vector<int>{65539}}) {
        QByteArray split = plain;
        ASSERT_TRUE(ctr.setKey(u8(key), key.size()));
        std::size_t at = 0, k = 0;
        while (at < static_cast<std::size_t>(split.size())) {
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(pattern[k++ % pattern.size()]), split.size() - at);
            ASSERT_TRUE(ctr.apply(reinterpret_cast<unsigned char*>(split.data()) + at, n));
            at += n;
        }
        EXPECT_EQ(split, whole) << "pattern starting " << pattern[0];
    }

    // restart() begins the same stream again without a new key.
    QByteArray again = plain;
    ASSERT_TRUE(ctr.apply(reinterpret_cast<unsigned char*>(again.data()), 5)); // somewhere else in the stream
    ctr.restart();
    again = plain;
    ASSERT_TRUE(ctr.apply(reinterpret_cast<unsigned char*>(again.data()), static_cast<std::size_t>(again.size())));
    EXPECT_EQ(again, whole);
}

} // namespace

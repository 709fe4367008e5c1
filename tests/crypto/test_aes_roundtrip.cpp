// The AE-x encryptor and decryptor together: round trips over strength and size with calls split
// at odd lengths, rejection of wrong passwords and of tampered bytes, and the call order.
#include "testsupport.h"
#include "crypto/AesZipDecryptor.h"
#include "crypto/AesZipEncryptor.h"
// The replaceable generator method is deprecated, but it is the one way to make RAND_bytes fail.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>
#include <vector>

using namespace jovzip;

namespace {

const QString Password = QStringLiteral("jovzip-aes");

struct Sealed {
    QByteArray header; // salt + verifier
    QByteArray cipher;
    QByteArray code;
};

// Applies f to consecutive pieces of data whose lengths cycle through split (a 0 is a call with
// no bytes); an empty split means one call for everything.
template <typename F>
void inPieces(QByteArray& data, const std::vector<int>& split, F f)
{
    if (split.empty()) {
        ASSERT_TRUE(f(data.data(), data.size()));
        return;
    }
    qint64 at = 0;
    std::size_t k = 0;
    while (at < data.size()) {
        const qint64 n = qMin<qint64>(split[k++ % split.size()], data.size() - at);
        ASSERT_TRUE(f(data.data() + at, n)) << "at " << at;
        at += n;
    }
}

Sealed seal(const QByteArray& plain, AesStrength strength, const std::vector<int>& split = {},
            const QString& password = Password)
{
    Sealed s;
    AesZipEncryptor enc;
    EXPECT_EQ(enc.begin(password, strength), AesZipStatus::Ok) << enc.errorString().toStdString();
    s.header = enc.header();
    s.cipher = plain;
    inPieces(s.cipher, split, [&](char* p, qint64 n) { return enc.encrypt(p, n); });
    s.code.resize(AesAuthenticationCodeLength);
    EXPECT_EQ(enc.finish(s.code.data()), AesZipStatus::Ok);
    return s;
}

struct Opened {
    AesZipStatus begin = AesZipStatus::CryptoFailure;
    AesZipStatus finish = AesZipStatus::CryptoFailure; // only when begin is Ok
    QByteArray plain;
};

Opened open(const Sealed& s, AesStrength strength, const QString& password = Password,
            const std::vector<int>& split = {})
{
    Opened o;
    AesZipDecryptor dec;
    o.begin = dec.begin(password, strength, s.header.constData(), s.header.size());
    if (o.begin != AesZipStatus::Ok) {
        // Nothing may be decrypted after a refused verifier.
        QByteArray probe = s.cipher.left(16);
        EXPECT_FALSE(dec.decrypt(probe.data(), probe.size()));
        return o;
    }
    o.plain = s.cipher;
    inPieces(o.plain, split, [&](char* p, qint64 n) { return dec.decrypt(p, n); });
    o.finish = dec.finish(s.code.constData(), s.code.size());
    return o;
}

QByteArray flipBit(QByteArray b, int index, int bit = 0)
{
    b[index] = static_cast<char>(b[index] ^ (1 << bit));
    return b;
}

const char* strengthName(AesStrength s)
{
    switch (s) {
    case AesStrength::Aes128:
        return "AES128";
    case AesStrength::Aes192:
        return "AES192";
    case AesStrength::Aes256:
        return "AES256";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------

using RoundTripRow = std::tuple<AesStrength, int>;

class AesZipRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

// Every split of the writes and the reads gives the same ciphertext stream and the same plain
// bytes back, with a code that verifies.
TEST_P(AesZipRoundTrip, RecoversThePlainBytesWhateverTheSplit)
{
    const AesStrength strength = std::get<0>(GetParam());
    const int size = std::get<1>(GetParam());
    const QByteArray plain = testsupport::makeBytes(size, "mixed", static_cast<quint32>(size) + 3);
    const std::vector<std::vector<int>> splits = {{}, {1}, {7, 0, 13}, {15, 17}, {4099}};

    for (const auto& writeSplit : splits) {
        const Sealed s = seal(plain, strength, writeSplit);
        ASSERT_EQ(s.header.size(), aesHeaderLength(strength));
        ASSERT_EQ(s.cipher.size(), plain.size());
        if (size >= 4)
            EXPECT_NE(s.cipher, plain);
        for (const auto& readSplit : splits) {
            const Opened o = open(s, strength, Password, readSplit);
            ASSERT_EQ(o.begin, AesZipStatus::Ok);
            EXPECT_EQ(o.finish, AesZipStatus::Ok);
            EXPECT_EQ(o.plain, plain);
        }
    }
}

// Tampering anywhere is caught: the data or the code by the code, the verifier or the salt
// (which changes every key) at the latest by the code.
TEST_P(AesZipRoundTrip, RejectsTamperedBytes)
{
    const AesStrength strength = std::get<0>(GetParam());
    const int size = std::get<1>(GetParam());
    const QByteArray plain = testsupport::makeBytes(size, "text", 11);
    const Sealed good = seal(plain, strength);

    std::vector<std::pair<std::string, Sealed>> bad;
    for (int i : {0, size / 2, size - 1}) {
        if (i < 0 || i >= size)
            continue;
        Sealed s = good;
        s.cipher = flipBit(s.cipher, i, i % 8);
        bad.emplace_back("cipher byte " + std::to_string(i), s);
    }
    for (int i : {0, 9}) {
        Sealed s = good;
        s.code = flipBit(s.code, i, 7);
        bad.emplace_back("code byte " + std::to_string(i), s);
    }
    {
        Sealed s = good;
        s.header = flipBit(s.header, 0);
        bad.emplace_back("salt", s);
    }
    {
        Sealed s = good;
        s.header = flipBit(s.header, s.header.size() - 1);
        bad.emplace_back("verifier", s);
    }
    if (size > 0) {
        Sealed s = good;
        s.cipher.chop(1); // a truncated entry: the code covers the length too
        bad.emplace_back("one byte short", s);
    }
    for (const auto& [what, s] : bad) {
        const Opened o = open(s, strength);
        EXPECT_TRUE(o.begin == AesZipStatus::WrongPassword || o.finish == AesZipStatus::AuthenticationFailed)
            << what;
    }
}

INSTANTIATE_TEST_SUITE_P(StrengthBySize, AesZipRoundTrip,
                         ::testing::Combine(::testing::Values(AesStrength::Aes128, AesStrength::Aes192,
                                                              AesStrength::Aes256),
                                            ::testing::Values(0, 1, 15, 16, 17, 19, 20, 65536 + 3)),
                         [](const ::testing::TestParamInfo<RoundTripRow>& info) {
                             return std::string(strengthName(std::get<0>(info.param))) + "_"
                                    + std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------------------------

TEST(AesZipPassword, WrongPasswordIsRefusedByTheVerifier)
{
    const Sealed s = seal("some content that matters", AesStrength::Aes256);
    for (const QString& wrong : {QStringLiteral("jovzip-aeS"), QStringLiteral("jovzip-aes "), QString(),
                                 QStringLiteral("JOVZIP-AES")}) {
        const Opened o = open(s, AesStrength::Aes256, wrong);
        EXPECT_EQ(o.begin, AesZipStatus::WrongPassword) << wrong.toStdString();
    }
    EXPECT_EQ(open(s, AesStrength::Aes256).finish, AesZipStatus::Ok);
}

// A 2-byte verifier lets one wrong password in 65,536 through. "wrong-36757" is such a password
// for "jovzip-aes" under the salt 01..08 (found by search); the code must then refuse it.
TEST(AesZipPassword, VerifierCollisionIsCaughtByTheCode)
{
    const char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const QByteArray plain = "content that must not come out under the wrong password";
    AesZipEncryptor enc;
    ASSERT_EQ(enc.beginWithSalt(Password, AesStrength::Aes128, salt, 8), AesZipStatus::Ok);
    Sealed s;
    s.header = enc.header();
    EXPECT_EQ(s.header.toHex(), QByteArray("01020304050607080dce"));
    s.cipher = plain;
    ASSERT_TRUE(enc.encrypt(s.cipher.data(), s.cipher.size()));
    s.code.resize(AesAuthenticationCodeLength);
    ASSERT_EQ(enc.finish(s.code.data()), AesZipStatus::Ok);

    const Opened o = open(s, AesStrength::Aes128, QStringLiteral("wrong-36757"));
    ASSERT_EQ(o.begin, AesZipStatus::Ok) << "the collision no longer holds";
    EXPECT_EQ(o.finish, AesZipStatus::AuthenticationFailed);
    EXPECT_NE(o.plain, plain);
    EXPECT_EQ(open(s, AesStrength::Aes128).plain, plain);
}

// The password counts by its UTF-8 bytes, not by the low bytes of its UTF-16 units as the
// traditional cipher's does: U+4E2D and '-' are different passwords.
TEST(AesZipPassword, NonAsciiPasswordsAreDistinct)
{
    const QString han = QString(QChar(0x4E2D));
    const Sealed s = seal("x", AesStrength::Aes128, {}, han);
    EXPECT_EQ(open(s, AesStrength::Aes128, han).finish, AesZipStatus::Ok);
    const Opened dash = open(s, AesStrength::Aes128, QStringLiteral("-"));
    EXPECT_TRUE(dash.begin == AesZipStatus::WrongPassword || dash.finish == AesZipStatus::AuthenticationFailed);
}

TEST(AesZipEncryptor, EachEntryGetsAFreshSalt)
{
    AesZipEncryptor a, b;
    ASSERT_EQ(a.begin(Password, AesStrength::Aes256), AesZipStatus::Ok);
    ASSERT_EQ(b.begin(Password, AesStrength::Aes256), AesZipStatus::Ok);
    EXPECT_NE(a.header().left(16), b.header().left(16));
    QByteArray x(64, 'x'), y(64, 'x');
    ASSERT_TRUE(a.encrypt(x.data(), x.size()));
    ASSERT_TRUE(b.encrypt(y.data(), y.size()));
    EXPECT_NE(x, y);
}

// A generator that cannot deliver must stop the entry: a salt of zeros or of stale bytes would
// repeat the key stream of another entry with the same password.
TEST(AesZipEncryptor, FailsCleanlyWhenTheGeneratorFails)
{
    static RAND_METHOD broken{};
    broken.bytes = [](unsigned char*, int) { return 0; };
    broken.status = [] { return 0; };
    ASSERT_EQ(RAND_set_rand_method(&broken), 1);
    AesZipEncryptor enc;
    const AesZipStatus status = enc.begin(Password, AesStrength::Aes256);
    RAND_set_rand_method(nullptr);
    EXPECT_EQ(status, AesZipStatus::CryptoFailure);
    EXPECT_FALSE(enc.errorString().isEmpty());
    EXPECT_TRUE(enc.header().isEmpty());
    char buffer[16] = {};
    EXPECT_FALSE(enc.encrypt(buffer, sizeof buffer));
    char code[AesAuthenticationCodeLength];
    EXPECT_EQ(enc.finish(code), AesZipStatus::InvalidArgument);
    // The default generator is back.
    EXPECT_EQ(enc.begin(Password, AesStrength::Aes256), AesZipStatus::Ok);
}

// A second pass over an entry starts the decryption and its code again from the first byte,
// under the keys of the first pass: after part of the data, after a failed code, after finish.
TEST(AesZipDecryptor, RestartDecryptsAgainUnderTheSameKeys)
{
    const QByteArray plain = testsupport::makeBytes(40000, "mixed", 5);
    const char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; // "not it" fails its verifier
    Sealed s;
    {
        AesZipEncryptor enc;
        ASSERT_EQ(enc.beginWithSalt(Password, AesStrength::Aes256, salt, 16), AesZipStatus::Ok);
        s.header = enc.header();
        s.cipher = plain;
        ASSERT_TRUE(enc.encrypt(s.cipher.data(), s.cipher.size()));
        s.code.resize(AesAuthenticationCodeLength);
        ASSERT_EQ(enc.finish(s.code.data()), AesZipStatus::Ok);
    }
    AesZipDecryptor dec;
    EXPECT_FALSE(dec.restart()) << "before begin";
    ASSERT_EQ(dec.begin(Password, AesStrength::Aes256, s.header.constData(), s.header.size()), AesZipStatus::Ok);
    QByteArray part = s.cipher.left(12345);
    ASSERT_TRUE(dec.decrypt(part.data(), part.size()));
    EXPECT_EQ(dec.finish(s.code.constData(), s.code.size()), AesZipStatus::AuthenticationFailed);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(dec.restart()) << pass;
        QByteArray data = s.cipher;
        inPieces(data, {7, 16, 4099}, [&](char* p, qint64 n) { return dec.decrypt(p, n); });
        EXPECT_EQ(dec.finish(s.code.constData(), s.code.size()), AesZipStatus::Ok) << pass;
        EXPECT_EQ(data, plain) << pass;
    }
    AesZipDecryptor refused;
    ASSERT_EQ(refused.begin(QStringLiteral("not it"), AesStrength::Aes256, s.header.constData(), s.header.size()),
              AesZipStatus::WrongPassword);
    EXPECT_FALSE(refused.restart()) << "after a wrong password";
}

// Out-of-order calls and wrong lengths are refused, never crash or produce output.
TEST(AesZipCallOrder, RefusesWhatTheFormatDoesNotAllow)
{
    char buffer[32] = {};
    char code[AesAuthenticationCodeLength] = {};
    {
        AesZipEncryptor enc;
        EXPECT_TRUE(enc.header().isEmpty());
        EXPECT_FALSE(enc.encrypt(buffer, sizeof buffer));
        EXPECT_EQ(enc.finish(code), AesZipStatus::InvalidArgument);
        EXPECT_EQ(enc.begin(Password, static_cast<AesStrength>(4)), AesZipStatus::InvalidArgument);
        EXPECT_EQ(enc.beginWithSalt(Password, AesStrength::Aes256, buffer, 8), AesZipStatus::InvalidArgument);
        ASSERT_EQ(enc.begin(Password, AesStrength::Aes192), AesZipStatus::Ok);
        EXPECT_EQ(enc.header().size(), 14);
        EXPECT_FALSE(enc.encrypt(buffer, -1));
        EXPECT_EQ(enc.finish(code), AesZipStatus::Ok);
        EXPECT_FALSE(enc.encrypt(buffer, sizeof buffer)) << "after finish";
        EXPECT_EQ(enc.finish(code), AesZipStatus::InvalidArgument) << "second finish";
        EXPECT_FALSE(enc.errorString().isEmpty());
    }
    {
        const Sealed s = seal(QByteArray(32, 'a'), AesStrength::Aes128);
        AesZipDecryptor dec;
        EXPECT_FALSE(dec.decrypt(buffer, sizeof buffer));
        EXPECT_EQ(dec.finish(s.code.constData(), s.code.size()), AesZipStatus::InvalidArgument);
        EXPECT_EQ(dec.begin(Password, AesStrength::Aes256, s.header.constData(), s.header.size()),
                  AesZipStatus::InvalidArgument)
            << "an AES-128 header read as AES-256";
        EXPECT_EQ(dec.begin(Password, AesStrength::Aes128, s.header.constData(), s.header.size() - 1),
                  AesZipStatus::InvalidArgument);
        ASSERT_EQ(dec.begin(Password, AesStrength::Aes128, s.header.constData(), s.header.size()), AesZipStatus::Ok);
        QByteArray data = s.cipher;
        ASSERT_TRUE(dec.decrypt(data.data(), data.size()));
        EXPECT_EQ(dec.finish(s.code.constData(), 9), AesZipStatus::InvalidArgument);
        EXPECT_EQ(dec.finish(s.code.constData(), s.code.size()), AesZipStatus::Ok);
        EXPECT_EQ(dec.finish(s.code.constData(), s.code.size()), AesZipStatus::InvalidArgument) << "second finish";
        EXPECT_FALSE(dec.decrypt(buffer, sizeof buffer)) << "after finish";
        EXPECT_EQ(data, QByteArray(32, 'a'));
    }
}

} // namespace

/*
 * Stretches a password and a salt into one run of bytes and cuts it into the AES key, the HMAC key
 * and the verifier. deriveAesZipKeys() sizes the run by strength, has pbkdf2HmacSha1() fill a
 * stack buffer and copies the slices into the caller's AesZipKeys. The stack copies are wiped on
 * the way out, and the caller's when the struct is destroyed.
 */
#include "AesZipKeys.h"
#include "HmacSha1.h"
#include <QtCore/QtEndian>
#include <openssl/crypto.h>
#include <algorithm>
#include <climits>

namespace jovzip {

bool pbkdf2HmacSha1(const char* password, std::size_t passwordLength, const unsigned char* salt,
                    std::size_t saltLength, int iterations, unsigned char* out, std::size_t outLength,
                    QString* error)
{
    if (passwordLength > INT_MAX || saltLength > INT_MAX || outLength > INT_MAX || iterations < 1
        || (!password && passwordLength) || (!salt && saltLength) || (!out && outLength)) {
        if (error)
            *error = QStringLiteral("key derivation: argument out of range");
        return false;
    }
    // The key's pad states are hashed once for every block and round (RFC 8018, 5.2).
    HmacSha1 mac;
    if (!mac.init(reinterpret_cast<const unsigned char*>(password), passwordLength)) {
        if (error)
            *error = mac.errorString();
        return false;
    }
    unsigned char u[HmacSha1::DigestLength], sum[HmacSha1::DigestLength];
    // Blocks are numbered from 1, as PBKDF2 requires. For 66 bytes four blocks run, giving 20, 20,
    // 20 and 6 bytes; an outLength of 0 runs none and still succeeds.
    for (quint32 index = 1; outLength > 0; ++index) {
        unsigned char bigEndianIndex[4];
        qToBigEndian<quint32>(index, bigEndianIndex);
        // final() closes the code, so each block must reopen it before its first update().
        mac.reset();
        mac.update(salt, saltLength);
        mac.update(bigEndianIndex, sizeof bigEndianIndex);
        mac.final(u);
        std::copy(u, u + sizeof u, sum);
        // The HMAC of salt and index was the first iteration, so 1,000 iterations leave 999 here,
        // and 1 leaves sum as it is.
        mac.chain(u, sum, iterations - 1);
        const std::size_t n = std::min(outLength, sizeof sum);
        std::copy(sum, sum + n, out);
        out += n;
        outLength -= n;
    }
    wipeSecret(u, sizeof u);
    wipeSecret(sum, sizeof sum);
    return true;
}

AesZipKeys::~AesZipKeys()
{
    wipeSecret(aesKey, sizeof aesKey);
    wipeSecret(hmacKey, sizeof hmacKey);
    wipeSecret(verifier, sizeof verifier);
}

bool deriveAesZipKeys(const QByteArray& password, AesStrength strength, const unsigned char* salt,
                      AesZipKeys* keys, QString* error)
{
    const int keyLength = aesKeyLength(strength);
    // Room for the largest case, AES-256: 2 * 32 + 2 = 66 bytes; AES-128 fills only 34.
    unsigned char derived[2 * AesMaxKeyLength + AesVerifierLength];
    const std::size_t derivedLength = static_cast<std::size_t>(2 * keyLength + AesVerifierLength);
    if (!pbkdf2HmacSha1(password.constData(), static_cast<std::size_t>(password.size()), salt,
                        static_cast<std::size_t>(aesSaltLength(strength)), AesPbkdf2Iterations, derived,
                        derivedLength, error)) {
        wipeSecret(derived, sizeof derived);
        return false;
    }
    // The caller's keys are written only from here on, so a failed derivation leaves them
    // unchanged.
    keys->strength = strength;
    std::copy(derived, derived + keyLength, keys->aesKey);
    std::copy(derived + keyLength, derived + 2 * keyLength, keys->hmacKey);
    std::copy(derived + 2 * keyLength, derived + 2 * keyLength + AesVerifierLength, keys->verifier);
    wipeSecret(derived, sizeof derived);
    return true;
}

QByteArray aesPasswordBytes(const QString& password) { return password.toUtf8(); }

void wipeSecret(void* data, std::size_t length)
{
    if (data && length)
        OPENSSL_cleanse(data, length);
}

void wipeSecret(QByteArray& bytes)
{
    // Only a buffer of our own is wiped: detaching first would wipe a fresh copy instead.
    if (!bytes.isEmpty() && !bytes.isDetached())
        return;
    // The buffer is unshared here, so data() makes no copy and the original bytes are overwritten.
    if (!bytes.isEmpty())
        wipeSecret(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

} // namespace jovzip

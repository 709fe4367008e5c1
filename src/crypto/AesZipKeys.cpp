/*
 * Turns a password and a salt into one entry's two keys and its verifier with a single PBKDF2 run.
 * deriveAesZipKeys sizes the output from the strength, lets pbkdf2HmacSha1 fill a stack block and
 * cuts that block into the fields of the caller's AesZipKeys. The block is wiped after success and
 * after failure alike, and the key object wipes itself when destroyed.
 */
#include "AesZipKeys.h"
#include "OpenSslError.h"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <algorithm>
#include <climits>

namespace jovzip {

bool pbkdf2HmacSha1(const char* password, std::size_t passwordLength, const unsigned char* salt,
                    std::size_t saltLength, int iterations, unsigned char* out, std::size_t outLength,
                    QString* error)
{
    // libcrypto takes these lengths as int, so a larger size_t would be cut short or turn negative
    // in the casts below.
    if (passwordLength > INT_MAX || saltLength > INT_MAX || outLength > INT_MAX || iterations < 1) {
        if (error)
            *error = QStringLiteral("key derivation: argument out of range");
        return false;
    }
    // An empty password is still a password: hand libcrypto a valid pointer for it.
    static const char empty = 0;
    const int ok = PKCS5_PBKDF2_HMAC(passwordLength ? password : &empty, static_cast<int>(passwordLength), salt,
                                     static_cast<int>(saltLength), iterations, EVP_sha1(),
                                     static_cast<int>(outLength), out);
    if (ok == 1)
        return true;
    const QString reason = takeOpenSslError("key derivation failed");
    if (error)
        *error = reason;
    return false;
}

AesZipKeys::~AesZipKeys()
{
    // The whole arrays are wiped, not just keyLength() bytes, so strength need not be right here.
    wipeSecret(aesKey, sizeof aesKey);
    wipeSecret(hmacKey, sizeof hmacKey);
    wipeSecret(verifier, sizeof verifier);
}

bool deriveAesZipKeys(const QByteArray& password, AesStrength strength, const unsigned char* salt,
                      AesZipKeys* keys, QString* error)
{
    const int keyLength = aesKeyLength(strength);
    unsigned char derived[2 * AesMaxKeyLength + AesVerifierLength];
    // Aes128 needs 2 * 16 + 2 = 34 bytes; Aes256 needs 2 * 32 + 2 = 66, which fills derived
    // exactly.
    const std::size_t derivedLength = static_cast<std::size_t>(2 * keyLength + AesVerifierLength);
    if (!pbkdf2HmacSha1(password.constData(), static_cast<std::size_t>(password.size()), salt,
                        static_cast<std::size_t>(aesSaltLength(strength)), AesPbkdf2Iterations, derived,
                        derivedLength, error)) {
        wipeSecret(derived, sizeof derived);
        return false;
    }
    // Reached after a successful derivation, so a failure leaves *keys as it was. With Aes192 the
    // slices are bytes 0-23, 24-47 and 48-49.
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
    if (!bytes.isEmpty())
        wipeSecret(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

} // namespace jovzip

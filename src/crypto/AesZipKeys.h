#pragma once
// Key derivation of AE-x: PBKDF2-HMAC-SHA1 with 1,000 iterations over the password and the salt
// gives the AES key, the HMAC-SHA1 key (same length) and the 2-byte verifier, in that order.
#include "AesZipFormat.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstddef>

namespace jovzip {

// PBKDF2 (RFC 8018) with HMAC-SHA1 over libcrypto's SHA-1 (HmacSha1.h: two compressions a
// round). False, with the reason in *error (if given), for arguments out of range: fewer than
// one iteration, lengths past INT_MAX, a null pointer with a length.
bool pbkdf2HmacSha1(const char* password, std::size_t passwordLength, const unsigned char* salt,
                    std::size_t saltLength, int iterations, unsigned char* out, std::size_t outLength,
                    QString* error = nullptr);

// One entry's keys; wiped when destroyed, never copied.
struct AesZipKeys {
    AesZipKeys() = default;
    AesZipKeys(const AesZipKeys&) = delete;
    AesZipKeys& operator=(const AesZipKeys&) = delete;
    ~AesZipKeys();

    AesStrength strength = AesStrength::Aes256;
    unsigned char aesKey[AesMaxKeyLength] = {};   // aesKeyLength(strength) bytes used
    unsigned char hmacKey[AesMaxKeyLength] = {};  // likewise
    unsigned char verifier[AesVerifierLength] = {};

    int keyLength() const { return aesKeyLength(strength); }
};

// Derives the keys from the password's bytes (UTF-8 for AE-x) and the salt, which must be
// aesSaltLength(strength) bytes long.
bool deriveAesZipKeys(const QByteArray& password, AesStrength strength, const unsigned char* salt,
                      AesZipKeys* keys, QString* error = nullptr);

// The bytes a password contributes: its UTF-8 form, as WinZip and 7-Zip use for AES.
QByteArray aesPasswordBytes(const QString& password);

// Overwrites bytes that held key material or a password, in a way the compiler keeps.
void wipeSecret(void* data, std::size_t length);
void wipeSecret(QByteArray& bytes);

} // namespace jovzip

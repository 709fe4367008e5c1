#pragma once
// What the AE-x encryptor and decryptor share: keys from the password and the salt, then the
// counter-mode cipher and the HMAC-SHA1 over the ciphertext, in pieces that stay in cache.
#include "AesCtrCipher.h"
#include "AesZipFormat.h"
#include "HmacSha1.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstddef>

namespace jovzip {

class AesZipSession {
public:
    // Derives the keys (wiping them afterwards) and keys the cipher and the code. The derived
    // verifier goes to verifier[0..1]. False when libcrypto fails (errorString()).
    bool start(const QByteArray& password, AesStrength strength, const unsigned char* salt,
               unsigned char* verifier);

    // Back to the first byte under the same keys: the counter from 1, the code anew.
    bool restart();

    // Encrypts, then feeds the ciphertext to the code.
    bool encrypt(unsigned char* data, std::size_t length);
    // Feeds the ciphertext to the code, then decrypts.
    bool decrypt(unsigned char* data, std::size_t length);
    // The full 20-byte HMAC-SHA1 over all ciphertext; AE-x keeps its first 10 bytes.
    bool finish(unsigned char* digest);

    QString errorString() const { return m_error; }

private:
    bool cipher(unsigned char* data, std::size_t length);
    bool mac(const unsigned char* data, std::size_t length);

    AesCtrCipher m_cipher;
    HmacSha1 m_mac;
    QString m_error;
};

} // namespace jovzip

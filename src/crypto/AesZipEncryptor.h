#pragma once
// Encrypts one entry's (compressed) bytes in the AE-x layout. Use:
//   begin(password, strength)   -> header(): salt + verifier, stored before the data
//   encrypt(buffer, n) ...      -> in place, any split, in the data's order
//   finish(code)                -> the 10-byte authentication code, stored after the data
// One encryptor serves one entry. Not for use from two threads at once.
#include "AesZipFormat.h"
#include "AesZipStatus.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>

namespace jovzip {

class AesZipEncryptor {
public:
    AesZipEncryptor();
    ~AesZipEncryptor();
    AesZipEncryptor(const AesZipEncryptor&) = delete;
    AesZipEncryptor& operator=(const AesZipEncryptor&) = delete;

    // Draws a fresh salt from the secure generator and derives the keys from the password's
    // UTF-8 bytes. Ok, InvalidArgument (strength), or CryptoFailure (generator or libcrypto).
    AesZipStatus begin(const QString& password, AesStrength strength);

    // The same with a given salt of aesSaltLength(strength) bytes, for known-answer checks.
    // A real entry always takes begin(): a salt must never be used twice with one password.
    AesZipStatus beginWithSalt(const QString& password, AesStrength strength, const char* salt, int saltLength);

    // Salt then verifier, aesHeaderLength(strength) bytes; empty until begin() succeeded.
    QByteArray header() const;

    // Encrypts length bytes in place and adds the ciphertext to the authentication code.
    // False before begin() or after finish(), or when libcrypto fails (errorString()).
    bool encrypt(char* data, qint64 length);

    // Writes the AesAuthenticationCodeLength-byte code over all ciphertext to code. The
    // encryptor is spent afterwards. Ok, InvalidArgument (call order) or CryptoFailure.
    AesZipStatus finish(char* code);

    // Why the last call failed.
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace jovzip

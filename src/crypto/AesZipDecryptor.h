#pragma once
// Decrypts one entry's stored bytes in the AE-x layout. Use:
//   begin(password, strength, header)  -> the salt + verifier before the data; WrongPassword
//                                          when the verifier does not match
//   decrypt(buffer, n) ...             -> in place, any split, in the data's order
//   finish(code)                       -> Ok only when the 10-byte code after the data matches
// The verifier is 2 bytes: about one wrong password in 65,536 passes it and is then caught by
// finish(). Output must not be trusted before finish() returned Ok.
// One decryptor serves one entry. Not for use from two threads at once.
#include "AesZipFormat.h"
#include "AesZipStatus.h"
#include <QtCore/QString>
#include <memory>

namespace jovzip {

class AesZipDecryptor {
public:
    AesZipDecryptor();
    ~AesZipDecryptor();
    AesZipDecryptor(const AesZipDecryptor&) = delete;
    AesZipDecryptor& operator=(const AesZipDecryptor&) = delete;

    // Derives the keys from the password's UTF-8 bytes and the salt at the start of header
    // (headerLength must be aesHeaderLength(strength)) and checks the verifier that follows.
    // Ok, WrongPassword, InvalidArgument (strength, length) or CryptoFailure.
    AesZipStatus begin(const QString& password, AesStrength strength, const char* header, int headerLength);

    // Starts the decryption and its code again at the first byte of the data, under the keys
    // begin() derived (no derivation): for a second pass over the same entry. False unless
    // begin() returned Ok.
    bool restart();

    // Adds length bytes of ciphertext to the authentication code and decrypts them in place.
    // False unless begin() returned Ok and finish() has not been called, or when libcrypto
    // fails (errorString()).
    bool decrypt(char* data, qint64 length);

    // Compares the stored code (codeLength must be AesAuthenticationCodeLength) with the one
    // computed over all ciphertext, in constant time. The decryptor is spent afterwards.
    // Ok, AuthenticationFailed, InvalidArgument (length, call order) or CryptoFailure.
    AesZipStatus finish(const char* code, int codeLength);

    // Why the last call failed.
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace jovzip

#pragma once
// Outcome of the AES parts: they report by value and leave raising to the entry layer.

namespace jovzip {

enum class AesZipStatus {
    Ok,
    WrongPassword,        // the password verifier does not match
    AuthenticationFailed, // the authentication code does not match: wrong password or damaged data
    InvalidArgument,      // a strength, length or call order the format does not allow
    CryptoFailure,        // libcrypto (or its random generator) failed; errorString() says why
};

} // namespace jovzip

/*
 * Drives an AES session through one entry: begin() derives the keys and checks the verifier,
 * decrypt() passes data to the session, and finish() compares the authentication code. A small
 * state value enforces this order, and failures leave their text in the shared error string.
 */
#include "AesZipDecryptor.h"
#include "AesZipKeys.h"
#include "AesZipSession.h"
#include "HmacSha1.h"
#include <algorithm>
#include <openssl/crypto.h>

namespace jovzip {

struct AesZipDecryptor::Private {
    // Idle has no usable keys, Ready accepts data, and Spent accepts only a restart() or a new
    // begin().
    enum class State { Idle, Ready, Spent };

    AesZipStatus refuse(const char* why)
    {
        error = QString::fromLatin1(why);
        return AesZipStatus::InvalidArgument;
    }

    AesZipSession session;
    State state = State::Idle;
    QString error;
};

AesZipDecryptor::AesZipDecryptor() : d(new Private) {}

AesZipDecryptor::~AesZipDecryptor() = default;

AesZipStatus AesZipDecryptor::begin(const QString& password, AesStrength strength, const char* header,
                                    int headerLength)
{
    // Every failing return below leaves the decryptor Idle, so a failed begin() also ends any
    // earlier one.
    d->state = Private::State::Idle;
    if (!isValidAesStrength(static_cast<int>(strength)))
        return d->refuse("unknown AES key strength");
    if (!header || headerLength != aesHeaderLength(strength))
        return d->refuse("AES header of the wrong length");
    QByteArray bytes = aesPasswordBytes(password);
    unsigned char verifier[AesVerifierLength];
    const unsigned char* salt = reinterpret_cast<const unsigned char*>(header);
    const bool ok = d->session.start(bytes, strength, salt, verifier);
    // Wiped before the result is examined, so the failure path clears the password bytes too.
    wipeSecret(bytes);
    if (!ok) {
        d->error = d->session.errorString();
        return AesZipStatus::CryptoFailure;
    }
    // The verifier directly follows the salt, whose length depends on the strength.
    if (CRYPTO_memcmp(verifier, salt + aesSaltLength(strength), AesVerifierLength) != 0) {
        d->error = QStringLiteral("wrong password (AES verifier)");
        return AesZipStatus::WrongPassword;
    }
    d->state = Private::State::Ready;
    return AesZipStatus::Ok;
}

bool AesZipDecryptor::restart()
{
    if (d->state == Private::State::Idle) {
        d->error = QStringLiteral("AES decryption out of order");
        return false;
    }
    // If the session cannot restart, the state stays Idle and begin() is needed again.
    d->state = Private::State::Idle;
    if (!d->session.restart()) {
        d->error = d->session.errorString();
        return false;
    }
    d->state = Private::State::Ready;
    return true;
}

bool AesZipDecryptor::decrypt(char* data, qint64 length)
{
    if (d->state != Private::State::Ready || length < 0) {
        d->error = QStringLiteral("AES decryption out of order");
        return false;
    }
    // An empty piece returns before data is used, so its pointer does not matter.
    if (length == 0)
        return true;
    if (!d->session.decrypt(reinterpret_cast<unsigned char*>(data), static_cast<std::size_t>(length))) {
        d->error = d->session.errorString();
        return false;
    }
    return true;
}

AesZipStatus AesZipDecryptor::finish(const char* code, int codeLength)
{
    if (d->state != Private::State::Ready)
        return d->refuse("AES decryption out of order");
    // A wrong length leaves the state Ready, so finish() can still be called with a proper code.
    if (!code || codeLength != AesAuthenticationCodeLength)
        return d->refuse("AES authentication code of the wrong length");
    // Set before the digest is taken, so whatever the outcome, no more data can follow it.
    d->state = Private::State::Spent;
    unsigned char digest[HmacSha1::DigestLength];
    if (!d->session.finish(digest)) {
        d->error = d->session.errorString();
        return AesZipStatus::CryptoFailure;
    }
    // The stored code is a truncated HMAC: only the digest's leading bytes are compared.
    if (CRYPTO_memcmp(digest, code, AesAuthenticationCodeLength) != 0) {
        d->error = QStringLiteral("AES authentication code mismatch");
        return AesZipStatus::AuthenticationFailed;
    }
    return AesZipStatus::Ok;
}

QString AesZipDecryptor::errorString() const { return d->error; }

} // namespace jovzip
